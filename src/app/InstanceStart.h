#pragma once
// The instance folder's part of start-up: which folder, one program on it, and its files.

#include "app/InstanceLock.h"
#include "app/StartupOptions.h"

#include <string>

struct InstanceStart {
    std::string home;           // the instance folder, ending in '/'
    std::string programFiles;   // where the program's own skin/ and Data/ are, ending in '/'
    InstanceLock lock;          // held until the program ends
};

// Decides the instance folder for the options (--home, else DefaultInstanceBase), creates it,
// resolves it to the folder it names (home has no link along its path), checks that it is the
// user's own and takes its lock, and fills in a missing skin/ or Data/ from the program's own
// copies. Returns 0, or the exit status 1 after saying why on standard error and in the
// application's message box: another program uses the folder, the folder is not the user's
// own (another user could write there) or cannot be opened, or files the windows need are
// missing.
int PrepareInstance(const StartupOptions& options, const std::string& executableDir, InstanceStart& start);
