#pragma once
// The instance folder: where it is when no --home names it, and what fills it.
//
// A program run from a folder of its own (a build's bin/, an unpacked copy) keeps its
// instance there, beside its skin/ and Data/, as the original did. An installed program
// (its skin/ and Data/ under <prefix>/share/kestrel) or one whose folder cannot be written
// keeps it in the user's data folder instead.

#include "outcome/Outcome.h"

#include <string>
#include <vector>

// The user's data folder for the program: $XDG_DATA_HOME/kestrel when that is an absolute
// path, else ~/.local/share/kestrel. Ends in '/'.
std::string UserDataFolder();

// Where the program keeps its instance when no --home is given: executableDir when the
// program's own skin/ sits beside it and the folder can be written, else UserDataFolder().
std::string DefaultInstanceBase(const std::string& executableDir);

// The folder holding the program's own skin/ and Data/: executableDir when they are beside
// the program, else the installation's share folder (<prefix>/share/kestrel, found from the
// executable's folder), else executableDir. Ends in '/'.
std::string ProgramFilesFolder(const std::string& executableDir);

// The files the windows cannot do without, relative to an instance folder.
extern const char* const kRequiredInstanceFiles[3];

// The files of kRequiredInstanceFiles that home lacks.
std::vector<std::string> MissingInstanceFiles(const std::string& home);

// Fills what home lacks from the program's own copies in programFiles: skin/ and Data/
// files that are missing are copied, files already there are kept as they are. Fails with a
// readable reason naming the files the windows need and that neither folder has, or the file
// that could not be copied.
kestrel::Outcome SeedInstanceFolder(const std::string& home, const std::string& programFiles);
