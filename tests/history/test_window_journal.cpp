// What the main window records in the journal of its instance folder for a label print and
// an ICCID export, with the camera as it was; nothing for a command it refused; and how it
// goes on when the journal cannot be opened.

#include "WindowWorld.h"

#include "label/LabelRenderer.h"
#include "mainwnd/CHistoryWnd.h"
#include "mainwnd/CMainWnd.h"
#include "mainwnd/WindowJournal.h"
#include "mfc/Modal.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPrinter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr const char* kIccidA = "89860012345678901234";
constexpr const char* kIccidB = "8986001234567890999";

class WindowJournalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        const char* source = std::getenv("KESTREL_SOURCE_DIR");
        ASSERT_TRUE(source) << "KESTREL_SOURCE_DIR is not set";
        folder = home.path().toStdString();
        CPaintManagerUI::SetInstance(folder + "/");
        CPaintManagerUI::SetResourcePath(std::string(source) + "/skin/");
        label::InstallLabelFontSubstitution();
        app.instancePath = folder + "/";
        app.labelConfig.SetBuiltInDefault();
        pdf = home.filePath("label.pdf");
        previousPrinter = label::SetPrintDeviceFactory([this]() -> std::shared_ptr<QPaintDevice> {
            if (!printer)
                return nullptr;
            auto device = std::make_shared<QPrinter>(QPrinter::HighResolution);
            device->setOutputFormat(QPrinter::PdfFormat);
            device->setOutputFileName(pdf);
            device->setResolution(203);
            return device;
        });
    }

    void TearDown() override
    {
        if (wnd && wnd->GetHWND())
            delete wnd->GetHWND();
        label::SetPrintDeviceFactory(previousPrinter);
    }

    void Open()
    {
        wnd = new CMainWnd(app);
        ASSERT_TRUE(wnd->Create(nullptr, "", UI_WNDSTYLE_FRAME));
        ASSERT_TRUE(wnd->SearchList());
    }

    // A camera at this address, for ListCameras.
    void AddCamera(const char* serial, const char* cloudId, const char* address, const char* iccid)
    {
        camsim::CameraSpec camera = WindowWorld::Camera(serial, cloudId, iccid);
        camera.ipAddress = address;
        cameras.push_back(camera);
    }

    // Lists the cameras added so far, found and logged into through the window's camera
    // session, in the order they were added.
    void ListCameras()
    {
        camsim::FleetOptions options;
        options.count = static_cast<int>(cameras.size());
        options.discoveryPort = 0;
        fleet = std::make_unique<camsim::Fleet>(options, cameras);
        ASSERT_EQ(fleet->Start(), "");
        ASSERT_EQ(ListFleet(*wnd, *fleet), "");
        for (size_t i = 0; i < cameras.size(); ++i)
            ASSERT_EQ(wnd->Session().Row(static_cast<int>(i)).serialNo, cameras[i].serialNo);
    }

    // Lets the window's journal commit what it was given; then the events of the folder's
    // journal, read as another program reads them.
    std::vector<journal::Event> Recorded(const journal::Filter& filter = {})
    {
        if (wnd->Journal()) {
            bool done = false;
            wnd->Journal()->AfterRecorded([&done] { done = true; });
            QElapsedTimer clock;
            clock.start();
            while (!done && clock.elapsed() < 20000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            EXPECT_TRUE(done);
        }
        auto reader = journal::Journal::Open(folder, "test");
        EXPECT_TRUE(reader) << reader.reason();
        std::vector<journal::Event> events;
        if (reader) {
            EXPECT_TRUE((*reader)->Query(filter, events).ok);
        }
        return events;
    }

    QTemporaryDir home;
    std::string folder;
    QString pdf;
    bool printer = true;
    CKestrelApp app;
    CMainWnd* wnd = nullptr;
    mfc::ScopedModalRecorder boxes;
    std::vector<camsim::CameraSpec> cameras;
    std::unique_ptr<camsim::Fleet> fleet;
    label::PrintDeviceFactory previousPrinter;
};

TEST_F(WindowJournalTest, APrintIsRecordedWithItsPrinterAndCamera)
{
    Open();
    AddCamera("SN-P1", "QXP1@p2p", "127.0.3.1", kIccidA);
    AddCamera("SN-P2", "QXP2@p2p", "127.0.3.2", kIccidB);
    ListCameras();
    wnd->SearchList()->SelectItem(1);
    ASSERT_TRUE(wnd->ClickControl("printLabelBtn"));
    EXPECT_TRUE(boxes.Messages().isEmpty()) << boxes.Messages().join('|').toStdString();
    EXPECT_TRUE(QFile::exists(pdf));

    printer = false;  // no default printer: the print fails, and that is recorded too
    ASSERT_TRUE(wnd->ClickControl("printLabelBtn"));
    EXPECT_EQ(boxes.Messages(), QStringList{QStringLiteral("错误: ") + QString::fromUtf8(label::PRINT_NO_PRINTER_TEXT)});

    journal::Filter prints;
    prints.kind = journal::Kind::Print;
    const std::vector<journal::Event> events = Recorded(prints);
    ASSERT_EQ(events.size(), 2u);
    const journal::Event& failed = events[0];
    const journal::Event& printed = events[1];
    EXPECT_TRUE(printed.ok);
    EXPECT_EQ(printed.printer, pdf.toStdString());
    EXPECT_EQ(printed.camera.serial, "SN-P2");
    EXPECT_EQ(printed.camera.cloudId, "QXP2@p2p");
    EXPECT_EQ(printed.camera.address, "127.0.3.2");
    EXPECT_EQ(printed.camera.iccid, kIccidB);
    EXPECT_EQ(printed.instance, "kestrel");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.message, label::PRINT_NO_PRINTER_TEXT);
    EXPECT_EQ(failed.camera.serial, "SN-P2");
}

TEST_F(WindowJournalTest, AnExportIsRecordedWithItsWorkbookAndCount)
{
    Open();
    AddCamera("SN-E1", "QXE1@p2p", "127.0.3.11", kIccidA);
    AddCamera("SN-E2", "", "127.0.3.12", "");   // no 4G answer: not exported
    AddCamera("SN-E3", "QXE3@p2p", "127.0.3.13", kIccidB);
    ListCameras();
    const std::string workbook = app.exporter.WorkbookPathFor(std::time(nullptr));
    ASSERT_TRUE(wnd->ClickControl("export"));
    EXPECT_EQ(boxes.Messages(), QStringList{QStringLiteral("提示: 导出完成,导出数量=2")});

    journal::Filter exports;
    exports.kind = journal::Kind::Export;
    const std::vector<journal::Event> events = Recorded(exports);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].ok);
    EXPECT_EQ(events[0].workbook, workbook);
    EXPECT_EQ(events[0].count, 2);
    EXPECT_EQ(events[0].message, "导出完成,导出数量=2");
    EXPECT_TRUE(events[0].camera.serial.empty());
}

// A command refused before anything was tried leaves no trace in the journal.
TEST_F(WindowJournalTest, RefusedCommandsRecordNothing)
{
    Open();
    AddCamera("SN-R1", "QXR1@p2p", "127.0.3.21", "");   // no ICCID: its label is refused
    ListCameras();
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* control;
        const char* box;
    } cases[] = {
        {"print without a row", [&] { wnd->SearchList()->SelectItem(-1); }, "printLabelBtn", "提示: 请选择一个设备!"},
        {"print without an ICCID", [&] { wnd->SearchList()->SelectItem(0); }, "printLabelBtn",
         "错误: 打印失败：设备流量卡号为空"},
        {"upload before a login", [] {}, "upload", "提示: 请先登录系统!"},
        {"upgrade without a file", [] {}, "uploadFirewareBtn", "提示: 请选择一个需要上传的固件!"},
        {"upgrade without a ticked row",
         [&] { wnd->GetPaintManager().FindControl<CEditUI>("editPath")->SetText(folder + "/fw.bin"); },
         "uploadFirewareBtn", "提示: 请选择一个需要上传的设备!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.Clear();
        c.prepare();
        ASSERT_TRUE(wnd->ClickControl(c.control));
        EXPECT_EQ(boxes.Messages(), QStringList{QString::fromUtf8(c.box)});
    }
    // The camera's sighting is the listing's, not a command's.
    for (journal::Kind kind : {journal::Kind::Print, journal::Kind::Report, journal::Kind::Upgrade, journal::Kind::Export}) {
        journal::Filter commands;
        commands.kind = kind;
        EXPECT_TRUE(Recorded(commands).empty()) << static_cast<int>(kind);
    }
}

// The frame's history button brings up one history window, showing what was recorded.
TEST_F(WindowJournalTest, TheHistoryButtonShowsOneHistoryWindow)
{
    Open();
    AddCamera("SN-H1", "QXH1@p2p", "127.0.3.41", kIccidA);
    ListCameras();
    ASSERT_TRUE(wnd->ClickControl("export"));
    ASSERT_TRUE(wnd->ClickControl("historyBtn"));
    ASSERT_TRUE(wnd->ClickControl("historyBtn"));
    const QList<CHistoryWnd*> windows = wnd->GetHWND()->findChildren<CHistoryWnd*>();
    ASSERT_EQ(windows.size(), 1);
    CHistoryWnd* history = windows[0];
    EXPECT_TRUE(history->isVisible());
    EXPECT_EQ(history->windowTitle(), QStringLiteral("历史记录"));
    QElapsedTimer clock;
    clock.start();
    while ((history->Busy() || history->Events().empty()) && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The export, and beside it only the listed camera's sighting.
    int exports = 0;
    for (const journal::Event& e : history->Events()) {
        exports += e.kind == journal::Kind::Export;
        EXPECT_TRUE(e.kind == journal::Kind::Export || e.kind == journal::Kind::Seen) << journal::KindName(e.kind);
    }
    EXPECT_EQ(exports, 1);
}

// A damaged journal is kept aside under a new name and the dealer is told where; the window
// records in a new one.
TEST_F(WindowJournalTest, ADamagedJournalIsKeptAsideAndTheWindowSaysSo)
{
    const QByteArray damaged = QByteArray("not a database at all\n").repeated(200);
    {
        QFile file(home.filePath("journal.db"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    Open();
    ASSERT_TRUE(wnd->Journal());
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.Messages().size(), 1);
    EXPECT_TRUE(boxes.Messages()[0].startsWith(QStringLiteral("提示: 日志文件 "))) << boxes.Messages()[0].toStdString();
    const QStringList kept = QDir(home.path()).entryList({QStringLiteral("journal.db.damaged-*")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(boxes.Messages()[0].contains(kept[0]));
    QFile keptFile(home.filePath(kept[0]));
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll(), damaged);

    AddCamera("SN-D1", "QXD1@p2p", "127.0.3.51", kIccidA);
    ListCameras();
    ASSERT_TRUE(wnd->ClickControl("export"));
    journal::Filter exports;
    exports.kind = journal::Kind::Export;
    EXPECT_EQ(Recorded(exports).size(), 1u);
}

// A journal that cannot be opened is told once; every command works without it.
TEST_F(WindowJournalTest, WithoutAJournalTheWindowSaysSoOnceAndGoesOn)
{
    // journal.db is a folder: no database can be opened there, nor kept aside.
    ASSERT_TRUE(QDir().mkpath(home.filePath("journal.db/x")));
    Open();
    EXPECT_FALSE(wnd->Journal());
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.Messages().size(), 1);
    EXPECT_TRUE(boxes.Messages()[0].startsWith(QStringLiteral("提示: 历史记录无法打开，本次运行不做记录：")))
        << boxes.Messages()[0].toStdString();

    boxes.Clear();
    AddCamera("SN-N1", "QXN1@p2p", "127.0.3.31", kIccidA);
    ListCameras();
    ASSERT_TRUE(wnd->ClickControl("export"));
    wnd->SearchList()->SelectItem(0);
    ASSERT_TRUE(wnd->ClickControl("printLabelBtn"));
    ASSERT_TRUE(wnd->ClickControl("historyBtn"));
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.Messages(), (QStringList{QStringLiteral("提示: 导出完成,导出数量=1"),
                                             QStringLiteral("提示: 历史记录不可用：本次运行没有打开历史记录。")}));
}

// The firmware file's digest is taken from what a path names only when that is a regular file:
// a pipe typed by hand must not hold the digest's thread, nor a device that never ends.
TEST(FileDigest, OnlyRegularFilesAreRead)
{
    QTemporaryDir dir;
    const std::string fifo = dir.filePath("pipe.bin").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string empty = dir.filePath("empty.bin").toStdString();
    { QFile file(QString::fromStdString(empty)); ASSERT_TRUE(file.open(QIODevice::WriteOnly)); }
    struct Case {
        std::string path;
        bool read;
    } cases[] = {
        {fifo, false}, {"/dev/zero", false}, {dir.path().toStdString(), false},
        {dir.filePath("missing.bin").toStdString(), false}, {empty, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const FileDigest digest = DigestFile(c.path);
        EXPECT_EQ(digest.error.empty(), c.read) << digest.error;
        EXPECT_EQ(digest.sha256, c.read ? "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" : "");
    }
}

}  // namespace
