#pragma once
// The command line of the kestrel program.

#include <QStringList>

#include <string>

struct StartupOptions {
    std::string home;         // --home DIR: the instance folder; empty for the executable's
    bool demo = false;        // --demo: run against the embedded demo world
    std::string screenshot;   // --screenshot FILE: save a picture of the frame once shown
    int screenshotDelayMs = 4000;
};

// Reads the arguments after the program name. Returns false with a readable reason for an
// unknown option or an option missing its value.
bool ParseStartupOptions(const QStringList& args, StartupOptions& options, std::string& error);

// The instance folder for the options: --home made absolute, else the demo folder inside
// executableDir for --demo, else executableDir. Always ends in '/'. executableDir is the
// executable's folder, or where an installed program keeps its instance (DefaultInstanceBase).
std::string InstanceFolderFor(const StartupOptions& options, const std::string& executableDir);
