#pragma once
// One program per instance folder. Two programs on one folder would each rewrite config.ini
// from what they read before the other's write, and lose updates (an account's user paired
// with another account's password). The lock is a flock on <home>/.kestrel.lock: the system
// drops it with the process however that ends, so a crash leaves no stale lock.

#include <string>

class InstanceLock {
public:
    enum class Result {
        Held,          // this program holds the folder now
        Busy,          // another program holds it
        Unavailable,   // no lock file can be made there (a read-only folder)
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock of the instance folder home without waiting. For Busy, error names the
    // folder and, when known, the process that holds it; for Unavailable, why.
    Result Acquire(const std::string& home, std::string& error);
    bool Held() const { return fd >= 0; }

    // The lock file of an instance folder.
    static std::string LockPath(const std::string& home);

private:
    int fd = -1;
};

// Takes the lock for the program's start: 0 when the program may go on (the lock is held, or
// the folder is read-only so no program can write there), else exit status 1 after saying that
// another program uses the folder, on standard error and in the application's message box.
int ClaimInstanceFolder(const std::string& home, InstanceLock& lock);
