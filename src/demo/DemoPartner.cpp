// The demo's partner service: the stand-in on loopback with one dealer account, and the
// installation keys that point the program at it.
#include "demo/DemoWorld.h"

#include "mainwnd/SettingsFile.h"
#include "partnersim/PartnerSim.h"

#include <cstdio>
#include <filesystem>

namespace {

// The account a dealer types in the demo; it exists only in the stand-in.
constexpr char kDemoAccount[] = "demo";
constexpr char kDemoPassword[] = "demo1234";

}  // namespace

bool StartDemoPartner(DemoWorld& world, std::string& error)
{
    const std::string dir = world.HomeDir() + "partner";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = "cannot create " + dir + ": " + ec.message();
        return false;
    }

    partnersim::Options options;
    options.accounts = {{kDemoAccount, kDemoPassword}};
    options.dir = dir;
    options.reportLog = dir + "/reports.jsonl";
    options.echoReports = true;
    std::string why;
    std::shared_ptr<partnersim::Server> server = partnersim::Server::Start(options, why);
    if (!server) {
        error = "partner service: " + why;
        return false;
    }

    SettingsFile config(world.ConfigPath());
    for (const auto& [key, value] : {std::pair<const char*, std::string>{"server", server->BaseUrl()},
                                     {"clientid", server->ClientId()},
                                     {"clientsecret", server->ClientSecret()},
                                     {"cabundle", server->CaFile()}}) {
        if (const int rc = config.Write(key, value); rc != 0) {
            error = "cannot write " + world.ConfigPath() + " (error " + std::to_string(rc) + ")";
            return false;
        }
    }
    std::printf("kestrel demo: partner service at %s (account \"%s\"), reports kept in %s\n",
                server->BaseUrl().c_str(), kDemoAccount, options.reportLog.c_str());
    std::fflush(stdout);
    world.Keep(std::move(server));
    return true;
}
