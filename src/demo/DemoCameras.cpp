// The demo's camera fleet: about forty varied cameras on loopback addresses of their own,
// with the everyday faults of a real site, run by the sibling program camsim, and the
// program pointed at them through the demo's config.ini.

#include "demo/DemoWorld.h"

#include "app/OwnFolder.h"
#include "settings/SettingsFile.h"

#include <cstdio>

namespace {

// camsim's scenario keys (tools/camsim/README.md), as its options.
const QStringList kDemoCameras = {
    "--count", "40",
    "--nvrs", "4",
    "--decoders", "2",                 // answer searches, never listed
    "--without-entry-login", "6",      // logged in with the configured default login ("admin")
    "--without-4g", "3",               // "不支持SIM卡"
    "--empty-cloud-ids", "1",
    "--cloud-ids-without-at", "1",
    "--duplicate-serials", "1",
    "--moving-cameras", "1",
    "--move-after-ms", "20000",
    "--slow-answers", "2",
    "--slow-answer-ms", "2500",
    "--raw-event-23", "2",
    "--wrong-credentials", "1",        // stays "离线"
    "--upgrade-failures", "1",         // a firmware upload to it fails half way: "上传文件失败!"
    "--upgrade-refusals", "1",         // refuses every firmware upload
    "--drop-min-ms", "20000",          // sessions drop now and then and come back
    "--drop-max-ms", "60000",
    "--discovery-address", "127.0.0.1",
    "--port", "0",                     // ephemeral: never collides with a real site's port
    "--first-camera-address", "127.2.0.1",
    "--quiet",
};

constexpr int kImageTimeoutMs = 60000;

}  // namespace

kestrel::Outcome StartDemoCameras(DemoWorld& world)
{
    kestrel::Result<std::shared_ptr<ChildProcess>> started = world.StartProgram("camsim", kDemoCameras, {});
    if (!started)
        return started.outcome();
    const std::shared_ptr<ChildProcess>& fleet = *started;
    const int port = AnnouncedPort(*fleet);
    if (port == 0)
        return kestrel::Outcome::Fail("camsim announced no discovery port");
    const std::string target = "127.0.0.1:" + std::to_string(port);
    if (const kestrel::Outcome written = SettingsFile(world.ConfigPath()).Write("searchTargets", target); !written)
        return kestrel::Outcome::Fail("cannot write searchTargets into " + world.ConfigPath() + ": " + written.reason);
    std::printf("kestrel: demo cameras: %s devices (camsim, pid %lld), search target %s, seed %s\n",
                fleet->Announced("devices").c_str(), fleet->Pid(), target.c_str(), fleet->Announced("seed").c_str());
    std::fflush(stdout);

    // An image the demo cameras accept, for the browse button to find.
    const std::string folder = world.HomeDir() + "firmware";
    const std::string image = folder + "/IPC_V2.0.0_demo.bin";
    kestrel::Outcome made = MakeOwnFolder(folder);
    if (!made)
        made = kestrel::Outcome::Fail("the firmware folder cannot be used: " + made.reason);
    else
        made = RunToEnd(QString::fromStdString(world.ProgramPath("camsim")),
                        {"--make-image", QString::fromStdString(image), "--version", "V2.0.0", "--size", "4M"},
                        kImageTimeoutMs);
    if (made)
        std::printf("kestrel: demo firmware image %s\n", image.c_str());
    else
        std::fprintf(stderr, "kestrel: no demo firmware image: %s\n", made.reason.c_str());
    std::fflush(stdout);
    return kestrel::Outcome::Ok();
}
