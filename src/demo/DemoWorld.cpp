/*
 * Prepares the demo's instance folder and runs its sibling programs as parts that the world keeps.
 * Prepare copies skin and Data from the install folder and makes sure config.ini is a regular
 * file, creating it only when it is absent. StartProgram finds a program in the program folder,
 * starts it through ChildProcess, passes its unexpected end on to the world's handler and keeps it
 * in parts. Stop and the destructor release those parts, the newest first. AnnouncedPort turns a
 * child's "port" announcement into a number.
 */
#include "demo/DemoWorld.h"

#include "app/OwnFolder.h"
#include "win/AtomicFile.h"
#include "win/FolderPath.h"

#include <QCoreApplication>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

// Without a QCoreApplication there is no application folder to ask for. programFolder then stays
// empty until SetProgramFolder is called, and ProgramPath returns the bare program name.
DemoWorld::DemoWorld()
{
    if (QCoreApplication::instance())
        SetProgramFolder(QCoreApplication::applicationDirPath().toStdString());
}

DemoWorld::~DemoWorld()
{
    Stop();
}

void DemoWorld::Stop()
{
    // Popping from the back releases the last kept part first. A ChildProcess is stopped by its
    // destructor, which runs only when its last shared_ptr goes, so a part still held elsewhere
    // keeps running.
    while (!parts.empty())
        parts.pop_back();
}

void DemoWorld::SetProgramFolder(const std::string& folder)
{
    programFolder = win::FolderPath(folder).Path();
}

kestrel::Result<std::shared_ptr<ChildProcess>> DemoWorld::StartProgram(const std::string& program,
                                                                      const QStringList& args,
                                                                      const QProcessEnvironment& extraEnv)
{
    const std::string path = ProgramPath(program);
    // Checked before any start so that a missing sibling gives a reason naming the path that was
    // looked for.
    if (!fs::is_regular_file(path))
        return kestrel::Outcome::Fail(program + " is not beside the program (looked for " + path +
                                      "); the demo runs from a build: ./kestrel demo");
    // Shared: the caller gets one reference and parts holds another, so the child lives until both
    // are released.
    auto child = std::make_shared<ChildProcess>(program);
    if (kestrel::Outcome started = child->Start(QString::fromStdString(path), args, extraEnv, kReadyTimeoutMs);
        !started)
        return started;
    // Installed only after Start has succeeded. The lambda reads programEnded when the child ends,
    // so a handler set after StartProgram still receives the reason.
    child->OnUnexpectedEnd([this](const std::string& why) {
        if (programEnded)
            programEnded(why);
    });
    Keep(child);
    return child;
}

kestrel::Outcome DemoWorld::Prepare(const std::string& homeDir, const std::string& installDir)
{
    home = win::FolderPath(homeDir).Path();
    // The demo writes the partner's client secret there: a folder that others can write to
    // could hold their links in place of the demo's files.
    if (kestrel::Outcome made = MakeOwnFolder(home); !made)
        return made;
    // Each folder replaces what the instance folder held: the true argument asks CopyFolderTree to
    // overwrite.
    for (const char* folder : {"skin", "Data"}) {
        const fs::path from = fs::path(installDir) / folder;
        std::error_code ec;
        if (!fs::is_directory(from, ec))
            return kestrel::Outcome::Fail("missing folder " + from.string());
        if (kestrel::Outcome copied = CopyFolderTree(from.string(), home + folder, true); !copied)
            return copied;
    }
    const std::string config = ConfigPath();
    struct stat st {};
    // lstat, not stat, so a link in config.ini's place shows up as a link rather than as its
    // target. An existing regular file is kept unchanged.
    if (::lstat(config.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            return kestrel::Outcome::Fail(config +
                                          " is a symbolic link; the demo neither reads nor writes its settings through it");
        if (!S_ISREG(st.st_mode))
            return kestrel::Outcome::Fail(config + " is not a regular file");
        return kestrel::Outcome::Ok();
    }
    // Only a missing file goes on to be created; any other lstat error is returned as a failure.
    if (errno != ENOENT)
        return kestrel::Outcome::Fail("cannot look at " + config + ": " + std::strerror(errno));
    win::AtomicWriteOptions createOnly;
    // replace is false so the write does not overwrite a config.ini that appeared after the lstat
    // above.
    createOnly.replace = false;
    if (const int rc = win::WriteFileAtomically(config, "[Config]\n", createOnly); rc != 0)
        return kestrel::Outcome::Fail("cannot write " + config + ": " + std::strerror(rc));
    return kestrel::Outcome::Ok();
}

int AnnouncedPort(const ChildProcess& child)
{
    const std::string text = child.Announced("port");
    char* end = nullptr;
    const long port = std::strtol(text.c_str(), &end, 10);
    // strtol leaves end after the last digit, so *end == '\0' rejects trailing text. Example:
    // "8080" gives 8080, while "", "80x", "0" and "70000" each give 0.
    return !text.empty() && *end == '\0' && port >= 1 && port <= 65535 ? int(port) : 0;
}
