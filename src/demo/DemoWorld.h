#pragma once
// The demo world: an instance folder of its own and the loopback services the program talks
// to in a demo (a camera fleet, a partner service). The parts run until the world ends.

#include <memory>
#include <string>
#include <vector>

class DemoWorld {
public:
    DemoWorld() = default;
    // Stops the parts, the last started first.
    ~DemoWorld();
    DemoWorld(const DemoWorld&) = delete;
    DemoWorld& operator=(const DemoWorld&) = delete;

    // Makes `homeDir` a working instance folder: skin/ and Data/ copied from `installDir`
    // (replacing what was there), config.ini created empty when missing and otherwise kept.
    // Returns false with a readable reason when a folder or file cannot be written.
    bool Prepare(const std::string& homeDir, const std::string& installDir, std::string& error);

    // The instance folder, ending in '/'.
    const std::string& HomeDir() const { return home; }
    // HomeDir() + "config.ini".
    std::string ConfigPath() const { return home + "config.ini"; }

    // Keeps a running part (simulator, server) alive until the world ends.
    void Keep(std::shared_ptr<void> part) { parts.push_back(std::move(part)); }

private:
    std::string home;
    std::vector<std::shared_ptr<void>> parts;
};

// Starts the demo's camera fleet on loopback and points the program at it
// (DemoCameras.cpp). Returns false with a reason when it cannot.
bool StartDemoCameras(DemoWorld& world, std::string& error);
// Starts the demo's partner service on loopback and writes its address and credentials into
// the demo's config.ini (DemoPartner.cpp). Returns false with a reason when it cannot.
bool StartDemoPartner(DemoWorld& world, std::string& error);
