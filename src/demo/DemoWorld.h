#pragma once
// The demo world: an instance folder of its own and the loopback services the program talks
// to in a demo (a camera fleet, a partner service). The services are the sibling programs
// camsim and partnersim, run as child processes; the parts run until the world ends.

#include "demo/ChildProcess.h"
#include "outcome/Outcome.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class DemoWorld {
public:
    DemoWorld();
    // Stops the parts, the last started first.
    ~DemoWorld();
    DemoWorld(const DemoWorld&) = delete;
    DemoWorld& operator=(const DemoWorld&) = delete;

    // Makes `homeDir` a working instance folder: skin/ and Data/ copied from `installDir`
    // (replacing what was there), config.ini created empty when missing and otherwise kept.
    // Fails with a readable reason when a folder or file cannot be written, when the
    // folder is not the user's own (MakeOwnFolder), or when a link stands in the place of
    // config.ini or of a folder the demo writes to; a link in a skin or data file's place is
    // replaced by the file.
    kestrel::Outcome Prepare(const std::string& homeDir, const std::string& installDir);

    // The instance folder, ending in '/'.
    const std::string& HomeDir() const { return home; }
    // HomeDir() + "config.ini".
    std::string ConfigPath() const { return home + "config.ini"; }

    // Keeps a running part (simulator, server) alive until the world ends.
    void Keep(std::shared_ptr<void> part) { parts.push_back(std::move(part)); }
    // Stops the parts, the last started first. The world can be prepared and filled again.
    void Stop();

    // The folder the sibling programs are looked for in, ending in '/'; by default the
    // running program's own folder.
    void SetProgramFolder(const std::string& folder);
    std::string ProgramPath(const std::string& program) const { return programFolder + program; }

    // Starts the sibling program with args and extraEnv (ChildProcess::Start), waits up to
    // kReadyTimeoutMs for it to be ready and keeps it as a part. Fails with a readable reason
    // when it is missing or does not become ready.
    kestrel::Result<std::shared_ptr<ChildProcess>> StartProgram(const std::string& program, const QStringList& args,
                                                                const QProcessEnvironment& extraEnv);
    // Called once, with ChildProcess's reason, when a program started by StartProgram ends
    // without the world having stopped it.
    void OnProgramEnded(std::function<void(const std::string& why)> handler) { programEnded = std::move(handler); }

    static constexpr int kReadyTimeoutMs = 20000;

private:
    std::string home;
    std::string programFolder;
    std::vector<std::shared_ptr<void>> parts;
    std::function<void(const std::string&)> programEnded;
};

// The "port" a child announced: a whole number from 1 to 65535, else 0.
int AnnouncedPort(const ChildProcess& child);

// Starts the demo's camera fleet on loopback, points the program at it and writes a firmware
// image the demo cameras take into the instance folder (DemoCameras.cpp). Fails with a reason
// when it cannot.
kestrel::Outcome StartDemoCameras(DemoWorld& world);
// Starts the demo's partner service on loopback and writes its address and credentials into
// the demo's config.ini (DemoPartner.cpp). Fails with a reason when it cannot.
kestrel::Outcome StartDemoPartner(DemoWorld& world);
