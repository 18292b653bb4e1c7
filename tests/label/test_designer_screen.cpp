// The label settings dialog on a 1280 x 720 screen: it fits, opens centred on its owner's
// window, keeps its canvas at 10 pixels per millimetre at its top left, and a label wider
// than the room scrolls. The screen is the offscreen platform's, sized by its configuration
// file, so this program makes its own application.
#include "label/designer/CTips.h"
#include "label/designer/CTipsConfigDlg.h"
#include "label/designer/LabelResources.h"
#include "mfc/Modal.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

class DesignerScreen : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new QTemporaryDir;
        const QString config = folder->filePath("screen.json");
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1280, "height": 720,
                     "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        file.close();
        platform = "offscreen:configfile=" + config.toStdString();
        static char name[] = "test_label_designer_screen";
        static char option[] = "-platform";
        argv[0] = name;
        argv[1] = option;
        argv[2] = platform.data();
        app = new QApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete app;
        delete folder;
    }

    // Opens the dialog for a layout, owned by a window at owner, and runs act while it is up.
    void Open(const QRect& owner, double labelWidth, const std::function<void(CTipsConfigDlg&)>& act)
    {
        QWidget window;
        window.setGeometry(owner);
        window.show();
        LabelConfig layout;
        layout.SetBuiltInDefault();
        layout.width = labelWidth;
        QTemporaryDir instance;
        QDir(instance.path()).mkpath("Data");
        CTipsConfigDlg dialog(layout, instance.path().toStdString() + "/", &window);
        QTimer::singleShot(0, &dialog, [&] {
            act(dialog);
            dialog.EndDialog(mfc::IDCANCEL);
        });
        dialog.DoModal();
    }

    static QRect CanvasPlace(const CTipsConfigDlg& d)
    {
        return QRect(d.m_pTips->mapTo(&d, QPoint(0, 0)), d.m_pTips->size());
    }

    static inline QTemporaryDir* folder = nullptr;
    static inline std::string platform;
    static inline int argc = 3;
    static inline char* argv[4] = {};
    static inline QApplication* app = nullptr;
    mfc::ScopedModalRecorder recorder;
};

}  // namespace

TEST_F(DesignerScreen, FitsCentredOnItsOwnerWithTheCanvasAtItsTopLeft)
{
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1280, 720));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* what;
        QRect owner;
        double labelWidth;
        bool centred;
        bool scrolls;
    };
    const Case cases[] = {
        {"a 40 mm label, owner in the middle", QRect(128, 40, 1024, 640), 40, true, false},
        {"a 60 mm label, owner in the middle", QRect(128, 40, 1024, 640), 60, true, false},
        {"a 70 mm label, owner at the left", QRect(0, 0, 800, 600), 70, false, false},
        {"a 90 mm label is wider than the room", QRect(128, 40, 1024, 640), 90, false, true},
    };
    for (const Case& c : cases) {
        Open(c.owner, c.labelWidth, [&](CTipsConfigDlg& d) {
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&d)) << c.what;
            ASSERT_NE(d.m_pTips, nullptr) << c.what;
            EXPECT_TRUE(screen.contains(d.frameGeometry())) << c.what;
            // Centred on the owner where the screen leaves room for that (to a pixel or two
            // of rounding on each axis).
            if (c.centred) {
                EXPECT_LE((d.geometry().center() - c.owner.center()).manhattanLength(), 4) << c.what;
            }

            // 10 pixels per millimetre at the dialog's top left.
            EXPECT_EQ(CanvasPlace(d), QRect(10, 30, int(c.labelWidth * 10), 300)) << c.what;
            auto* room = qobject_cast<QScrollArea*>(d.m_pTips->parentWidget()->parentWidget());
            ASSERT_NE(room, nullptr) << c.what;
            EXPECT_EQ(room->horizontalScrollBar()->isVisible(), c.scrolls) << c.what;
            EXPECT_EQ(room->horizontalScrollBar()->maximum() > 0, c.scrolls) << c.what;
            EXPECT_FALSE(room->verticalScrollBar()->isVisible()) << c.what;
            // The panel right beside the room: no empty middle.
            const QRect roomRect(room->mapTo(&d, QPoint(0, 0)), room->size());
            QWidget* group = d.GetDlgItem(IDC_LABEL_WIDTH);
            EXPECT_GT(group->x(), roomRect.right()) << c.what;
            if (!c.scrolls) {
                EXPECT_LE(d.GetDlgItem(IDC_SAVE)->geometry().right(), d.width()) << c.what;
            }
            // The room is as wide as the canvas, or as the hint line above it when that is wider.
            const int hint = d.GetDlgItem(IDC_TIPS_HINT)->geometry().right() + 1 - 10;
            if (!c.scrolls) {
                EXPECT_EQ(roomRect.width(), std::max(int(c.labelWidth * 10), hint)) << c.what;
            }
            if (c.scrolls) {
                // The far end of the label is reached by scrolling.
                room->horizontalScrollBar()->setValue(room->horizontalScrollBar()->maximum());
                EXPECT_EQ(d.m_pTips->mapTo(room->viewport(), QPoint(d.m_pTips->width(), 0)).x(),
                          room->viewport()->width()) << c.what;
            }
        });
    }
}

TEST_F(DesignerScreen, AWiderLabelWidensTheDialogWithinTheScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    Open(QRect(128, 40, 1024, 640), 40, [&](CTipsConfigDlg& d) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        const int narrow = d.width();
        auto* width = qobject_cast<QLineEdit*>(d.GetDlgItem(IDC_LABEL_WIDTH));
        width->selectAll();
        QTest::keyClicks(width, "85");
        EXPECT_EQ(d.m_pTips->width(), 850);
        EXPECT_GT(d.width(), narrow);
        EXPECT_TRUE(screen.contains(d.frameGeometry()));
        EXPECT_EQ(CanvasPlace(d).topLeft(), QPoint(10, 30));
    });
}
