// The frame: title, size, icon, the main window inside it, the keys, closing.
#include "app/CKestrelDlg.h"
#include "mainwnd/CMainWnd.h"
#include "mfc/Modal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "WindowWorld.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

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
    ASSERT_TRUE(wnd->SearchList());
    EXPECT_EQ(wnd->SearchList()->GetColumnCount(), 8);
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
    EXPECT_TRUE(frame.GetMainWnd()->Settings());   // no close request reached the main window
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
    // A camera listed through the window's session, and a search still running when the
    // frame goes: both end with it.
    camsim::FleetOptions options;
    options.count = 1;
    options.discoveryPort = 0;
    camsim::Fleet fleet(options, {WindowWorld::Camera("SN-FRAME", "QXFRAME@p2p", "89860000000000000031")});
    ASSERT_EQ(fleet.Start(), "");
    ASSERT_EQ(ListFleet(*frame->GetMainWnd(), fleet, 20000, /*keepSearching=*/true), "");
    ASSERT_TRUE(frame->GetMainWnd()->Searching());
    delete frame;
    EXPECT_TRUE(host.isNull());
}

// An unreadable layout file is kept aside at start-up; once the frame shows, the dealer is
// told once where it went. A missing file (the built-in layout is then written) and the
// file so written say nothing.
TEST_F(FrameTest, AnUnreadableLayoutFileIsNamedOnceAfterTheFrameShows)
{
    struct {
        const char* layout;   // nullptr: no file
        bool told;
    } cases[] = {{"not a layout", true}, {"", true}, {nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout ? c.layout : "(none)");
        QTemporaryDir instance;
        QDir(instance.path()).mkpath("Data");
        const QString layoutPath = instance.filePath("Data/QxTipsConfig.xml");
        if (c.layout)
            std::ofstream(layoutPath.toStdString()) << c.layout;
        app.instancePath = instance.path().toStdString() + "/";
        boxes.Clear();

        CKestrelDlg frame(app);
        ASSERT_TRUE(frame.OnInitDialog());
        EXPECT_TRUE(boxes.Messages().isEmpty()) << "nothing before the frame appears";
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        QTest::qWait(50);
        frame.hide();
        frame.show();   // shown again: still one notice
        QTest::qWait(50);

        if (!c.told) {
            EXPECT_TRUE(boxes.Messages().isEmpty()) << boxes.Messages().join('\n').toStdString();
            ASSERT_TRUE(QFile::exists(layoutPath));
            CKestrelDlg again(app);
            again.OnInitDialog();
            again.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
            QTest::qWait(50);
            EXPECT_TRUE(boxes.Messages().isEmpty()) << boxes.Messages().join('\n').toStdString();
            continue;
        }
        ASSERT_EQ(boxes.Messages().size(), 1);
        const QStringList kept = QDir(instance.filePath("Data")).entryList({"QxTipsConfig.xml.unreadable-*"});
        ASSERT_EQ(kept.size(), 1);
        EXPECT_TRUE(boxes.Messages()[0].contains(instance.filePath("Data/" + kept[0])))
            << boxes.Messages()[0].toStdString();
        QFile aside(instance.filePath("Data/" + kept[0]));
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), QByteArray(c.layout)) << "the dealer's file is kept as it was";
    }
}

}  // namespace
