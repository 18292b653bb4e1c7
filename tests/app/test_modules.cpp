// The player, printing and the partner service's client are modules the program opens on
// first use, from its own module folder only. The program itself links none of their libraries; without a module the dealer
// reads why, and the call fails without harm.
#include "cloud/PartnerJobs.h"
#include "label/LabelRenderer.h"
#include "label/Printing.h"
#include "mfc/Modal.h"
#include "module/OwnModule.h"
#include "player/PlayerModule.h"
#include "CraftedH264.h"
#include "player/QxPlayer.h"
#include "sdk/QxStreamHeader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include "support/Process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What a program wrote to its standard output (and error, with errToOut), and its exit status.
std::string Output(const std::string& program, const std::vector<std::string>& args, int* status = nullptr,
                   const testsupport::ProcessOptions& options = {})
{
    static int runs = 0;
    const std::string stem = ::testing::TempDir() + "/modules-run-" + std::to_string(++runs);
    const testsupport::Finished run = testsupport::RunProcess(program, args, stem, options);
    if (status)
        *status = run.status;
    return run.out;
}

// The libraries only the modules may bring in.
const char* const kModuleOnly[] = {"libavcodec", "libavformat", "libavutil", "libswscale", "libswresample",
                                   "libQt6Multimedia", "libcups", "libQt6PrintSupport", "libcurl", "libjsoncpp"};

std::string Found(const std::string& listing)
{
    std::string found;
    for (const char* lib : kModuleOnly)
        if (listing.find(lib) != std::string::npos)
            found += std::string(lib) + " ";
    return found;
}

bool InChild()
{
    const char* child = std::getenv("KESTREL_MODULES_TEST_CHILD");
    return child && std::string(child) == "1";
}

}  // namespace

TEST(ProgramLibraries, TheProgramLinksNoPlayerOrPrintLibrariesAndTheModulesDo)
{
    if (InChild())
        GTEST_SKIP();
    const std::string program = KESTREL_PROGRAM;
    const std::string needed = Output("/usr/bin/readelf", {"-d", program});
    ASSERT_NE(needed.find("(NEEDED)"), std::string::npos) << needed;
    EXPECT_EQ(Found(needed), "") << "kestrel's NEEDED list";
    // Nor through any library it needs.
    const std::string closure = Output("/usr/bin/ldd", {program});
    ASSERT_NE(closure.find("libQt6Widgets"), std::string::npos) << closure;
    EXPECT_EQ(Found(closure), "") << "kestrel's libraries";

    // The same check finds them where they belong.
    const std::string folder = modules::ModuleFolder();
    const std::string player = Output("/usr/bin/readelf", {"-d", folder + player::PLAYER_MODULE_FILE});
    EXPECT_NE(player.find("libavcodec"), std::string::npos) << player;
    EXPECT_NE(player.find("libQt6Multimedia"), std::string::npos) << player;
    const std::string print = Output("/usr/bin/readelf", {"-d", folder + label::PRINT_MODULE_FILE});
    EXPECT_NE(print.find("libQt6PrintSupport"), std::string::npos) << print;
    const std::string partner = Output("/usr/bin/readelf", {"-d", folder + PARTNER_MODULE_FILE});
    EXPECT_NE(partner.find("libcurl"), std::string::npos) << partner;
}

TEST(ProgramModules, OpenFromTheProgramsFolderOnFirstUse)
{
    if (InChild())
        GTEST_SKIP();
    mfc::ScopedModalRecorder boxes;
    EXPECT_EQ(QX_PLAYER_Init(), 0);
    QWidget window;
    const long id = QX_PLAYER_CreatePlayer(&window);
    EXPECT_GT(id, 0);
    EXPECT_EQ(QX_PLAYER_SetFullFillStatus(id, 1), 0);
    EXPECT_EQ(QX_PLAYER_SetFullFillStatus(id + 1000, 1), -1);  // the module's own answer
    EXPECT_EQ(player::PlayerModuleError(), "");

    // A device that is no printer has no printer name, and needs no module for it.
    QImage page(10, 10, QImage::Format_RGB32);
    EXPECT_EQ(label::PrinterName(&page), "");
    QString error;
    EXPECT_NE(label::Printing(&error), nullptr) << error.toStdString();
    EXPECT_EQ(label::PrintingIfOpen(), label::Printing());

    // The partner worker comes from its module, and is idle until asked.
    auto jobs = OpenPartnerJobs([](std::function<void()> call) { call(); });
    ASSERT_TRUE(jobs) << jobs.reason();
    EXPECT_FALSE(jobs.value()->Busy());
    EXPECT_TRUE(boxes.Messages().isEmpty()) << boxes.Messages().join('\n').toStdString();
}

struct VideoState {
    long state = -1, width = 0, height = 0;
    bool offUiThread = false;
};

void RecordVideoState(long, long state, long width, long height, void* context)
{
    auto* seen = static_cast<VideoState*>(context);
    seen->state = state;
    seen->width = width;
    seen->height = height;
    seen->offUiThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
}

TEST(ProgramModules, TheModulesPlayerJudgesAStreamAndTellsTheWindowOnItsThread)
{
    if (InChild())
        GTEST_SKIP();
    // A camera announcing pictures far over the player's limit: the module's decoder refuses
    // the stream and the program's callback hears of it through the program's event loop.
    QWidget window;
    window.resize(320, 180);
    window.show();
    const long id = QX_PLAYER_CreatePlayer(&window);
    ASSERT_GT(id, 0);
    VideoState seen;
    ASSERT_EQ(QX_PLAYER_SetVideoStateCallback(id, RecordVideoState, &seen), 0);
    QX_VIDEO_INFO info{};
    info.codec = QX_VIDEO_CODEC_H264;
    ASSERT_EQ(QX_PLAYER_SetupDecoder(id, QX_PLAYER_VIDEO, &info, sizeof info), 0);
    crafted::Sps huge;
    huge.widthMbsMinus1 = 16368 / 16 - 1;
    huge.heightUnitsMinus1 = 16000 / 16 - 1;
    const std::vector<uint8_t> frame = crafted::KeyFrame(huge);
    const uint8_t key[16] = {1};
    EXPECT_EQ(QX_PLAYER_DecodeFrame(id, QX_PLAYER_VIDEO, frame.data(), long(frame.size()), key, 16), 0);
    QElapsedTimer waited;
    waited.start();
    while (seen.state != QX_PLAYER_VIDEO_TOO_LARGE && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(seen.state, QX_PLAYER_VIDEO_TOO_LARGE);
    EXPECT_EQ(seen.width, 16368);
    EXPECT_EQ(seen.height, 16000);
    EXPECT_FALSE(seen.offUiThread);
    EXPECT_EQ(QX_PLAYER_SetVideoStateCallback(id, nullptr, nullptr), 0);
    EXPECT_EQ(QX_PLAYER_CloseDecoder(id, QX_PLAYER_VIDEO), 0);
}

// Run by the next test in a copy of this program that has no module folder beside it.
TEST(ProgramModules, ChildWithoutModules)
{
    if (!InChild())
        GTEST_SKIP();
    mfc::ScopedModalRecorder boxes;
    EXPECT_EQ(QX_PLAYER_Init(), 0);   // opens nothing
    EXPECT_TRUE(boxes.Messages().isEmpty());
    QWidget window;
    EXPECT_EQ(QX_PLAYER_CreatePlayer(&window), -1);
    EXPECT_EQ(QX_PLAYER_SetAudioOff(), -1);
    EXPECT_EQ(QX_PLAYER_SnapShot(1, QX_PLAYER_SNAPSHOT_JPEG, "/tmp"), -1);
    const unsigned char frame[4] = {0, 0, 0, 1};
    EXPECT_EQ(QX_PLAYER_DecodeFrame(1, QX_PLAYER_VIDEO, frame, 4, nullptr, 0), -1);

    bool drawn = false;
    const label::PrintOutcome printed = label::PrintPage([&](QPainter&, float, float) { drawn = true; });
    EXPECT_FALSE(drawn);
    EXPECT_EQ(printed.status, label::PrintOutcome::Status::Refused);
    QString error;
    EXPECT_EQ(label::PageSetup(&window, error), -1);
    EXPECT_EQ(label::OpenPrintDevice(), nullptr);

    // Each time it is asked for, the partner worker is refused with the reason.
    for (int i = 0; i < 2; ++i) {
        const auto jobs = OpenPartnerJobs([](std::function<void()>) {});
        EXPECT_FALSE(jobs);
        std::printf("partner=%s\n", jobs.reason().c_str());
    }

    // One box for the player, however often it is called; printing says it in its outcome.
    for (const QString& message : boxes.Messages())
        std::printf("box=%s\n", message.toUtf8().constData());
    std::printf("print=%s\n", printed.refusal.toUtf8().constData());
    std::printf("setup=%s\n", error.toUtf8().constData());
}

TEST(ProgramModules, WithoutAModuleTheDealerReadsWhyAndNothingBreaks)
{
    if (InChild())
        GTEST_SKIP();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // bin/ as the program's folder, with the module folder's place empty: the modules next
    // to the original are not looked for, nor anything in the working directory.
    const fs::path bin = fs::path(dir.path().toStdString()) / "bin";
    fs::create_directories(bin);
    fs::create_directories(fs::path(dir.path().toStdString()) / "lib");
    const fs::path copy = bin / "test_modules";
    fs::copy_file("/proc/self/exe", copy);
    fs::permissions(copy, fs::perms::owner_all);

    int status = -1;
    testsupport::ProcessOptions child;
    child.workDir = modules::ModuleFolder();
    child.setEnv = {"KESTREL_MODULES_TEST_CHILD=1", "ASAN_OPTIONS=detect_leaks=0"};
    child.errToOut = true;
    const std::string out =
        Output(copy.string(), {"--gtest_filter=ProgramModules.ChildWithoutModules"}, &status, child);
    EXPECT_EQ(status, 0) << out;

    const std::string missingPlayer = (bin / KESTREL_MODULES_FROM_BIN / player::PLAYER_MODULE_FILE).lexically_normal();
    const std::string missingPrint = (bin / KESTREL_MODULES_FROM_BIN / label::PRINT_MODULE_FILE).lexically_normal();
    // The loader's own words, naming the file it looked for, in parentheses after the message.
    const std::string playerBox = std::string("box=错误: ") + player::PLAYER_MODULE_FAILED_TEXT + "（" + missingPlayer;
    const std::string printText = std::string(label::PRINT_MODULE_FAILED_TEXT) + "（" + missingPrint;
    EXPECT_NE(out.find(playerBox), std::string::npos) << out;
    EXPECT_EQ(out.find("box=", out.find(playerBox) + 1), std::string::npos) << "one box only:\n" << out;
    EXPECT_NE(out.find("）\n"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("print=") + label::PRINT_REFUSED_TEXT + printText), std::string::npos) << out;
    EXPECT_NE(out.find("setup=" + printText), std::string::npos) << out;
    const std::string missingPartner = (bin / KESTREL_MODULES_FROM_BIN / PARTNER_MODULE_FILE).lexically_normal();
    const std::string partnerText = std::string("partner=") + PARTNER_MODULE_FAILED_TEXT + "（" + missingPartner;
    const size_t first = out.find(partnerText);
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(partnerText, first + 1), std::string::npos) << "said again on the second call:\n" << out;
}
