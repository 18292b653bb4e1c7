// The main window's set-up, its command dispatcher and its life, through the real window.
#include "QrDecode.h"
#include "WindowWorld.h"

#include "camera/FirmwareUpgrade.h"
#include "label/LabelRenderer.h"
#include "mainwnd/CMainWnd.h"
#include "settings/SettingsFile.h"
#include "mfc/Modal.h"

#include <QFile>
#include <QHeaderView>
#include <QTableView>
#include <QTemporaryDir>
#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

const char* kBareSkin = R"(<?xml version="1.0" encoding="UTF-8"?>
<Window><VerticalLayout><Label name="note" text="nothing here"/></VerticalLayout></Window>)";

// An instance folder with the program's skins (or a given MainWnd.xml) and a config.ini.
class MainWndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        instance = home.path().toStdString() + "/";
        QDir().mkpath(home.filePath("skin"));
        const char* source = std::getenv("KESTREL_SOURCE_DIR");
        ASSERT_TRUE(source) << "KESTREL_SOURCE_DIR is not set";
        sourceSkin = std::string(source) + "/skin/";
        CPaintManagerUI::SetInstance(instance);
        CPaintManagerUI::SetResourcePath(sourceSkin);
        app.instancePath = instance;
        // A print command that passes its checks must never reach a real printer.
        previousPrinter = label::SetPrintDeviceFactory([] { return std::shared_ptr<QPaintDevice>(); });
    }

    void TearDown() override
    {
        if (wnd && wnd->GetHWND())
            delete wnd->GetHWND();   // the window takes its object with it
        label::SetPrintDeviceFactory(previousPrinter);
    }

    void WriteConfig(const std::string& text)
    {
        std::ofstream(instance + "config.ini") << text;
    }

    void UseSkin(const std::string& mainWndXml)
    {
        std::ofstream(instance + "skin/MainWnd.xml") << mainWndXml;
        CPaintManagerUI::SetResourcePath(instance + "skin/");
    }

    void Open()
    {
        wnd = new CMainWnd(app);
        ASSERT_TRUE(wnd->Create(nullptr, "", UI_WNDSTYLE_FRAME));
    }

    template <class T>
    T* Find(const char* name)
    {
        return wnd->GetPaintManager().FindControl<T>(name);
    }

    // Sends "click" from a control of this name, whether or not the skin has one.
    void ClickAs(const std::string& name)
    {
        CButtonUI stray;
        stray.SetName(name);
        wnd->GetPaintManager().SendNotify(&stray, "click");
    }

    label::PrintDeviceFactory previousPrinter;
    QTemporaryDir home;
    std::string instance;
    std::string sourceSkin;
    CKestrelApp app;
    CMainWnd* wnd = nullptr;
    mfc::ScopedModalRecorder boxes;
};

TEST_F(MainWndTest, SetUpBuildsTheListAndShowsTheStoredAccount)
{
    WriteConfig("[Other]\nuser=wrong\n[Config]\nuser=dealer01\npass=clear-secret\n");
    Open();
    EXPECT_TRUE(wnd->GetSkinError().empty()) << wnd->GetSkinError();
    ASSERT_TRUE(wnd->SearchList());
    EXPECT_EQ(wnd->SearchList(), Find<CListExUI>("searchList"));

    struct {
        const char* heading;
        int width;
    } expected[] = {{"IP地址", 110}, {"设备类型", 50}, {"设备型号", 100}, {"设备序列号", 120},
                    {"p2pID", 220},  {"Sim Iccid", 250}, {"在线状态", 60}, {"消息", 120}};
    ASSERT_EQ(wnd->SearchList()->GetColumnCount(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(wnd->SearchList()->GetColumnHeading(i), expected[i].heading) << i;
        EXPECT_EQ(wnd->SearchList()->GetColumnWidth(i), expected[i].width) << i;
        EXPECT_EQ(wnd->SearchList()->GetColumnFormat(i), DT_CENTER) << i;
    }
    EXPECT_EQ(wnd->SearchList()->GetHeader()->GetBkColor(), 0xFF6A6E72u);
    EXPECT_EQ(wnd->SearchList()->GetRowCount(), 0);

    ASSERT_TRUE(wnd->Settings());
    EXPECT_EQ(wnd->Settings()->GetPath(), instance + "config.ini");
    EXPECT_EQ(Find<CEditUI>("edit1")->GetText(), "dealer01");
    EXPECT_EQ(Find<CEditUI>("edit2")->GetText(), "clear-secret");
    EXPECT_TRUE(Find<CEditUI>("edit2")->IsPasswordMode());
    EXPECT_EQ(Find<CButtonUI>("searchbtn")->GetText(), "开始搜索");
    EXPECT_TRUE(boxes.Messages().isEmpty());
}

TEST_F(MainWndTest, WithoutSettingsTheAccountEditsStartEmpty)
{
    Open();
    EXPECT_EQ(Find<CEditUI>("edit1")->GetText(), "");
    EXPECT_EQ(Find<CEditUI>("edit2")->GetText(), "");
}

TEST_F(MainWndTest, EverySkinControlTheCommandsNameIsThere)
{
    Open();
    for (const char* name : {"searchbtn", "login", "upload", "previewBtn", "uploadFirewareBtn", "printLabelBtn",
                             "labelCfgBtn", "export", "historyBtn"})
        EXPECT_TRUE(Find<CButtonUI>(name)) << name;
    for (const char* name : {"edit1", "edit2", "editPath"})
        EXPECT_TRUE(Find<CEditUI>(name)) << name;
}

// A command that runs a modal dialog returns once the dialog is closed: close the next one.
// `seen` (when given) is set once it came.
void CloseModalDialogWhenItComes(bool* seen = nullptr)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, seen] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            if (seen)
                *seen = true;
            dialog->close();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

// What shows that a command ran, beyond the boxes it showed.
enum class Ran {
    Nothing,         // checks only: the command stops at them (or there is none)
    PartnerRequest,  // a partner login or upload pass started
    Upgrade,         // the firmware upload started on the ticked camera
    Print,           // the highlighted camera's label went to the print device
    Preview,         // the preview plays the highlighted camera
    FileDialog,      // the firmware file dialog asked, and its answer is in the path edit
    LabelDialog,     // the label settings dialog showed
};

// One row of the dispatcher's table: a situation, a notification, the boxes it must show and
// what shows the command ran. Rows are named by the camera's serial number ("gone": a list
// row whose camera is gone).
struct DispatchCase {
    const char* what;
    const char* type;      // "click" or "itemactivate"
    const char* sender;    // control name for "click"
    const char* user;
    const char* pass;
    const char* token;
    bool firmware;         // editPath names a firmware file
    std::vector<std::string> ticked;
    std::string current;   // highlighted row, "" for none
    std::vector<std::string> boxes;   // exactly these, in order
    Ran ran;
};

const char kCloudA[] = "QX00000000AA@p2p";
const char kCloudB[] = "QX00000000BB@p2p";

// Every command through the dispatcher, against cameras that the window's session found and
// logged into on loopback. A command that passes its checks leaves its mark; one that stops
// at a check shows its box and changes nothing.
TEST(MainWndDispatch, ChecksMessagesAndTheCommandsThatRun)
{
    WindowWorld w;
    ASSERT_EQ(w.StartCameras({WindowWorld::Camera("SN-A", kCloudA, "89860000000000000011"),
                              WindowWorld::Camera("SN-B", kCloudB, "89860000000000000022"),
                              WindowWorld::Camera("SN-NVR", "QX00000000CC@p2p", "", true)}),
              "");
    const std::string firmwarePath = w.Home() + "/fw.bin";
    std::ofstream(firmwarePath, std::ios::binary) << std::string(4096, '\x5a');
    const std::string chosenFile = w.Home() + "/chosen.bin";
    label::InstallLabelFontSubstitution();
    w.App().labelConfig.SetBuiltInDefault();

    // The print device of a print that passes its checks: an image, never a printer.
    std::shared_ptr<QImage> page;
    int printJobs = 0;
    const label::PrintDeviceFactory previous = label::SetPrintDeviceFactory([&]() -> std::shared_ptr<QPaintDevice> {
        ++printJobs;
        page = std::make_shared<QImage>(800, 400, QImage::Format_RGB32);
        page->setDotsPerMeterX(qRound(203 / 0.0254));
        page->setDotsPerMeterY(qRound(203 / 0.0254));
        page->fill(Qt::white);
        return page;
    });

    const DispatchCase cases[] = {
        {"login, both empty", "click", "login", "", "", "", false, {}, "", {"提示: 请输入账号密码!"}, Ran::Nothing},
        {"login, no password", "click", "login", "dealer", "", "", false, {}, "", {"提示: 请输入账号密码!"}, Ran::Nothing},
        {"login, no name", "click", "login", "", "pw", "", false, {}, "", {"提示: 请输入账号密码!"}, Ran::Nothing},
        {"login passes its checks", "click", "login", "dealer", "pw", "", false, {}, "", {}, Ran::PartnerRequest},
        {"upload before login", "click", "upload", "", "", "", false, {"SN-A", "SN-B"}, "", {"提示: 请先登录系统!"},
         Ran::Nothing},
        {"upload, nothing ticked", "click", "upload", "", "", "tok", false, {}, "SN-A",
         {"提示: 请选择一个需要上传的设备!"}, Ran::Nothing},
        {"upload passes its checks", "click", "upload", "", "", "tok", false, {"SN-B"}, "", {}, Ran::PartnerRequest},
        {"firmware, no file", "click", "uploadFirewareBtn", "", "", "", false, {"SN-A"}, "",
         {"提示: 请选择一个需要上传的固件!"}, Ran::Nothing},
        {"firmware, nothing ticked", "click", "uploadFirewareBtn", "", "", "", true, {}, "SN-B",
         {"提示: 请选择一个需要上传的设备!"}, Ran::Nothing},
        {"firmware passes its checks", "click", "uploadFirewareBtn", "", "", "", true, {"SN-A"}, "", {}, Ran::Upgrade},
        {"print, ticked rows but none highlighted", "click", "printLabelBtn", "", "", "", false, {"SN-A", "SN-B"}, "",
         {"提示: 请选择一个设备!"}, Ran::Nothing},
        {"print, highlighted row without a camera", "click", "printLabelBtn", "", "", "", false, {}, "gone", {},
         Ran::Nothing},
        {"print passes its checks", "click", "printLabelBtn", "", "", "", false, {}, "SN-B", {}, Ran::Print},
        {"activate an NVR", "itemactivate", "", "", "", "", false, {}, "SN-NVR", {"提示: NVR设备不能播放"}, Ran::Nothing},
        {"activate nothing highlighted", "itemactivate", "", "", "", "", false, {}, "", {}, Ran::Nothing},
        {"activate a row without a camera", "itemactivate", "", "", "", "", false, {}, "gone", {}, Ran::Nothing},
        {"activate a camera", "itemactivate", "", "", "", "", false, {}, "SN-A", {}, Ran::Preview},
        {"firmware browse", "click", "previewBtn", "", "", "", false, {}, "", {}, Ran::FileDialog},
        {"label settings", "click", "labelCfgBtn", "", "", "", false, {}, "", {}, Ran::LabelDialog},
        {"a name not in the table", "click", "Login", "", "", "", false, {"SN-A"}, "SN-A", {}, Ran::Nothing},
        {"another notification type", "itemclick", "upload", "", "", "", false, {}, "SN-A", {}, Ran::Nothing},
    };
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(w.OpenWindow(), "");
        ASSERT_EQ(w.ListCameras(), "");
        CMainWnd& wnd = w.Wnd();
        CListExUI& list = *wnd.SearchList();
        const int gone = list.InsertItem(3, 24);   // a row whose camera is gone
        auto rowOf = [&](const std::string& name) {
            if (name.empty())
                return -1;
            return name == "gone" ? gone : wnd.Session().RowOfSerial(name);
        };
        auto find = [&](const char* name) { return wnd.GetPaintManager().FindControl<CEditUI>(name); };
        find("edit1")->SetText(c.user);
        find("edit2")->SetText(c.pass);
        find("editPath")->SetText(c.firmware ? firmwarePath : std::string());
        w.App().accessToken = c.token;
        for (const std::string& name : c.ticked)
            list.SetCheck(rowOf(name), true);
        list.SelectItem(rowOf(c.current));
        std::vector<std::string> messagesBefore;
        for (int row = 0; row < list.GetRowCount(); ++row)
            messagesBefore.push_back(list.GetItemText(row, 7));
        mfc::ScopedModalRecorder boxes;
        boxes.QueueFile(QString::fromStdString(chosenFile));
        printJobs = 0;
        page.reset();

        bool labelDialog = false;
        if (std::string(c.sender) == "labelCfgBtn")
            CloseModalDialogWhenItComes(&labelDialog);
        if (std::string(c.type) == "click") {
            ASSERT_TRUE(wnd.ClickControl(c.sender) || std::string(c.sender) == "Login");
        }
        if (std::string(c.sender) == "Login" || std::string(c.type) == "itemclick")
            wnd.GetPaintManager().SendNotify(wnd.GetPaintManager().FindControl<CControlUI>("searchList"), c.type);
        else if (std::string(c.type) == "itemactivate")
            wnd.GetPaintManager().SendNotify(&list, "itemactivate");

        std::vector<std::string> texts;
        for (const QString& box : boxes.Messages())
            texts.push_back(box.toStdString());
        EXPECT_EQ(texts, c.boxes);

        // The mark each command leaves, and no other command's.
        EXPECT_EQ(wnd.PartnerBusy(), c.ran == Ran::PartnerRequest);
        const int upgraded = rowOf("SN-A");
        if (c.ran == Ran::Upgrade) {
            EXPECT_EQ(list.GetItemText(upgraded, 7), kTextUpgradeStarted);
        }
        EXPECT_EQ(printJobs, c.ran == Ran::Print ? 1 : 0);
        if (c.ran == Ran::Print) {
            // The highlighted camera's label, with its own cloud id.
            ASSERT_TRUE(page);
            EXPECT_EQ(DecodeQr(*page), std::vector<std::string>{kCloudB});
        }
        const std::shared_ptr<DeviceRecord> playing = wnd.Session().Playing();
        EXPECT_EQ(playing != nullptr, c.ran == Ran::Preview);
        if (playing) {
            EXPECT_STREQ(playing->entry.serialNo, "SN-A");
        }
        EXPECT_EQ(boxes.FileRequests().size(), c.ran == Ran::FileDialog ? 1u : 0u);
        if (c.ran == Ran::FileDialog) {
            EXPECT_EQ(find("editPath")->GetText(), chosenFile);
        }
        EXPECT_EQ(labelDialog, c.ran == Ran::LabelDialog);

        // The rows stay as they were; only an upload that started writes a message.
        EXPECT_EQ(wnd.Session().Rows().size(), 3u);
        EXPECT_EQ(list.GetRowCount(), 4);
        for (int row = 0; row < list.GetRowCount(); ++row) {
            if (!(c.ran == Ran::Upgrade && row == upgraded)) {
                EXPECT_EQ(list.GetItemText(row, 7), messagesBefore[size_t(row)]) << row;
            }
        }
        wnd.StopPartnerWork();
        w.CloseWindow();
        w.App().accessToken.clear();
    }
    label::SetPrintDeviceFactory(previous);
}

TEST_F(MainWndTest, ARealClickReachesTheDispatcher)
{
    Open();
    wnd->ShowWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wnd->GetHWND()));
    QTest::mouseClick(Find<CButtonUI>("upload")->GetWidget(), Qt::LeftButton);
    EXPECT_EQ(boxes.Messages(), QStringList{QStringLiteral("提示: 请先登录系统!")});
    EXPECT_EQ(boxes.Boxes().front().owner, wnd->GetHWND());
}

TEST_F(MainWndTest, ASkinWithoutControlsKeepsEveryCommandQuiet)
{
    UseSkin(kBareSkin);
    Open();
    EXPECT_EQ(wnd->SearchList(), nullptr);
    EXPECT_TRUE(wnd->Settings());
    EXPECT_FALSE(wnd->ClickControl("upload"));
    EXPECT_FALSE(wnd->ActivateItem(0));

    for (const char* token : {"", "tok"}) {
        app.accessToken = token;
        for (const char* name : {"searchbtn", "login", "upload", "previewBtn", "uploadFirewareBtn", "printLabelBtn",
                                 "labelCfgBtn", "export", "note"}) {
            SCOPED_TRACE(std::string(name) + " token=" + token);
            boxes.Clear();
            if (std::string(name) == "labelCfgBtn")
                CloseModalDialogWhenItComes();
            ClickAs(name);
            // Only the login check of the upload needs no control; the export works on the
            // records (none here) and always ends with its count.
            if (std::string(name) == "upload" && std::string(token).empty())
                EXPECT_EQ(boxes.Messages(), QStringList{QStringLiteral("提示: 请先登录系统!")});
            else if (std::string(name) == "export")
                EXPECT_EQ(boxes.Messages(), QStringList{QStringLiteral("提示: 导出完成,导出数量=0")});
            else
                EXPECT_TRUE(boxes.Messages().isEmpty()) << boxes.Messages().join('|').toStdString();
        }
        wnd->GetPaintManager().SendNotify(nullptr, "itemactivate");
        wnd->GetPaintManager().SendNotify(nullptr, "click");
    }
}

TEST_F(MainWndTest, ASkinWhoseListIsOfAnotherKindCountsAsWithoutList)
{
    UseSkin(R"(<Window><VerticalLayout><Button name="searchList"/><Edit name="edit1"/><Label name="edit2"/></VerticalLayout></Window>)");
    WriteConfig("[Config]\nuser=dealer01\npass=pw\n");
    Open();
    EXPECT_EQ(wnd->SearchList(), nullptr);
    // edit2 is not an edit: the stored account is not shown at all.
    EXPECT_EQ(Find<CEditUI>("edit1")->GetText(), "");
}

TEST_F(MainWndTest, CloseReleasesTheSettingsAndKeepsTheWindow)
{
    Open();
    QPointer<QWidget> host = wnd->GetHWND();
    wnd->Close(1);
    QTest::qWait(20);
    ASSERT_TRUE(host);
    EXPECT_EQ(wnd->Settings(), nullptr);
}

TEST(MainWndLife, DestroyingTheWindowFreesRecordsAndTheObject)
{
    WindowWorld w;
    camsim::FleetOptions fleet;
    fleet.count = 12;
    ASSERT_EQ(w.StartFleet(fleet), "");
    ASSERT_EQ(w.OpenWindow(), "");
    ASSERT_EQ(w.ListCameras(), "");
    ASSERT_EQ(w.Rows(), 12);
    QPointer<QTableView> view = w.Wnd().SearchList()->GetView();
    QPointer<QWidget> host = w.Wnd().GetHWND();
    w.CloseWindow();   // LeakSanitizer checks that every record went
    EXPECT_TRUE(host.isNull());
    EXPECT_TRUE(view.isNull());
}

}  // namespace
