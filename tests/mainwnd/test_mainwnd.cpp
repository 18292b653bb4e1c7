// The main window's set-up, its command dispatcher and its life, through the real window.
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

    // A camera row and its record, as discovery makes them.
    DeviceRecord* AddCamera(const char* serial, bool nvr = false)
    {
        const int row = wnd->searchList->GetRowCount();
        wnd->searchList->InsertItem(row, 24);
        auto* record = new DeviceRecord{};
        std::strcpy(record->entry.serialNo, serial);
        std::strcpy(record->entry.p2pId, "QX0000000001");
        record->row = row;
        record->isNvr = nvr ? 1 : 0;
        wnd->records.push_back(record);
        wnd->searchList->SetItemText(row, 3, serial, 0xFFDCDCDC);
        return record;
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
    ASSERT_TRUE(wnd->searchList);
    EXPECT_EQ(wnd->searchList, Find<CListExUI>("searchList"));

    struct {
        const char* heading;
        int width;
    } expected[] = {{"IP地址", 110}, {"设备类型", 50}, {"设备型号", 100}, {"设备序列号", 120},
                    {"p2pID", 220},  {"Sim Iccid", 250}, {"在线状态", 60}, {"消息", 120}};
    ASSERT_EQ(wnd->searchList->GetColumnCount(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(wnd->searchList->GetColumnHeading(i), expected[i].heading) << i;
        EXPECT_EQ(wnd->searchList->GetColumnWidth(i), expected[i].width) << i;
        EXPECT_EQ(wnd->searchList->GetColumnFormat(i), DT_CENTER) << i;
    }
    EXPECT_EQ(wnd->searchList->GetHeader()->GetBkColor(), 0xFF6A6E72u);
    EXPECT_EQ(wnd->searchList->GetRowCount(), 0);

    ASSERT_TRUE(wnd->settings);
    EXPECT_EQ(wnd->settings->GetPath(), instance + "config.ini");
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

// One row of the dispatcher's table: a situation, a notification, the boxes it must show.
struct DispatchCase {
    const char* what;
    const char* type;      // "click" or "itemactivate"
    const char* sender;    // control name for "click"
    const char* user;
    const char* pass;
    const char* token;
    const char* firmware;  // editPath text
    std::vector<int> ticked;
    int current;           // highlighted row, -1 for none
    std::vector<std::string> boxes;       // exactly these, in order ...
    bool onlyRefusalsMatter;              // ... or: none of the refusal texts at all
};

const char* const kRefusals[] = {"请输入账号密码!", "请先登录系统!", "请选择一个需要上传的设备!", "请选择一个需要上传的固件!",
                                 "请选择一个设备!", "NVR设备不能播放"};

// A command that runs a modal dialog returns once the dialog is closed: close the next one.
void CloseModalDialogWhenItComes()
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            dialog->close();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

TEST_F(MainWndTest, DispatcherChecksAndMessages)
{
    const DispatchCase cases[] = {
        {"login, both empty", "click", "login", "", "", "", "", {}, -1, {"提示: 请输入账号密码!"}, false},
        {"login, no password", "click", "login", "dealer", "", "", "", {}, -1, {"提示: 请输入账号密码!"}, false},
        {"login, no name", "click", "login", "", "pw", "", "", {}, -1, {"提示: 请输入账号密码!"}, false},
        {"login passes its checks", "click", "login", "dealer", "pw", "", "", {}, -1, {}, true},
        {"upload before login", "click", "upload", "", "", "", "", {0, 1}, -1, {"提示: 请先登录系统!"}, false},
        {"upload, nothing ticked", "click", "upload", "", "", "tok", "", {}, 0, {"提示: 请选择一个需要上传的设备!"}, false},
        {"upload passes its checks", "click", "upload", "", "", "tok", "", {1}, -1, {}, true},
        {"firmware, no file", "click", "uploadFirewareBtn", "", "", "", "", {0}, -1, {"提示: 请选择一个需要上传的固件!"}, false},
        {"firmware, nothing ticked", "click", "uploadFirewareBtn", "", "", "", "/tmp/fw.bin", {}, 1,
         {"提示: 请选择一个需要上传的设备!"}, false},
        {"firmware passes its checks", "click", "uploadFirewareBtn", "", "", "", "/tmp/fw.bin", {0}, -1, {}, false},
        {"print, ticked rows but none highlighted", "click", "printLabelBtn", "", "", "", "", {0, 1}, -1,
         {"提示: 请选择一个设备!"}, false},
        {"print, highlighted row without a record", "click", "printLabelBtn", "", "", "", "", {}, 3, {}, false},
        {"print passes its checks", "click", "printLabelBtn", "", "", "", "", {}, 1, {}, true},
        {"activate an NVR", "itemactivate", "", "", "", "", "", {}, 2, {"提示: NVR设备不能播放"}, false},
        {"activate nothing highlighted", "itemactivate", "", "", "", "", "", {}, -1, {}, false},
        {"activate a row without a record", "itemactivate", "", "", "", "", "", {}, 3, {}, false},
        {"activate a camera", "itemactivate", "", "", "", "", "", {}, 0, {}, true},
        {"firmware browse", "click", "previewBtn", "", "", "", "", {}, -1, {}, true},
        {"label settings", "click", "labelCfgBtn", "", "", "", "", {}, -1, {}, true},
        {"a name not in the table", "click", "Login", "", "", "", "", {0}, 0, {}, false},
        {"another notification type", "itemclick", "upload", "", "", "", "", {}, 0, {}, false},
    };
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        AddCamera("SN-A");
        AddCamera("SN-B");
        AddCamera("SN-NVR", true);
        wnd->searchList->InsertItem(3, 24);   // a row whose record is gone
        Find<CEditUI>("edit1")->SetText(c.user);
        Find<CEditUI>("edit2")->SetText(c.pass);
        Find<CEditUI>("editPath")->SetText(c.firmware);
        app.accessToken = c.token;
        for (int row : c.ticked)
            wnd->searchList->SetCheck(row, true);
        wnd->searchList->SelectItem(c.current);
        boxes.Clear();

        if (std::string(c.sender) == "labelCfgBtn")
            CloseModalDialogWhenItComes();
        if (std::string(c.type) == "click") {
            ASSERT_TRUE(wnd->ClickControl(c.sender) || std::string(c.sender) == "Login");
        }
        if (std::string(c.sender) == "Login" || std::string(c.type) == "itemclick")
            wnd->GetPaintManager().SendNotify(Find<CControlUI>("searchList"), c.type);
        else if (std::string(c.type) == "itemactivate")
            wnd->GetPaintManager().SendNotify(wnd->searchList, "itemactivate");

        QStringList got = boxes.Messages();
        if (c.onlyRefusalsMatter) {
            for (const char* refusal : kRefusals)
                for (const QString& box : got)
                    EXPECT_FALSE(box.endsWith(QString::fromUtf8(refusal))) << box.toStdString();
        } else {
            std::vector<std::string> texts;
            for (const QString& box : got)
                texts.push_back(box.toStdString());
            EXPECT_EQ(texts, c.boxes);
        }
        // The dispatcher changes nothing before its checks pass.
        EXPECT_EQ(wnd->records.size(), 3u);
        EXPECT_EQ(wnd->searchList->GetRowCount(), 4);
        delete wnd->GetHWND();
        wnd = nullptr;
        app.accessToken.clear();
    }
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
    EXPECT_EQ(wnd->searchList, nullptr);
    EXPECT_TRUE(wnd->settings);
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
    EXPECT_EQ(wnd->searchList, nullptr);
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
    EXPECT_EQ(wnd->settings, nullptr);
}

TEST_F(MainWndTest, DestroyingTheWindowFreesRecordsAndTheObject)
{
    Open();
    for (int i = 0; i < 50; ++i)
        AddCamera(("SN-" + std::to_string(i)).c_str());
    QPointer<QTableView> view = wnd->searchList->GetView();
    QPointer<QWidget> host = wnd->GetHWND();
    delete host.data();   // LeakSanitizer checks that every record went
    wnd = nullptr;
    EXPECT_TRUE(host.isNull());
    EXPECT_TRUE(view.isNull());
}

}  // namespace
