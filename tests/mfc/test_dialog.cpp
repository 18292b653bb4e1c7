/*
 * Drives the mfc dialog layer through modal runs of one sample dialog. SampleTemplate lays out the
 * controls in dialog units. SampleDialog logs every command id before passing it on, and it can
 * swallow Cancel. RunModal schedules each test's actions from OnInitDialog, so they run inside
 * DoModal's event loop. Each action must end the dialog with EndDialog, a button, a key or a
 * close, or DoModal does not return. The tests cover unit conversion, the result of each way of
 * ending, control texts, checks and styles, up-down steps, child dialogs, the custom drawing area,
 * posted messages and popup menus.
 */
#include "mfc/Dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using mfc::ControlKind;

// A small dialog in the shape of the program's own: edits, a default OK button, Cancel.
mfc::DialogTemplate SampleTemplate()
{
    // The template holds a caption, a width and height in dialog units, and controls given as id,
    // kind, text, x, y, width, height and optional style flags; a drop list's text names its items
    // one per line.
    return {"自定义添加组件",
            309,
            170,
            {
                {1, ControlKind::Button, "确定", 64, 149, 50, 14, mfc::StyleDefault},
                {2, ControlKind::Button, "取消", 177, 149, 50, 14},
                {mfc::IDC_STATIC, ControlKind::Static, "文本:", 31, 51, 23, 9},
                {1013, ControlKind::Edit, "", 60, 47, 195, 18},
                {1051, ControlKind::Edit, "1", 841, 60, 26, 14, mfc::StyleReadOnly | mfc::StyleDigits},
                {1050, ControlKind::UpDown, "", 867, 60, 11, 14, mfc::StyleArrowKeys},
                {1014, ControlKind::Edit, "", 60, 77, 36, 18, mfc::StyleDigits | mfc::StyleCentered},
                {1001, ControlKind::Static, "提示", 7, 7, 326, 8},
                {1002, ControlKind::CheckBox, "", 666, 108, 9, 10},
                {1010, ControlKind::DropList, "文本\n二维码\n日期", 706, 196, 48, 30, mfc::StyleSorted},
                {1058, ControlKind::Button, "打印机设置", 15, 272, 50, 14, mfc::StyleHidden},
                {1101, ControlKind::Radio, "A", 0, 0, 20, 10},
                {1102, ControlKind::Radio, "B", 0, 10, 20, 10},
                {1103, ControlKind::Radio, "C", 0, 20, 20, 10, mfc::StyleGroup},
                {1104, ControlKind::GroupBox, "二维码设置", 659, 90, 246, 37},
                {1105, ControlKind::Custom, "", 10, 10, 100, 50},
            }};
}

// Records what reaches OnCommand so each test can compare the order of commands, and can refuse
// Cancel to show that a swallowed command keeps the dialog open.
class SampleDialog : public mfc::CDialogEx {
public:
    SampleDialog() : CDialogEx(SampleTemplate()) {}

    // Every id passed to OnCommand, in arrival order, including ids the dialog then refuses.
    std::vector<int> commands;
    // When true, IDCANCEL is logged but not passed to the base, so Cancel, Escape and the close
    // box all leave the dialog open.
    bool refuseCancel = false;
    // Run at the end of OnInitDialog; RunModal uses it to schedule the test's actions.
    std::function<void()> onInit;

protected:
    bool OnInitDialog() override
    {
        // The base call comes first so the controls exist before their texts are set below.
        CDialogEx::OnInitDialog();
        SetWindowText("自定义添加");
        // Gives edit 1014 its starting value, which ItemTextsChecksAndStyles reads back as "2".
        SetDlgItemText(1014, "2");
        if (onInit)
            onInit();
        return true;
    }
    bool OnCommand(int id) override
    {
        commands.push_back(id);
        // Returning true without the base call stops the command here, so a refused Cancel never
        // ends the dialog.
        if (id == mfc::IDCANCEL && refuseCancel)
            return true;
        return CDialogEx::OnCommand(id);
    }
};

// Runs `act` once the modal loop is running.
int RunModal(SampleDialog& dialog, std::function<void(SampleDialog&)> act)
{
    // A zero-delay timer fires only once DoModal's loop processes events, so act runs inside the
    // running dialog; parenting the timer to the dialog drops it if the dialog goes first.
    // Everything is captured by reference, which holds because DoModal returns before RunModal
    // does.
    dialog.onInit = [&] { QTimer::singleShot(0, &dialog, [&] { act(dialog); }); };
    // Returns whatever code ends the modal loop, for example IDOK from the default button.
    return dialog.DoModal();
}

TEST(DialogUnits, ConvertAsForTheEightPointDialogFont)
{
    struct Case {
        QRect du;
        QRect px;
    };
    // The expected pixels fit a horizontal factor of 1.5 and a vertical one of 1.625, with each
    // edge rounded and sizes taken between rounded edges: for (64, 149, 50, 14), y = 149 × 1.625 =
    // 242.125 → 242, right = 114 × 1.5 = 171 so width 75, bottom = 163 × 1.625 = 264.875 → 265 so
    // height 23.
    const Case cases[] = {
        {QRect(0, 0, 4, 8), QRect(0, 0, 6, 13)},
        {QRect(7, 7, 326, 8), QRect(11, 11, 489, 13)},    // 10.5 -> 11, 499.5 -> 500
        {QRect(64, 149, 50, 14), QRect(96, 242, 75, 23)},
        {QRect(0, 0, 913, 294), QRect(0, 0, 1370, 478)},
        {QRect(0, 0, 309, 176), QRect(0, 0, 464, 286)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mfc::DialogUnitsToPixels(c.du), c.px) << c.du.x() << "," << c.du.y();

    // The same conversion holds inside a live dialog: button 1 lands on the pixels above, and the
    // 309 by 170 template opens at 464 by 276 (170 × 1.625 = 276.25 → 276).
    SampleDialog dialog;
    RunModal(dialog, [](SampleDialog& d) {
        EXPECT_EQ(d.GetDlgItem(1)->geometry(), QRect(96, 242, 75, 23));
        EXPECT_EQ(d.size(), QSize(464, 276));
        d.EndDialog(mfc::IDCANCEL);
    });
}

TEST(Dialog, DoModalReturnsTheResultOfWhatEndsIt)
{
    struct Case {
        const char* how;
        std::function<void(SampleDialog&)> act;
        int result;
        std::vector<int> commands;
    };
    // Close box, Escape and the Cancel button all arrive as command 2, and Return in an edit runs
    // the button marked StyleDefault as command 1; EndDialog returns its code without any command.
    const Case cases[] = {
        {"OK button", [](SampleDialog& d) { QTest::mouseClick(d.GetDlgItem(1), Qt::LeftButton); },
         mfc::IDOK, {1}},
        {"Cancel button", [](SampleDialog& d) { QTest::mouseClick(d.GetDlgItem(2), Qt::LeftButton); },
         mfc::IDCANCEL, {2}},
        {"Escape", [](SampleDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, mfc::IDCANCEL, {2}},
        {"close box", [](SampleDialog& d) { d.close(); }, mfc::IDCANCEL, {2}},
        {"Return in an edit runs the default button",
         [](SampleDialog& d) { QTest::keyClick(d.GetDlgItem(1013), Qt::Key_Return); }, mfc::IDOK, {1}},
        {"EndDialog", [](SampleDialog& d) { d.EndDialog(mfc::IDOK); }, mfc::IDOK, {}},
    };
    for (const Case& c : cases) {
        SampleDialog dialog;
        EXPECT_EQ(RunModal(dialog, c.act), c.result) << c.how;
        EXPECT_EQ(dialog.commands, c.commands) << c.how;
        // The caption set in OnInitDialog replaces the template's, whichever way the dialog ended.
        EXPECT_EQ(dialog.GetWindowText(), "自定义添加");
    }
}

TEST(Dialog, RefusedCancelKeepsTheDialogOpen)
{
    SampleDialog dialog;
    dialog.refuseCancel = true;
    // With Cancel refused, the close box and Escape each log command 2 yet leave the dialog
    // visible, and only the OK click ends it with IDOK.
    const int result = RunModal(dialog, [](SampleDialog& d) {
        d.close();
        QTest::keyClick(&d, Qt::Key_Escape);
        EXPECT_TRUE(d.isVisible());
        QTest::mouseClick(d.GetDlgItem(1), Qt::LeftButton);
    });
    EXPECT_EQ(result, mfc::IDOK);
    EXPECT_EQ(dialog.commands, (std::vector<int>{2, 2, 1}));
}

TEST(Dialog, ItemTextsChecksAndStyles)
{
    SampleDialog dialog;
    RunModal(dialog, [](SampleDialog& d) {
        EXPECT_EQ(d.GetDlgItemText(1014), "2");
        EXPECT_EQ(d.GetDlgItemText(1), "确定");
        EXPECT_EQ(d.GetDlgItemText(mfc::IDC_STATIC), "文本:");
        d.SetDlgItemText(1013, "序列号");
        EXPECT_EQ(d.GetDlgItemText(1013), "序列号");
        d.SetDlgItemText(1001, "新提示");
        EXPECT_EQ(d.GetDlgItemText(1001), "新提示");
        // An id with no control yields null from GetDlgItem and an empty text.
        EXPECT_EQ(d.GetDlgItem(4242), nullptr);
        EXPECT_EQ(d.GetDlgItemText(4242), "");
        d.SetDlgItemText(4242, "x");  // unknown ids are ignored

        // Check box: set from code, toggled by a click that also runs its command.
        EXPECT_EQ(d.IsDlgButtonChecked(1002), mfc::BST_UNCHECKED);
        // Setting the state from code runs no command; the click below toggles it back and logs
        // 1002.
        d.CheckDlgButton(1002, mfc::BST_CHECKED);
        EXPECT_EQ(d.IsDlgButtonChecked(1002), mfc::BST_CHECKED);
        QTest::mouseClick(d.GetDlgItem(1002), Qt::LeftButton);
        EXPECT_EQ(d.IsDlgButtonChecked(1002), mfc::BST_UNCHECKED);
        EXPECT_EQ(d.commands.back(), 1002);

        // Radios: A and B form one group, C starts another.
        d.CheckDlgButton(1101, mfc::BST_CHECKED);
        // StyleGroup on C starts a new group, so checking B clears A while C, checked in its own
        // group, stays checked.
        d.CheckDlgButton(1103, mfc::BST_CHECKED);
        d.CheckDlgButton(1102, mfc::BST_CHECKED);
        EXPECT_EQ(d.IsDlgButtonChecked(1101), mfc::BST_UNCHECKED);
        EXPECT_EQ(d.IsDlgButtonChecked(1102), mfc::BST_CHECKED);
        EXPECT_EQ(d.IsDlgButtonChecked(1103), mfc::BST_CHECKED);

        // Drop-down list: sorted items, nothing selected until chosen.
        auto* combo = qobject_cast<QComboBox*>(d.GetDlgItem(1010));
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->count(), 3);
        // Three items are made from the newline-separated template text, and a fresh drop list
        // reports -1 until a selection is set.
        EXPECT_EQ(d.GetComboCurSel(1010), -1);
        d.SetComboCurSel(1010, 0);
        // Sorting decides which text index 0 holds, so the check compares with the combo's own
        // item rather than a fixed string.
        EXPECT_EQ(d.GetDlgItemText(1010), combo->itemText(0));

        // Digits only; read-only.
        d.SetDlgItemText(1014, "");
        // StyleDigits drops the letter and the dot from "4a.5", leaving "45"; StyleReadOnly on
        // 1051 ignores typing, so it keeps its template text "1".
        QTest::keyClicks(d.GetDlgItem(1014), "4a.5");
        EXPECT_EQ(d.GetDlgItemText(1014), "45");
        QTest::keyClicks(d.GetDlgItem(1051), "9");
        EXPECT_EQ(d.GetDlgItemText(1051), "1");
        EXPECT_EQ(qobject_cast<QLineEdit*>(d.GetDlgItem(1014))->alignment() & Qt::AlignHCenter,
                  Qt::AlignHCenter);

        // Hidden, disabled, shown.
        EXPECT_TRUE(d.GetDlgItem(1058)->isHidden());
        // StyleHidden only starts the control hidden; ShowDlgItem can still show it.
        d.ShowDlgItem(1058, true);
        EXPECT_FALSE(d.GetDlgItem(1058)->isHidden());
        d.EnableDlgItem(1013, false);
        EXPECT_FALSE(d.GetDlgItem(1013)->isEnabled());

        // Text colour of one control only.
        d.SetDlgItemTextColor(1001, QColor(255, 0, 0));
        // The colour goes into that control's palette as WindowText, while the IDC_STATIC label
        // keeps its own.
        EXPECT_EQ(d.GetDlgItem(1001)->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        EXPECT_NE(d.GetDlgItem(mfc::IDC_STATIC)->palette().color(QPalette::WindowText),
                  QColor(255, 0, 0));
        d.EndDialog(mfc::IDCANCEL);
    });
}

TEST(Dialog, UpDownStepsItsBuddyWithinItsRange)
{
    SampleDialog dialog;
    RunModal(dialog, [](SampleDialog& d) {
        QWidget* upDown = d.GetDlgItem(1050);
        // The up-down widget has exactly two child buttons; the one placed higher is taken as up.
        const auto buttons = upDown->findChildren<QWidget*>();
        ASSERT_EQ(buttons.size(), 2);
        QWidget* up = buttons[0]->y() < buttons[1]->y() ? buttons[0] : buttons[1];
        QWidget* down = up == buttons[0] ? buttons[1] : buttons[0];
        QTest::mouseClick(up, Qt::LeftButton);
        EXPECT_EQ(d.GetDlgItemText(1051), "2");
        // StyleArrowKeys lets the Up key in edit 1051 step it as well, from 2 to 3.
        QTest::keyClick(d.GetDlgItem(1051), Qt::Key_Up);
        EXPECT_EQ(d.GetDlgItemText(1051), "3");
        // Once the range is narrowed to 1..3, stepping up from 3 stays at 3 and five steps down
        // stop at 1.
        d.SetUpDownRange(1050, 1, 3);
        QTest::mouseClick(up, Qt::LeftButton);
        EXPECT_EQ(d.GetDlgItemText(1051), "3");
        for (int i = 0; i < 5; ++i)
            QTest::mouseClick(down, Qt::LeftButton);
        EXPECT_EQ(d.GetDlgItemText(1051), "1");
        d.EndDialog(mfc::IDOK);
    });
}

TEST(Dialog, ChildDialogSitsInItsParentAndLeavesKeysToIt)
{
    SampleDialog parent;
    parent.refuseCancel = true;
    RunModal(parent, [](SampleDialog& p) {
        // The child is built from a template of its own and lives only inside the action.
        mfc::CDialogEx child({"", 309, 176, {{7, ControlKind::Static, "x", 0, 0, 10, 10}}});
        // A second Create on the same dialog fails; a created child is not a top-level window and
        // stays hidden until shown.
        ASSERT_TRUE(child.Create(&p));
        EXPECT_FALSE(child.Create(&p));
        EXPECT_FALSE(child.isWindow());
        EXPECT_TRUE(child.isHidden());
        // MoveWindow takes pixels, not dialog units, so the geometry reads back unchanged.
        child.MoveWindow(QRect(10, 30, 400, 300));
        child.show();
        EXPECT_EQ(child.geometry(), QRect(10, 30, 400, 300));
        // Escape in the child reaches the parent, which logs command 2 and, refusing Cancel, stays
        // open; the child stays visible too.
        QTest::keyClick(&child, Qt::Key_Escape);
        EXPECT_TRUE(child.isVisible()) << "Escape in the child does not end it";
        p.EndDialog(mfc::IDOK);
    });
    EXPECT_EQ(parent.commands, (std::vector<int>{2})) << "the parent got the Escape";
}

TEST(Dialog, CustomAreaDrawsThroughItsCallback)
{
    SampleDialog dialog;
    RunModal(dialog, [](SampleDialog& d) {
        auto* area = dynamic_cast<mfc::CCustomArea*>(d.GetDlgItem(1105));
        ASSERT_NE(area, nullptr);
        // onPaint receives a painter and the area's client rectangle; grab renders the area
        // through it, so the pixel at (5, 5) shows the fill.
        area->onPaint = [](QPainter& painter, const QRect& client) {
            painter.fillRect(client, Qt::white);
        };
        const QImage image = area->grab().toImage();
        EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::white));
        d.EndDialog(mfc::IDOK);
    });
}

// A dialog that records the private messages posted to it.
class PostingDialog : public SampleDialog {
public:
    // Each private message that reaches OnMessage, as message number and wParam, in arrival order.
    std::vector<std::pair<unsigned, quintptr>> messages;

protected:
    // lParam is not recorded.
    void OnMessage(unsigned msg, quintptr wParam, qintptr) override { messages.emplace_back(msg, wParam); }
};

TEST(Dialog, PostedMessagesArriveLaterInOrderAndMenusPostTheirCommand)
{
    // While the recorder lives, TrackPopupMenu answers from its queue instead of opening a real
    // menu, and records each request.
    mfc::ScopedModalRecorder recorder;
    PostingDialog dialog;
    RunModal(dialog, [&](SampleDialog&) {
        // Posted messages wait for the event loop: the two private ones reach OnMessage in order,
        // while the WM_COMMAND goes to OnCommand and never into messages.
        dialog.PostMessage(mfc::WM_USER + 1, 7);
        dialog.PostMessage(mfc::WM_COMMAND, 1102);
        dialog.PostMessage(mfc::WM_USER + 2, 8);
        EXPECT_TRUE(dialog.messages.empty()) << "nothing arrives before the event loop runs";
        QCoreApplication::processEvents();
        EXPECT_EQ(dialog.messages, (std::vector<std::pair<unsigned, quintptr>>{{mfc::WM_USER + 1, 7},
                                                                               {mfc::WM_USER + 2, 8}}));
        EXPECT_EQ(dialog.commands, (std::vector<int>{1102}));

        // The {0, ""} entry is a separator; it still counts among the three recorded items.
        mfc::MenuTemplate::Popup popup{"", {{32772, "删除"}, {0, ""}, {32773, "复制"}}};
        // A queued 0 makes TrackPopupMenu return 0 and post nothing; 32773 is returned and also
        // posted as a command, which arrives only after processEvents.
        recorder.QueueMenuChoice(0);
        recorder.QueueMenuChoice(32773);
        EXPECT_EQ(dialog.TrackPopupMenu(popup, QPoint(40, 50)), 0);
        EXPECT_EQ(dialog.TrackPopupMenu(popup, QPoint(41, 51)), 32773);
        EXPECT_EQ(dialog.commands, (std::vector<int>{1102})) << "the command is posted, not sent";
        QCoreApplication::processEvents();
        EXPECT_EQ(dialog.commands, (std::vector<int>{1102, 32773}));
        // Both calls are recorded, the second with its global point, owner dialog and all three
        // items.
        ASSERT_EQ(recorder.MenuRequests().size(), 2u);
        EXPECT_EQ(recorder.MenuRequests()[1].globalPos, QPoint(41, 51));
        EXPECT_EQ(recorder.MenuRequests()[1].owner, &dialog);
        EXPECT_EQ(recorder.MenuRequests()[1].items.size(), 3u);

        // The drop-down list is as high as its closed box, not its template's open list.
        EXPECT_LT(dialog.GetDlgItem(1010)->height(), mfc::DialogUnitsToPixelsY(30));
        dialog.EndDialog(mfc::IDOK);
    });

    // CMenu starts empty; a load with one popup succeeds, a load with none fails and keeps the
    // earlier menu, and an index past the popups gives null.
    mfc::CMenu menu;
    EXPECT_EQ(menu.GetSubMenu(0), nullptr);
    EXPECT_TRUE(menu.LoadMenu({{{"", {{32772, "删除"}}}}}));
    EXPECT_FALSE(menu.LoadMenu({}));
    ASSERT_NE(menu.GetSubMenu(0), nullptr);
    EXPECT_EQ(menu.GetSubMenu(0)->items.front().text, "删除");
    EXPECT_EQ(menu.GetSubMenu(1), nullptr);
}

TEST(Dialog, TheRealPopupMenuAnswersWithTheChosenItem)
{
    SampleDialog dialog;
    RunModal(dialog, [](SampleDialog& d) {
        mfc::MenuTemplate::Popup popup{"", {{32772, "删除"}}};
        // With no recorder, TrackPopupMenu opens a real popup and blocks; this timer, running in
        // the popup's loop after 50 ms, moves to the first item and chooses it with Return.
        QTimer::singleShot(50, [] {
            QWidget* menu = QApplication::activePopupWidget();
            ASSERT_NE(menu, nullptr);
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        // The chosen id is returned and, as with the recorder, posted as a command that arrives on
        // the next processEvents.
        EXPECT_EQ(d.TrackPopupMenu(popup, d.mapToGlobal(QPoint(20, 20))), 32772);
        QCoreApplication::processEvents();
        EXPECT_EQ(d.commands.back(), 32772);
        d.EndDialog(mfc::IDOK);
    });
}

}  // namespace
