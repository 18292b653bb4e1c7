// The login and upload buttons of the main window, end to end against the partner service
// stand-in: what the operator sees, what is stored, what the service received.
#include "WindowWorld.h"

#include "app/CKestrelDlg.h"
#include "journal/Journal.h"
#include "mainwnd/CKestrelApp.h"
#include "mainwnd/CMainWnd.h"
#include "settings/SettingsFile.h"
#include "mfc/Modal.h"
#include "partnersim/PartnerSim.h"
#include "partnersim/RawCapture.h"
#include "partnersim/TestPki.h"
#include "win/DataProtection.h"

#include <QCoreApplication>
#include <QAbstractItemModel>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

using partnersim::Fault;

constexpr uint32_t kGrey = 0xFFDCDCDC;

QDialog* PartnerProgress(CMainWnd& wnd) { return wnd.GetHWND()->findChild<QDialog*>("partnerProgress"); }

// The window's controls; out of reach while partner work runs.
QWidget* Content(CMainWnd& wnd) { return wnd.GetPaintManager().GetRoot()->GetWidget(); }

// Lets the UI thread run until the partner work has ended and its outcome is shown.
void WaitPartnerIdle(CMainWnd& wnd)
{
    QElapsedTimer clock;
    clock.start();
    while ((wnd.PartnerBusy() || PartnerProgress(wnd)) && clock.elapsed() < 90000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(wnd.PartnerBusy());
    ASSERT_FALSE(PartnerProgress(wnd));
    ASSERT_TRUE(Content(wnd)->isEnabled());
}

// Longer than any password whose protected form fits the settings file's read.
const std::string kLongPassword(200, 'p');

class MainWndPartnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        win::SetUserKeyFolder(home.filePath("keys").toStdString());
        const char* source = std::getenv("KESTREL_SOURCE_DIR");
        ASSERT_TRUE(source) << "KESTREL_SOURCE_DIR names the source tree";
        previousResources = CPaintManagerUI::GetResourcePath();
        CPaintManagerUI::SetResourcePath(std::string(source) + "/skin/");

        partnersim::Options o;
        o.accounts = {{"shop \"A\"", "pa\\ss"}, {"long", kLongPassword}};
        o.unknownSerials = {"SN-UNKNOWN"};
        o.stallMs = 5000;
        std::string error;
        server = partnersim::Server::Start(o, error);
        ASSERT_TRUE(server) << error;
        WriteInstallation(server->BaseUrl(), server->CaFile());

        app.instancePath = home.path().toStdString() + "/";
        wnd = std::make_unique<CMainWnd>(app);
        ASSERT_TRUE(wnd->Create(nullptr));
        ASSERT_EQ(wnd->GetSkinError(), "");
        ASSERT_TRUE(wnd->SearchList());
        recorder.onMessageBox = [](const mfc::ScopedModalRecorder::Box&) {
            // The busy cursor is gone before the outcome is shown.
            EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        };
        // The transport's diagnostic lines.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }

    void TearDown() override
    {
        stdoutText = testing::internal::GetCapturedStdout();
        const std::string errText = testing::internal::GetCapturedStderr();
        if (HasFailure())  // failure reports went into the capture as well
            std::fprintf(stderr, "%s%s", stdoutText.c_str(), errText.c_str());
        wnd.reset();
        if (fleet)
            fleet->Stop();
        CPaintManagerUI::SetResourcePath(previousResources);
        win::SetUserKeyFolder({});
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }

    // A partner service that takes every request and answers none (for ten minutes), named
    // in the installation's settings; null when it cannot start.
    std::unique_ptr<partnersim::Server> StartSilentService()
    {
        partnersim::Options o;
        o.stallMs = 600000;
        std::string error;
        auto silent = partnersim::Server::Start(o, error);
        EXPECT_TRUE(silent) << error;
        if (!silent)
            return nullptr;
        silent->InjectFault(Fault::Stall, -1);
        WriteInstallation(silent->BaseUrl(), silent->CaFile());
        return silent;
    }

    void WriteInstallation(const std::string& url, const std::string& caFile)
    {
        SettingsFile file(home.filePath("config.ini").toStdString());
        EXPECT_TRUE(file.Write("server", url).ok);
        EXPECT_TRUE(file.Write("clientid", server->ClientId()).ok);
        EXPECT_TRUE(file.Write("clientsecret", server->ClientSecret()).ok);
        EXPECT_TRUE(file.Write("cabundle", caFile).ok);
    }

    CControlUI* Control(const char* name) { return wnd->GetPaintManager().FindControl(name); }

    // The partner progress dialog while one shows.
    QDialog* Progress() { return PartnerProgress(*wnd); }
    QString ProgressText() { return Progress()->findChild<QLabel*>("progressText")->text(); }

    void WaitIdle() { WaitPartnerIdle(*wnd); }

    // A command has returned with its requests still running: the progress dialog shows and
    // is the only thing that takes input; the window's controls are out of reach.
    void ExpectProgressShowing(const QString& text)
    {
        ASSERT_TRUE(wnd->PartnerBusy());
        ASSERT_TRUE(Progress());
        EXPECT_TRUE(Progress()->isVisible());
        EXPECT_TRUE(Progress()->isEnabled());
        EXPECT_FALSE(Content(*wnd)->isEnabled());
        EXPECT_FALSE(Control("upload")->IsEnabled());
        EXPECT_EQ(ProgressText(), text);
    }

    // Runs the UI thread until the condition holds; false when it does not within the bound.
    static bool TurnUntil(const std::function<bool()>& condition, int boundMs = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!condition()) {
            if (clock.elapsed() > boundMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    size_t ReportRequests(const partnersim::Server& s) const
    {
        size_t n = 0;
        for (const partnersim::Request& r : s.Requests())
            n += r.path == "/api/partner/device/report";
        return n;
    }

    void LogIn(const std::string& account, const std::string& password)
    {
        Control("edit1")->SetText(account);
        Control("edit2")->SetText(password);
        ASSERT_TRUE(wnd->ClickControl("login"));
        WaitIdle();
    }

    void Upload()
    {
        ASSERT_TRUE(wnd->ClickControl("upload"));
        WaitIdle();
    }

    // A camera of the fleet that ListCameras lists, in the order of these calls.
    void AddCamera(const char* cloudId, const char* serial, const char* iccid, bool ticked)
    {
        camsim::CameraSpec camera = WindowWorld::Camera(serial, cloudId, iccid);
        // The longest uuid a search entry carries.
        camera.uuid = "0123456789abcdef0123456789abcdef-ui";
        cameras.push_back(camera);
        ticks.push_back(ticked);
    }

    // Lists the cameras added so far in the window (the test's own by default), found and
    // logged into through its camera session from a fleet at 127.0.4.1 on; each row's message
    // then says "old" and its tick is as added.
    void ListCameras(CMainWnd* target = nullptr)
    {
        CMainWnd& w = target ? *target : *wnd;
        camsim::FleetOptions options;
        options.count = static_cast<int>(cameras.size());
        options.firstCameraAddress = "127.0.4.1";
        options.discoveryPort = 0;
        fleet = std::make_unique<camsim::Fleet>(options, cameras);
        ASSERT_EQ(fleet->Start(), "");
        ASSERT_EQ(ListFleet(w, *fleet), "");
        for (size_t i = 0; i < cameras.size(); ++i) {
            const int row = static_cast<int>(i);
            ASSERT_EQ(w.Session().Row(row).serialNo, cameras[i].serialNo) << "rows in the fleet's order";
            w.SearchList()->SetItemText(row, 7, "old", 0xFF123456);
            w.SearchList()->SetCheck(row, ticks[i]);
        }
    }

    std::string Message(int row) { return wnd->SearchList()->GetItemText(row, 7); }

    QTemporaryDir home;
    std::string previousResources;
    std::unique_ptr<partnersim::Server> server;
    CKestrelApp app;
    std::unique_ptr<CMainWnd> wnd;
    mfc::ScopedModalRecorder recorder;
    std::string stdoutText;
    std::vector<camsim::CameraSpec> cameras;
    std::vector<bool> ticks;
    std::unique_ptr<camsim::Fleet> fleet;   // stopped after the window
};

TEST_F(MainWndPartnerTest, SuccessfulLoginKeepsTokenStoresAccountAndLocksControls)
{
    LogIn("shop \"A\"", "pa\\ss");
    EXPECT_EQ(recorder.Messages(), QStringList{"提示: 登录成功"});
    ASSERT_EQ(server->IssuedTokens().size(), 1u);
    EXPECT_EQ(app.accessToken, server->IssuedTokens()[0]);
    for (const char* name : {"edit1", "edit2", "login"})
        EXPECT_FALSE(Control(name)->IsEnabled()) << name;

    SettingsFile file(home.filePath("config.ini").toStdString());
    EXPECT_EQ(file.Read("user"), "shop \"A\"");
    EXPECT_EQ(file.Read("pass"), "pa\\ss");
    QFile raw(home.filePath("config.ini"));
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(raw.readAll());
    EXPECT_FALSE(text.contains("pa\\ss")) << text.toStdString();
    EXPECT_TRUE(text.contains("server=" + QString::fromStdString(server->BaseUrl()))) << text.toStdString();
}

// A password too long to be stored protected: the login stands, the stored account and its
// password stay as they were, so the next start pairs them as before.
TEST_F(MainWndPartnerTest, LoginWithAnUnstorablePasswordKeepsTheStoredPair)
{
    SettingsFile file(home.filePath("config.ini").toStdString());
    ASSERT_TRUE(file.WriteAccount("shop \"A\"", "pa\\ss").ok);
    LogIn("long", kLongPassword);
    EXPECT_EQ(recorder.Messages(), QStringList{"提示: 登录成功"});
    EXPECT_FALSE(app.accessToken.empty());
    EXPECT_EQ(file.Read("user"), "shop \"A\"");
    EXPECT_EQ(file.Read("pass"), "pa\\ss");
}

TEST_F(MainWndPartnerTest, FailedLoginsChangeNothing)
{
    struct Case {
        Fault fault;
        std::string password;
        QString shown;
    } cases[] = {
        {Fault::None, "wrong", "提示: 登录失败：invalid account or password"},
        {Fault::Html502, "pa\\ss", "提示: 登录失败："},
        {Fault::ChineseMessage, "pa\\ss", "提示: 登录失败：设备已被其他账号绑定，请联系客服"},
        {Fault::BadCertificate, "pa\\ss", "提示: 登录失败：SSL peer certificate or SSH remote key was not OK"},
        // Hostile answers: nesting past the reader's limit after "success":true, a token that
        // would split the report request, a body without end, a message longer than a screen.
        {Fault::DeepNesting, "pa\\ss", "提示: 登录失败："},
        {Fault::CrlfToken, "pa\\ss", "提示: 登录失败：the partner service sent an access token with control characters"},
        {Fault::EndlessBody, "pa\\ss", "提示: 登录失败：The partner service's answer is longer than 4 MiB; it was cut off"},
        {Fault::LongMessage, "pa\\ss", "提示: 登录失败：" + QString(295, QChar(0x9519)) + "…"},
    };
    for (const Case& c : cases) {
        recorder.Clear();
        server->InjectFault(c.fault);
        LogIn("shop \"A\"", c.password);
        EXPECT_EQ(recorder.Messages(), QStringList{c.shown});
        EXPECT_EQ(app.accessToken, "");
        for (const char* name : {"edit1", "edit2", "login"})
            EXPECT_TRUE(Control(name)->IsEnabled()) << name;
        SettingsFile file(home.filePath("config.ini").toStdString());
        EXPECT_EQ(file.Read("user"), "");
        EXPECT_EQ(file.Read("pass"), "");
    }
}

TEST_F(MainWndPartnerTest, LoginShowsThatItIsWorking)
{
    server->InjectFault(Fault::Stall);
    Control("edit1")->SetText("shop \"A\"");
    Control("edit2")->SetText("pa\\ss");
    ASSERT_TRUE(wnd->ClickControl("login"));
    ExpectProgressShowing("正在登录…");
    EXPECT_FALSE(Progress()->findChild<QPushButton*>("cancel"));
    EXPECT_TRUE(recorder.Messages().isEmpty());
    WaitIdle();
    EXPECT_EQ(recorder.Messages(), QStringList{"提示: 登录失败：late answer"});
}

TEST_F(MainWndPartnerTest, PlainHttpIsRefusedBeforeAnythingIsSent)
{
    std::string plain = server->BaseUrl();
    plain.replace(0, 5, "http");
    WriteInstallation(plain, server->CaFile());
    LogIn("shop \"A\"", "pa\\ss");
    EXPECT_EQ(recorder.Messages(),
              QStringList{"提示: 登录失败：Only https addresses are allowed for the partner service; nothing was sent"});
    EXPECT_TRUE(server->Requests().empty());
    EXPECT_EQ(app.accessToken, "");
}

TEST_F(MainWndPartnerTest, LoginWithoutTokenCountsButUploadStillAsksForLogin)
{
    partnersim::TestPki pki;
    std::string error;
    ASSERT_TRUE(partnersim::MakeTestPki(pki, error)) << error;
    auto capture = partnersim::RawCapture::Start(pki.server.certificate, pki.server.privateKey,
                                                 R"({"success":true,"message":"ok"})", error);
    ASSERT_TRUE(capture) << error;
    const QString ca = home.filePath("other-ca.pem");
    QFile f(ca);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(pki.ca.certificate.data(), static_cast<qint64>(pki.ca.certificate.size()));
    f.close();
    WriteInstallation(capture->BaseUrl(), ca.toStdString());

    LogIn("shop \"A\"", "pa\\ss");
    EXPECT_EQ(recorder.Messages(), QStringList{"提示: 登录成功"});
    EXPECT_EQ(app.accessToken, "");
    EXPECT_FALSE(Control("login")->IsEnabled());

    AddCamera("QX1@p2p", "SN1", "8986", true);
    ListCameras();
    recorder.Clear();
    Upload();
    EXPECT_EQ(recorder.Messages(), QStringList{"提示: 请先登录系统!"});
    EXPECT_EQ(capture->Requests().size(), 1u);
}

TEST_F(MainWndPartnerTest, UploadPassWritesEachOutcomeInItsRow)
{
    LogIn("shop \"A\"", "pa\\ss");
    ASSERT_FALSE(app.accessToken.empty());
    AddCamera("QX0@p2p", "SN0", "89860000000000000000", true);  // 网络错误 (first request fails)
    AddCamera("QX1@p2p", "SN1", "89860000000000000001", true);  // 提交成功
    AddCamera("QX2", "SN2", "89860000000000000002", true);      // no "@": reported with an empty id
    AddCamera("QX3@p2p", "SN3", "", false);                     // not ticked
    AddCamera("QX4@p2p", "SN-UNKNOWN", "", true);               // refused by the service
    AddCamera("QX5", "SN5", "", true);                          // neither: the pass ends here
    AddCamera("QX6@p2p", "SN6", "89860000000000000006", true);  // never reached
    ListCameras();

    recorder.Clear();
    server->InjectFault(Fault::BadCertificate);
    Upload();
    EXPECT_TRUE(recorder.Messages().isEmpty());

    const char* expected[] = {"网络错误", "提交成功", "提交成功", "old",
                              "上传失败：设备序列号不存在", "上传失败，p2pid 和 iccid 同时为空", "old"};
    for (int row = 0; row < 7; ++row) {
        EXPECT_EQ(Message(row), expected[row]) << row;
        if (std::string(expected[row]) != "old") {
            EXPECT_EQ(wnd->SearchList()->GetItemTextColor(row, 7), kGrey) << row;
        }
    }
    auto reports = server->Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].id, "QX1@p2p");
    EXPECT_EQ(reports[0].uuid, "0123456789abcdef0123456789abcdef-ui");
    EXPECT_EQ(reports[1].id, "");
    EXPECT_EQ(reports[1].sn, "SN2");
    EXPECT_EQ(reports[1].iccid, "89860000000000000002");

    // A second press reports the same cameras again; the rows show the latest outcome.
    Upload();
    EXPECT_EQ(Message(0), "提交成功");
    EXPECT_EQ(server->Reports().size(), 5u);
    EXPECT_EQ(stdoutText.find(app.accessToken), std::string::npos);
}

// Each report is in the journal of the instance folder, with the account, the partner's
// verdict and the camera as reported, before its row shows the outcome; no secret goes in.
TEST_F(MainWndPartnerTest, ReportsAreRecordedBeforeTheirRowsShowThem)
{
    LogIn("shop \"A\"", "pa\\ss");
    ASSERT_FALSE(app.accessToken.empty());
    AddCamera("QX0@p2p", "SN0", "89860000000000000000", true);  // 网络错误 (first request fails)
    AddCamera("QX1@p2p", "SN1", "89860000000000000001", true);  // 提交成功
    AddCamera("QX4@p2p", "SN-UNKNOWN", "", true);               // refused by the service
    AddCamera("QX5", "SN5", "", true);                          // neither: the pass ends here
    AddCamera("QX6@p2p", "SN6", "89860000000000000006", true);  // never reached
    ListCameras();   // at 127.0.4.1 to 127.0.4.5

    const std::string folder = home.path().toStdString();
    auto opened = journal::Journal::Open(folder, "test");
    ASSERT_TRUE(opened) << opened.reason();
    std::unique_ptr<journal::Journal> reader = std::move(opened).value();
    // Whenever a row shows an outcome, the journal already holds it.
    int shownAfterRecorded = 0;
    QObject::connect(wnd->SearchList()->GetView()->model(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex&) {
                         if (from.column() != 7)
                             return;
                         const std::string text = Message(from.row());
                         journal::Filter f;
                         f.kind = journal::Kind::Report;
                         f.serial = wnd->Session().Row(from.row()).serialNo;
                         std::vector<journal::Event> events;
                         ASSERT_TRUE(reader->Query(f, events).ok);
                         ASSERT_FALSE(events.empty()) << text;
                         EXPECT_EQ(events[0].message, text);
                         ++shownAfterRecorded;
                     });
    server->InjectFault(Fault::BadCertificate);
    Upload();
    EXPECT_EQ(shownAfterRecorded, 4);

    journal::Filter reports;
    reports.kind = journal::Kind::Report;
    std::vector<journal::Event> events;
    ASSERT_TRUE(reader->Query(reports, events).ok);
    ASSERT_EQ(events.size(), 4u);
    struct Expected {
        const char* serial;
        const char* cloudId;
        const char* iccid;
        bool ok;
        const char* message;
        const char* code;
        const char* partnerMessage;
    } expected[] = {
        // newest first
        {"SN5", "QX5", "", false, "上传失败，p2pid 和 iccid 同时为空", "", ""},
        {"SN-UNKNOWN", "QX4@p2p", "", false, "上传失败：设备序列号不存在", "false", "设备序列号不存在"},
        {"SN1", "QX1@p2p", "89860000000000000001", true, "提交成功", "true", ""},
        {"SN0", "QX0@p2p", "89860000000000000000", false, "网络错误", "", ""},
    };
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(expected[i].serial);
        const journal::Event& e = events[i];
        EXPECT_EQ(e.camera.serial, expected[i].serial);
        EXPECT_EQ(e.camera.cloudId, expected[i].cloudId);
        EXPECT_EQ(e.camera.iccid, expected[i].iccid);
        EXPECT_EQ(e.camera.address, "127.0.4." + std::to_string(4 - i));
        EXPECT_EQ(e.ok, expected[i].ok);
        EXPECT_EQ(e.message, expected[i].message);
        EXPECT_EQ(e.partnerCode, expected[i].code);
        EXPECT_EQ(e.partnerMessage, expected[i].partnerMessage);
        EXPECT_EQ(e.account, "shop \"A\"");
        EXPECT_EQ(e.instance, "kestrel");
    }

    // The password, the client secret and the access token are nowhere in the journal's files.
    wnd.reset();
    reader.reset();
    for (const char* name : {"journal.db", "journal.db-wal"}) {
        QFile file(home.filePath(QString::fromLatin1(name)));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        for (const std::string& secret : {std::string("pa\\ss"), server->ClientSecret(), app.accessToken})
            EXPECT_FALSE(bytes.contains(QByteArray::fromStdString(secret))) << name << " holds " << secret;
    }
}

TEST_F(MainWndPartnerTest, StalledUploadLeavesTheWindowTurningAndShowsProgress)
{
    LogIn("shop \"A\"", "pa\\ss");
    ASSERT_FALSE(app.accessToken.empty());
    AddCamera("QX0@p2p", "SN0", "89860000000000000000", true);
    AddCamera("QX1@p2p", "SN1", "89860000000000000001", true);
    AddCamera("QX2@p2p", "SN2", "89860000000000000002", true);
    ListCameras();
    wnd->ShowWindow(true, false);

    // The UI thread's own work while the service holds the first report.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(10);
    int paints = 0;
    struct PaintCounter : QObject {
        int* count;
        explicit PaintCounter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            *count += e->type() == QEvent::Paint;
            return false;
        }
    } counter(&paints);
    wnd->GetHWND()->installEventFilter(&counter);

    server->InjectFault(Fault::Stall);
    recorder.Clear();
    ASSERT_TRUE(wnd->ClickControl("upload"));
    ExpectProgressShowing("0 / 3");
    ASSERT_TRUE(TurnUntil([&] { return ReportRequests(*server) == 1; }));
    const int ticksBefore = ticks;
    paints = 0;
    wnd->GetHWND()->update();
    ASSERT_TRUE(TurnUntil([&] { return (ticks > ticksBefore + 5 && paints > 0) || Message(0) != "old"; }));
    EXPECT_EQ(Message(0), "old") << "the stalled request ended before the window was seen turning";
    EXPECT_GT(paints, 0);

    WaitIdle();
    wnd->GetHWND()->removeEventFilter(&counter);
    EXPECT_EQ(Message(0), "上传失败：late answer");
    EXPECT_EQ(Message(1), "提交成功");
    EXPECT_EQ(Message(2), "提交成功");
    const auto reports = server->Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].sn, "SN1");
    EXPECT_EQ(reports[1].sn, "SN2");
    EXPECT_TRUE(recorder.Messages().isEmpty());
}

TEST_F(MainWndPartnerTest, CancelEndsTheRequestInFlightAndItsRowSaysSo)
{
    // A service that never answers: each request alone would wait for its 30 s bound, so the
    // pass can only end within the wait below through the cancel.
    auto silent = StartSilentService();
    ASSERT_TRUE(silent);
    app.accessToken = "token";
    for (const char* sn : {"SN0", "SN1", "SN2", "SN3"})
        AddCamera((std::string("QX") + sn + "@p2p").c_str(), sn, "8986", true);
    ListCameras();

    for (size_t pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        wnd->SearchList()->SetItemText(0, 7, "old", 0xFF123456);
        ASSERT_TRUE(wnd->ClickControl("upload"));
        ASSERT_TRUE(TurnUntil([&] { return ReportRequests(*silent) == pass; }));
        ASSERT_TRUE(Progress());
        auto* cancel = Progress()->findChild<QPushButton*>("cancel");
        ASSERT_TRUE(cancel);
        EXPECT_EQ(cancel->text(), "取消");
        cancel->click();
        // The dialog stays, its button spent, until the request has ended.
        EXPECT_FALSE(cancel->isEnabled());
        EXPECT_TRUE(Progress());
        ASSERT_TRUE(TurnUntil([&] { return !Progress() && !wnd->PartnerBusy(); }, 10000));
        EXPECT_TRUE(Content(*wnd)->isEnabled());
        EXPECT_EQ(Message(0), "已取消上传");
        for (int row = 1; row < 4; ++row)
            EXPECT_EQ(Message(row), "old") << row;
        EXPECT_EQ(ReportRequests(*silent), pass);  // the next pass starts afresh
    }
    EXPECT_TRUE(recorder.Messages().isEmpty()) << recorder.Messages().join('\n').toStdString();
}

TEST_F(MainWndPartnerTest, ClosingTheWindowEndsAStalledPassAtOnce)
{
    // A service that never answers; only closing can end its requests before their bound.
    auto silent = StartSilentService();
    ASSERT_TRUE(silent);
    app.accessToken = "token";
    for (const char* sn : {"SN0", "SN1", "SN2"})
        AddCamera((std::string("QX") + sn + "@p2p").c_str(), sn, "8986", true);
    ListCameras();

    ASSERT_TRUE(wnd->ClickControl("upload"));
    ASSERT_TRUE(TurnUntil([&] { return ReportRequests(*silent) == 1; }));
    QElapsedTimer clock;
    clock.start();
    wnd->Close();
    ASSERT_TRUE(TurnUntil([&] { return !Progress(); }, 5000));
    EXPECT_TRUE(Content(*wnd)->isEnabled());
    wnd.reset();
    EXPECT_LT(clock.elapsed(), 5000);  // each request alone is bounded by 30 s
    EXPECT_EQ(ReportRequests(*silent), 1u);
}

TEST_F(MainWndPartnerTest, TheFramesCloseBoxEndsAStalledPassAtOnce)
{
    // The program's frame with a pass waiting on a service that never answers; the close
    // box is pressed as the window manager delivers it, to the frame's own window.
    auto silent = StartSilentService();
    ASSERT_TRUE(silent);
    wnd.reset();  // the frame makes its own main window
    app.accessToken = "token";

    auto frame = std::make_unique<CKestrelDlg>(app);
    ASSERT_TRUE(frame->OnInitDialog());
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    CMainWnd* main = frame->GetMainWnd();
    ASSERT_TRUE(main && main->SearchList());
    for (const char* sn : {"SN0", "SN1", "SN2"})
        AddCamera((std::string("QX") + sn + "@p2p").c_str(), sn, "8986", true);
    ListCameras(main);

    ASSERT_TRUE(main->ClickControl("upload"));
    ASSERT_TRUE(TurnUntil([&] { return ReportRequests(*silent) == 1; }));
    QPointer<QDialog> progress = PartnerProgress(*main);
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_FALSE(Content(*main)->isEnabled());
    EXPECT_TRUE(frame->isEnabled());  // the close box belongs to the frame
    // The dialog stands over the frame, centred on it.
    ASSERT_TRUE(progress->windowHandle());
    EXPECT_EQ(progress->windowHandle()->transientParent(), frame->windowHandle());
    EXPECT_LE((progress->frameGeometry().center() - frame->frameGeometry().center()).manhattanLength(), 4);

    QElapsedTimer clock;
    clock.start();
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(frame->windowHandle());
    EXPECT_TRUE(TurnUntil([&] { return !frame->isVisible() && !progress && !main->PartnerBusy(); }, 5000))
        << "the close request did not reach the frame";
    QPointer<QWidget> host = main->GetHWND();
    frame.reset();
    EXPECT_TRUE(host.isNull());
    EXPECT_LT(clock.elapsed(), 5000);  // each request alone is bounded by 30 s
    EXPECT_EQ(ReportRequests(*silent), 1u);
    EXPECT_TRUE(recorder.Messages().isEmpty());
}

} // namespace

#include "demo/DemoWorld.h"

namespace {

// The demo's own partner service takes the demo account and keeps what it was sent.
TEST(DemoPartner, DemoAccountLogsInAndReportsThroughTheWindow)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    win::SetUserKeyFolder(home.filePath("keys").toStdString());
    const char* source = std::getenv("KESTREL_SOURCE_DIR");
    ASSERT_TRUE(source);
    DemoWorld world;
    const kestrel::Outcome prepared = world.Prepare(home.filePath("demo").toStdString(), source);
    ASSERT_TRUE(prepared.ok) << prepared.reason;
    const char* bin = std::getenv("KESTREL_BINARY_DIR");
    ASSERT_TRUE(bin);
    world.SetProgramFolder(std::string(bin) + "/bin");   // the demo runs partnersim from there
    testing::internal::CaptureStdout();
    const kestrel::Outcome started = StartDemoPartner(world);
    if (!started)
        testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started.ok) << started.reason;

    const std::string previous = CPaintManagerUI::GetResourcePath();
    CPaintManagerUI::SetResourcePath(world.HomeDir() + "skin/");
    CKestrelApp app;
    app.instancePath = world.HomeDir();
    {
        mfc::ScopedModalRecorder recorder;
        CMainWnd wnd(app);
        ASSERT_TRUE(wnd.Create(nullptr));
        wnd.GetPaintManager().FindControl("edit1")->SetText("demo");
        wnd.GetPaintManager().FindControl("edit2")->SetText("demo1234");
        wnd.ClickControl("login");
        WaitPartnerIdle(wnd);
        // A camera of the demo's kind, found through the window's camera session.
        camsim::FleetOptions options;
        options.count = 1;
        options.discoveryPort = 0;
        camsim::Fleet fleet(options, {WindowWorld::Camera("DEMO0001", "QXDEMO0001@p2p", "89860000000000000001")});
        ASSERT_EQ(fleet.Start(), "");
        ASSERT_EQ(ListFleet(wnd, fleet), "");
        const int row = wnd.Session().RowOfSerial("DEMO0001");
        ASSERT_EQ(row, 0);
        wnd.SearchList()->SetCheck(row, true);
        wnd.ClickControl("upload");
        WaitPartnerIdle(wnd);
        EXPECT_EQ(recorder.Messages(), QStringList{"提示: 登录成功"});
        EXPECT_EQ(wnd.SearchList()->GetItemText(row, 7), "提交成功");
    }
    world.Stop();   // what the service printed is passed on by the time it has stopped
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("report {"), std::string::npos) << out;
    CPaintManagerUI::SetResourcePath(previous);
    win::SetUserKeyFolder({});

    QFile log(QString::fromStdString(world.HomeDir() + "partner/reports.jsonl"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("\"sn\":\"DEMO0001\""));
}

} // namespace
