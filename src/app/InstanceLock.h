#pragma once
// One program per instance folder. Two programs on one folder would each rewrite config.ini
// from what they read before the other's write, and lose updates (an account's user paired
// with another account's password). The lock is a flock on the instance folder itself, opened
// as a folder: nothing put in the folder can stand in for it or keep a program from taking it,
// and the system drops it with the process however that ends, so a crash leaves no stale lock.
// The lock file .kestrel.lock in the folder only names the process that holds it.

#include "app/OwnFolder.h"

#include <string>

class InstanceLock {
public:
    enum class Result {
        Held,      // this program holds the folder now
        Busy,      // another program holds it
        Refused,   // the folder cannot be used: not the user's own, or not to be opened
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock of the instance folder home without waiting, once the folder has passed
    // OpenOwnFolder's check. For Busy, why names the folder and, when known, the process that
    // holds it; for Refused, what is wrong with the folder.
    Result Acquire(const std::string& home, FolderRefusal& why);
    bool Held() const { return fd >= 0; }

    // The file naming the process that holds the instance folder.
    static std::string LockPath(const std::string& home);

private:
    int fd = -1;   // the instance folder
};

// Takes the lock for the program's start: 0 when the program may go on, else exit status 1
// after saying why on standard error and in the application's message box: another program
// uses the folder, or the folder is not the user's own or cannot be opened.
int ClaimInstanceFolder(const std::string& home, InstanceLock& lock);
