// The frame: title, size, icon, the main window inside it, the keys, closing.
#include "app/CKestrelDlg.h"
#include "mainwnd/CMainWnd.h"
#include "mfc/Modal.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Counts the key presses that reach a widget.
struct KeySpy : QObject {
    std::vector<int> keys;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress)
            keys.push_back(static_cast<QKeyEvent*>(e)->key());
        return false;
    }
};

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* source = std::getenv("KESTREL_SOURCE_DIR");
        ASSERT_TRUE(source);
        CPaintManagerUI::SetInstance(home.path().toStdString());
        CPaintManagerUI::SetResourcePath(std::string(source) + "/skin/");
        app.instancePath = CPaintManagerUI::GetInstancePath();
    }
    QTemporaryDir home;
    CKestrelApp app;
    mfc::ScopedModalRecorder boxes;
};

TEST_F(FrameTest, OpensTitledFixedAndCentredWithTheMainWindowInside)
{
    CKestrelDlg frame(app);
    ASSERT_TRUE(frame.OnInitDialog());
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));

    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Marlow v20230109"));
    EXPECT_EQ(frame.frameGeometry().size(), QSize(1024, 768));
    EXPECT_EQ(frame.minimumSize(), frame.maximumSize());   // not resizable
    const Qt::WindowFlags flags = frame.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(frame.windowIcon().isNull());
    // Centred on the screen (the platform may nudge a window by a pixel or two).
    const QPoint screenCentre = frame.screen()->geometry().center();
    EXPECT_LE((frame.frameGeometry().center() - screenCentre).manhattanLength(), 4);

    CMainWnd* wnd = frame.GetMainWnd();
    ASSERT_TRUE(wnd);
    QWidget* host = wnd->GetHWND();
    EXPECT_EQ(host->parentWidget(), &frame);
    EXPECT_EQ(host->geometry(), frame.rect());   // fills the client area
    ASSERT_TRUE(wnd->searchList);
    EXPECT_EQ(wnd->searchList->GetColumnCount(), 8);
    EXPECT_TRUE(host->isVisible());
}

TEST_F(FrameTest, ReturnAndEscapeCloseNothingAndReachTheFocusedEdit)
{
    CKestrelDlg frame(app);
    frame.OnInitDialog();
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    frame.activateWindow();
    CMainWnd* wnd = frame.GetMainWnd();
    QWidget* edit = wnd->GetPaintManager().FindControl("edit1")->GetWidget();
    KeySpy spy;
    edit->installEventFilter(&spy);
    edit->setFocus();

    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Enter}) {
        QTest::keyClick(edit, key);
        QTest::keyClick(&frame, key);   // and on the frame itself
    }
    QTest::qWait(20);
    EXPECT_EQ(spy.keys, (std::vector<int>{Qt::Key_Return, Qt::Key_Escape, Qt::Key_Enter}));
    EXPECT_TRUE(frame.isVisible());
    EXPECT_EQ(frame.result(), 0);
    ASSERT_TRUE(frame.GetMainWnd());
    EXPECT_TRUE(frame.GetMainWnd()->settings);   // no close request reached the main window
    EXPECT_TRUE(boxes.Messages().isEmpty());

    // Typing still works in the edit.
    QTest::keyClicks(edit, "abc");
    EXPECT_EQ(wnd->GetPaintManager().FindControl("edit1")->GetText(), "abc");
}

TEST_F(FrameTest, ClosingEndsTheRunAndTheMainWindowGoesWithTheFrame)
{
    auto* frame = new CKestrelDlg(app);
    QTimer::singleShot(50, frame, [frame] { frame->close(); });
    const int result = frame->DoModal();   // returns once closed
    EXPECT_EQ(result, QDialog::Rejected);
    ASSERT_TRUE(frame->GetMainWnd());
    QPointer<QWidget> host = frame->GetMainWnd()->GetHWND();
    frame->GetMainWnd()->records.push_back(new DeviceRecord{});
    // A search still running when the frame goes ends with it.
    ASSERT_TRUE(frame->GetMainWnd()->ClickControl("searchbtn"));
    delete frame;
    EXPECT_TRUE(host.isNull());
}

}  // namespace
