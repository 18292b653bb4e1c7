// The demo's camera fleet: about forty varied cameras on loopback addresses of their own,
// with the everyday faults of a real site, and the program pointed at them through the
// demo's config.ini.

#include "demo/DemoWorld.h"

#include "camera/CameraRules.h"
#include "camsim/FirmwareImage.h"
#include "camsim/Fleet.h"
#include "win/ProfileFile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <memory>

namespace {

camsim::FleetOptions DemoFleetOptions()
{
    camsim::FleetOptions o;
    o.count = 40;
    o.nvrs = 4;
    o.decoders = 2;             // answer searches, never listed
    o.withoutEntryLogin = 6;    // logged in with the configured default login ("admin")
    o.without4G = 3;            // "不支持SIM卡"
    o.emptyCloudIds = 1;
    o.cloudIdsWithoutAt = 1;
    o.duplicateSerials = 1;
    o.movingCameras = 1;
    o.moveAfterMs = 20000;
    o.slowAnswers = 2;
    o.slowAnswerMs = 2500;
    o.rawEvent23 = 2;
    o.wrongCredentials = 1;     // stays "离线"
    o.upgradeFailures = 1;      // a firmware upload to it fails half way: "上传文件失败!"
    o.upgradeRefusals = 1;      // refuses every firmware upload
    o.dropMinMs = 20000;        // sessions drop now and then and come back
    o.dropMaxMs = 60000;
    o.discoveryPort = 0;        // ephemeral: never collides with a real site's port
    o.firstCameraAddress = "127.2.0.1";
    return o;
}

// The demo starts searching by itself once the window is up, through the search button
// as an operator would press it.
void PressSearchWhenShown(int attemptsLeft)
{
    QTimer::singleShot(300, qApp, [attemptsLeft] {
        for (QWidget* w : QApplication::allWidgets()) {
            auto* button = qobject_cast<QAbstractButton*>(w);
            if (button && button->isVisible() && button->text() == QString::fromUtf8(kTextStartSearch)) {
                button->click();
                return;
            }
        }
        if (attemptsLeft > 0)
            PressSearchWhenShown(attemptsLeft - 1);
    });
}

} // namespace

bool StartDemoCameras(DemoWorld& world, std::string& error)
{
    auto fleet = std::make_shared<camsim::Fleet>(DemoFleetOptions());
    error = fleet->Start();
    if (!error.empty())
        return false;
    const std::string target = fleet->SearchTarget();
    if (int rc = win::WritePrivateProfileString("Config", "searchTargets", target, world.ConfigPath())) {
        error = "cannot write searchTargets into " + world.ConfigPath() + " (error " + std::to_string(rc) + ")";
        return false;
    }
    std::printf("kestrel: demo cameras: %zu devices, search target %s, seed %llu\n", fleet->Cameras().size(),
                target.c_str(), static_cast<unsigned long long>(fleet->Seed()));
    world.Keep(fleet);
    // An image the demo cameras accept, for the browse button to find.
    const std::string image = world.HomeDir() + "firmware/IPC_V2.0.0_demo.bin";
    QDir().mkpath(QString::fromStdString(world.HomeDir() + "firmware"));
    if (std::string bad = camsim::MakeFirmwareImage(image, "V2.0.0", 4u << 20); bad.empty())
        std::printf("kestrel: demo firmware image %s\n", image.c_str());
    else
        std::fprintf(stderr, "kestrel: no demo firmware image: %s\n", bad.c_str());
    if (qApp)
        PressSearchWhenShown(20);
    return true;
}
