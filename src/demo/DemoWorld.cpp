#include "demo/DemoWorld.h"

#include "win/FolderPath.h"

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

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
    while (!parts.empty())
        parts.pop_back();
}

void DemoWorld::SetProgramFolder(const std::string& folder)
{
    programFolder = win::FolderPath(folder).Path();
}

std::shared_ptr<ChildProcess> DemoWorld::StartProgram(const std::string& program, const QStringList& args,
                                                      const QProcessEnvironment& extraEnv, std::string& error)
{
    const std::string path = ProgramPath(program);
    if (!fs::is_regular_file(path)) {
        error = program + " is not beside the program (looked for " + path +
                "); the demo runs from a build: ./kestrel demo";
        return nullptr;
    }
    auto child = std::make_shared<ChildProcess>(program);
    error = child->Start(QString::fromStdString(path), args, extraEnv, kReadyTimeoutMs);
    if (!error.empty())
        return nullptr;
    child->OnUnexpectedEnd([this](const std::string& why) {
        if (programEnded)
            programEnded(why);
    });
    Keep(child);
    return child;
}

bool DemoWorld::Prepare(const std::string& homeDir, const std::string& installDir, std::string& error)
{
    home = win::FolderPath(homeDir).Path();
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

int AnnouncedPort(const ChildProcess& child)
{
    const std::string text = child.Announced("port");
    char* end = nullptr;
    const long port = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && port >= 1 && port <= 65535 ? int(port) : 0;
}
