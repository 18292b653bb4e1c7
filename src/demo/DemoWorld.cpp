#include "demo/DemoWorld.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

DemoWorld::~DemoWorld()
{
    while (!parts.empty())
        parts.pop_back();
}

bool DemoWorld::Prepare(const std::string& homeDir, const std::string& installDir, std::string& error)
{
    home = homeDir;
    if (home.empty() || home.back() != '/')
        home += '/';
    std::error_code ec;
    fs::create_directories(home, ec);
    if (ec) {
        error = "cannot create " + home + ": " + ec.message();
        return false;
    }
    for (const char* folder : {"skin", "Data"}) {
        const fs::path from = fs::path(installDir) / folder;
        const fs::path to = fs::path(home) / folder;
        if (!fs::is_directory(from)) {
            error = "missing folder " + from.string();
            return false;
        }
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        if (ec) {
            error = "cannot copy " + from.string() + " to " + to.string() + ": " + ec.message();
            return false;
        }
    }
    const fs::path config = ConfigPath();
    if (!fs::exists(config)) {
        std::ofstream out(config);
        out << "[Config]\n";
        if (!out) {
            error = "cannot write " + config.string();
            return false;
        }
    }
    return true;
}
