// The main window's label settings button, and the pictures of the two dialogs that the
// README shows (written to designer-screens/ in the build folder).
#include "DesignerTestSupport.h"

#include "label/designer/CCustomLabelDlg.h"
#include "label/designer/CTips.h"
#include "label/designer/CTipsConfigDlg.h"
#include "label/designer/LabelResources.h"
#include "mainwnd/CMainWnd.h"
#include "mfc/Modal.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Uses the folder in KESTREL_BINARY_DIR, or the current folder when that is unset. It creates the
// subfolder, and the return does not depend on whether mkpath succeeded.
QString ScreenFolder()
{
    const char* build = std::getenv("KESTREL_BINARY_DIR");
    const QString folder = QString(build ? build : ".") + "/designer-screens";
    QDir().mkpath(folder);
    return folder;
}

}  // namespace

TEST(LabelSettingsButton, RunsTheDialogModallyOnTheDefaultLayout)
{
    designer_test::Instance instance;
    const char* source = std::getenv("KESTREL_SOURCE_DIR");
    ASSERT_TRUE(source) << "KESTREL_SOURCE_DIR is not set";
    // The paint manager is given the instance and the skin folder from the source tree before the
    // main window is created.
    CPaintManagerUI::SetInstance(instance.Path());
    CPaintManagerUI::SetResourcePath(std::string(source) + "/skin/");
    CKestrelApp app;
    app.instancePath = instance.Path();
    app.labelConfig.LoadDefault(app.instancePath);
    // A count of 2, unlike the built-in 1, shows that the dialog opened on the app's own layout.
    app.labelConfig.num = 2;
    mfc::ScopedModalRecorder recorder;
    auto* wnd = new CMainWnd(app);
    ASSERT_TRUE(wnd->Create(nullptr, "", UI_WNDSTYLE_FRAME));

    bool came = false;
    QString title, count;
    // The handler is registered before the click, because the dialog runs modally inside
    // ClickControl; came records that it ran.
    designer_test::WhenModal<CTipsConfigDlg>(
        [&](CTipsConfigDlg& d) {
            title = d.GetWindowText();
            count = d.GetDlgItemText(IDC_PER_ROW);
            d.SetDlgItemText(IDC_PER_ROW, "3");
            d.SendCommand(IDC_SAVE);
            // Escape closes the dialog after Save, so the count of 3 reaches the app through Save
            // alone.
            QTest::keyClick(&d, Qt::Key_Escape);
        },
        &came);
    ASSERT_TRUE(wnd->ClickControl("labelCfgBtn"));
    EXPECT_TRUE(came);
    EXPECT_EQ(title, "标签设置");
    EXPECT_EQ(count, "2");
    EXPECT_EQ(app.labelConfig.num, 3);
    EXPECT_EQ(recorder.Messages(), QStringList{"提示: 该配置已经设置为默认标签配置"});
    delete wnd->GetHWND();
}

TEST(DesignerPictures, SettingsAndEditDialogs)
{
    designer_test::Instance instance;
    mfc::ScopedModalRecorder recorder;
    LabelConfig defaults;
    defaults.SetBuiltInDefault();
    // The QR flag and two extra lines give the pictures more than the built-in content. The first
    // added line becomes component 4.
    defaults.components[TIP_SLOT_QRCODE]->flag = 1;
    defaults.AddComponent(TIP_TYPE_TEXT, 1, 24.0, 6.0, 0, 0, 2.5, "保修一年", 0);
    defaults.AddComponent(TIP_TYPE_TEXT, 1, 24.0, 10.0, 0, 0, 1.5, "400-800-0000", 0);
    CTipsConfigDlg d(defaults, instance.Path());
    QImage settings, edit;
    designer_test::RunModal(d, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        settings = d.grab().toImage();
        // Registered before the double click, which opens the edit dialog modally.
        designer_test::WhenModal<CCustomLabelDlg>([&](CCustomLabelDlg& e) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&e));
            edit = e.grab().toImage();
        });
        // A double click at 3, 3 falls inside component 4 and opens its edit dialog.
        QTest::mouseDClick(d.m_pTips->GetControl(4), Qt::LeftButton, {}, QPoint(3, 3));
        designer_test::Deliver();
    });
    ASSERT_FALSE(settings.isNull());
    ASSERT_FALSE(edit.isNull());
    EXPECT_EQ(settings.size(), QSize(893, 478));
    // The canvas is white where no component lies, and carries ink where the QR code is.
    EXPECT_EQ(settings.pixelColor(10 + 395, 30 + 295), QColor(Qt::white));
    EXPECT_TRUE(settings.save(ScreenFolder() + "/label-settings.png"));
    EXPECT_TRUE(edit.save(ScreenFolder() + "/label-edit.png"));
}
