#pragma once
// The command line of the kestrel program.

#include "outcome/Outcome.h"

#include <QStringList>

#include <string>

struct StartupOptions {
    std::string home;         // --home DIR: the instance folder; empty for the executable's
    bool demo = false;        // --demo: run against the demo world (camsim and partnersim)
    std::string screenshot;   // --screenshot FILE: save a picture of the frame once shown
    int screenshotDelayMs = 4000;
};

// Reads the arguments after the program name. Fails with a readable reason for an unknown
// option, an option missing its value, or an argument that is no option.
kestrel::Result<StartupOptions> ParseStartupOptions(const QStringList& args);

// For main(), before the application object, so that neither the usage nor a usage error
// needs a display: answers --help or --version on standard output (0), names a usage error on
// standard error (2), or returns -1 when the program should start. The toolkit's own options
// (-platform X, -style X, ...) are passed over here; the toolkit reads them later.
int CheckStartupCommandLine(const QStringList& args);
// args without the options the toolkit takes for itself, with their values.
QStringList WithoutToolkitOptions(const QStringList& args);
// For main(), once the toolkit has taken its own options: a usage error is named on
// standard error (status 2). Returns that status, or -1 when the program should start with
// options filled in.
int ReadStartupCommandLine(const QStringList& args, StartupOptions& options);

// The instance folder for the options: --home made absolute, else the demo folder inside
// executableDir for --demo, else executableDir. Always ends in '/'. executableDir is the
// executable's folder, or where an installed program keeps its instance (DefaultInstanceBase).
std::string InstanceFolderFor(const StartupOptions& options, const std::string& executableDir);
