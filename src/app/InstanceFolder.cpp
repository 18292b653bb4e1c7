/*
 * Decides where the program's shipped files and a user's instance folder live, and fills an
 * instance folder from the shipped copies. The executable's folder serves for both when it holds
 * the first required skin file, and for the instance only when it is also writable. Otherwise the
 * instance goes to the user's data folder, and the shipped files are looked for at
 * KESTREL_PROGRAM_FILES_FROM_BIN relative to the executable. Seeding copies skin and Data, then
 * reports which required files are still absent.
 */
#include "app/InstanceFolder.h"

#include "app/OwnFolder.h"
#include "win/FolderPath.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifndef KESTREL_PROGRAM_FILES_FROM_BIN
#define KESTREL_PROGRAM_FILES_FROM_BIN "../share/kestrel"
#endif

namespace fs = std::filesystem;

const char* const kRequiredInstanceFiles[3] = {"skin/MainWnd.xml", "skin/PlayWnd.xml", "skin/PlayCtrl.xml"};

namespace {

bool HasProgramFiles(const std::string& folder)
{
    std::error_code ec;
    // Only the first required file is checked to recognise a folder of program files.
    return fs::is_regular_file(fs::path(folder) / kRequiredInstanceFiles[0], ec);
}

bool IsWritableFolder(const std::string& folder)
{
    // Both write and search permission are needed to create files in the folder.
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool SameFolder(const std::string& a, const std::string& b)
{
    std::error_code ec;
    // Because an error code is passed, a folder that does not exist compares unequal instead of
    // throwing.
    return fs::equivalent(a, b, ec);
}

}  // namespace

std::string UserDataFolder()
{
    // A relative XDG_DATA_HOME is ignored, and the same holds for HOME below.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        return win::FolderPath(xdg).File("kestrel/");
    std::string home;
    if (const char* env = std::getenv("HOME"); env && env[0] == '/')
        home = env;
    else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        home = pw->pw_dir;
    return win::FolderPath(home.empty() ? "/tmp" : home).File(".local/share/kestrel/");
}

std::string DefaultInstanceBase(const std::string& executableDir)
{
    if (HasProgramFiles(executableDir) && IsWritableFolder(executableDir))
        return win::FolderPath(executableDir).Path();
    return UserDataFolder();
}

std::string ProgramFilesFolder(const std::string& executableDir)
{
    if (HasProgramFiles(executableDir))
        return win::FolderPath(executableDir).Path();
    const std::string installed =
        fs::path(win::FolderPath(executableDir).File(KESTREL_PROGRAM_FILES_FROM_BIN)).lexically_normal().string();
    if (HasProgramFiles(installed))
        return win::FolderPath(installed).Path();
    // With no program files found anywhere, the executable's folder is returned, and seeding then
    // reports the missing files.
    return win::FolderPath(executableDir).Path();
}

std::vector<std::string> MissingInstanceFiles(const std::string& home)
{
    std::vector<std::string> missing;
    for (const char* file : kRequiredInstanceFiles) {
        std::error_code ec;
        if (!fs::is_regular_file(fs::path(home) / file, ec))
            missing.push_back(file);
    }
    return missing;
}

kestrel::Outcome SeedInstanceFolder(const std::string& home, const std::string& programFiles)
{
    // When the instance folder is the program folder itself, nothing is copied onto itself.
    if (!SameFolder(home, programFiles)) {
        for (const char* folder : {"skin", "Data"}) {
            const fs::path from = fs::path(programFiles) / folder;
            std::error_code ec;
            if (!fs::is_directory(from, ec))
                continue;
            if (kestrel::Outcome copied = CopyFolderTree(from.string(), (fs::path(home) / folder).string(), false);
                !copied)
                return copied;
        }
    }
    // The label layout is written into Data/ at the first start; a Data/ that cannot be made
    // shows when the layout is written.
    (void)MakeRealFolder((fs::path(home) / "Data").string());
    std::string missing;
    for (const std::string& file : MissingInstanceFiles(home))
        missing += (missing.empty() ? "" : ", ") + file;
    if (missing.empty())
        return kestrel::Outcome::Ok();
    return kestrel::Outcome::Fail("the instance folder " + win::FolderPath(home).Path() + " lacks " + missing +
                                  ", and the program has no copies of them in " + win::FolderPath(programFiles).Path());
}
