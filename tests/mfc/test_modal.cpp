/*
 * Tests the modal seams: converting pipe-form file filters, and the functions that raise message
 * boxes, question boxes, file dialogs and print setup. For its lifetime a ScopedModalRecorder
 * swaps in a handler that records each request and answers from queues. When it goes, it restores
 * the handler it replaced, so nested recorders stack. Without a recorder the real Qt boxes open,
 * so those tests close them from a zero-delay timer that fires inside the box's own modal loop.
 */
#include "mfc/Modal.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

TEST(ModalFilter, PipeFormBecomesQtNameFilters)
{
    struct Case {
        const char* pipe;
        QStringList expected;
    };
    // Pipe form is description|pattern pairs ending in ||; each pair becomes "description
    // (patterns)", with ; turned into spaces and *.* into *. An empty string gives no filters, and
    // a description with no pattern gets (*).
    const Case cases[] = {
        {"File(*.bin)|*.bin|All Files(*.*)|*.*||",
         {"File(*.bin) (*.bin)", "All Files(*.*) (*)"}},
        {"File(*.xml)|*.xml|All Files(*.*)|*.*||",
         {"File(*.xml) (*.xml)", "All Files(*.*) (*)"}},
        {"Pictures|*.png;*.jpg||", {"Pictures (*.png *.jpg)"}},
        {"", {}},
        {"Odd|", {"Odd (*)"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mfc::ConvertFilter(QString::fromUtf8(c.pipe)), c.expected) << c.pipe;
}

TEST(ModalSeams, RecorderRecordsBoxesAndAnswersFileDialogsInOrder)
{
    QWidget owner;
    mfc::ScopedModalRecorder recorder;
    // Queued files answer the open and save calls in order; an empty entry reads as a cancel.
    recorder.QueueFile("/tmp/a.bin");
    recorder.QueueFile("");  // the person cancels the second dialog

    EXPECT_EQ(mfc::MessageBox(&owner, "请选择一个设备!", "提示"), mfc::IDOK);
    EXPECT_EQ(mfc::MessageBox(nullptr, "打印失败", "错误", mfc::Icon::Error), mfc::IDOK);
    EXPECT_EQ(mfc::GetOpenFileName(&owner, "File(*.bin)|*.bin|All Files(*.*)|*.*||", "bin"),
              "/tmp/a.bin");
    EXPECT_EQ(mfc::GetSaveFileName(nullptr, "File(*.xml)|*.xml||", {}, "printDlg.xml",
                                   "D:\\printDlg.xml"),
              QString());
    // The queue is spent, so this third request returns an empty string, yet it is still recorded.
    EXPECT_EQ(mfc::GetOpenFileName(&owner, "x|*.x||"), QString()) << "empty queue cancels";

    EXPECT_EQ(mfc::AfxMessageBox("文本不能为空"), mfc::IDOK);
    // Each box is recorded as "caption: text"; AfxMessageBox, given no caption, is recorded under
    // test_mfc_modal.
    EXPECT_EQ(recorder.Messages(),
              (QStringList{"提示: 请选择一个设备!", "错误: 打印失败", "test_mfc_modal: 文本不能为空"}));
    ASSERT_EQ(recorder.Boxes().size(), 3u);
    EXPECT_EQ(recorder.Boxes()[0].owner, &owner);
    EXPECT_EQ(recorder.Boxes()[1].icon, mfc::Icon::Error);

    ASSERT_EQ(recorder.FileRequests().size(), 3u);
    const auto& open = recorder.FileRequests()[0];
    EXPECT_EQ(open.kind, mfc::FileDialogRequest::Kind::Open);
    EXPECT_EQ(open.owner, &owner);
    EXPECT_EQ(open.defaultExt, "bin");
    const auto& save = recorder.FileRequests()[1];
    EXPECT_EQ(save.kind, mfc::FileDialogRequest::Kind::Save);
    EXPECT_EQ(save.fileName, "printDlg.xml");
    EXPECT_EQ(save.initialDir, "D:\\printDlg.xml");
    // promptOverwrite is recorded as true though the save call here did not pass it.
    EXPECT_TRUE(save.promptOverwrite);

    // Print setup answers with printSetupAnswer and counts its calls.
    recorder.printSetupAnswer = mfc::IDOK;
    EXPECT_EQ(mfc::PrintSetup(&owner), mfc::IDOK);
    EXPECT_EQ(recorder.PrintSetupCalls(), 1);
}

TEST(ModalSeams, NestedRecordersRestoreThePreviousHandler)
{
    mfc::ScopedModalRecorder outer;
    {
        mfc::ScopedModalRecorder inner;
        mfc::MessageBox(nullptr, "inner", "c");
        // While the inner recorder lives, messages go only to it; once it is destroyed the outer
        // one receives them again.
        EXPECT_EQ(inner.Messages().size(), 1);
    }
    mfc::MessageBox(nullptr, "outer", "c");
    EXPECT_EQ(outer.Messages(), QStringList{"c: outer"});
}

TEST(ModalSeams, CustomHandlerReplacesAndRestores)
{
    QString seen;
    // SetMessageBoxHandler returns the handler it replaces; putting it back keeps later tests on
    // the earlier handler.
    auto previous = mfc::SetMessageBoxHandler(
        [&](QWidget*, const QString& text, const QString& caption, mfc::Icon) {
            seen = caption + "|" + text;
            return mfc::IDOK;
        });
    mfc::MessageBox(nullptr, "t", "c", mfc::Icon::Warning);
    EXPECT_EQ(seen, "c|t");
    mfc::SetMessageBoxHandler(std::move(previous));
}

// The default handler shows a real, modal Qt box with the given caption, text and icon.
TEST(ModalSeams, DefaultMessageBoxIsARealModalBox)
{
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Queued before the call, it fires inside the box's modal loop, reads the box and accepts it,
    // which MessageBox reports as IDOK.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        box->accept();
    });
    EXPECT_EQ(mfc::MessageBox(nullptr, "请选择一个设备!", "提示", mfc::Icon::Warning), mfc::IDOK);
    EXPECT_EQ(title, "提示");
    EXPECT_EQ(text, "请选择一个设备!");
    EXPECT_EQ(icon, QMessageBox::Warning);
}

// The real question box: three buttons with the caller's texts, each its own answer; Escape
// is cancel. The recorder answers from its queue, and no once the queue is empty.
TEST(ModalSeams, QuestionBoxAnswersByItsButtons)
{
    mfc::QuestionRequest request;
    request.caption = "提示";
    request.text = "是否保存？";
    request.yes = "保存";
    request.no = "不保存";
    request.cancel = "取消";
    struct Case {
        QString press;  // a button's text, or empty for Escape
        int answer;
    };
    // An empty press means Escape, which answers IDCANCEL just like the cancel button.
    for (const Case& c : {Case{"保存", mfc::IDYES}, Case{"不保存", mfc::IDNO}, Case{"取消", mfc::IDCANCEL},
                          Case{"", mfc::IDCANCEL}}) {
        QStringList buttons;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            for (QAbstractButton* button : box->buttons())
                buttons << button->text();
            if (c.press.isEmpty()) {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            for (QAbstractButton* button : box->buttons())
                if (button->text() == c.press)
                    button->click();
        });
        EXPECT_EQ(mfc::AskYesNoCancel(request), c.answer) << c.press.toStdString();
        // Buttons are sorted before comparing, so only their texts matter, not the order the box
        // lays them out in.
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{"不保存", "保存", "取消"})) << c.press.toStdString();
    }

    mfc::ScopedModalRecorder recorder;
    // One queued answer covers the first call only; both questions are recorded apart from the
    // message boxes.
    recorder.QueueAnswer(mfc::IDCANCEL);
    EXPECT_EQ(mfc::AskYesNoCancel(request), mfc::IDCANCEL);
    EXPECT_EQ(mfc::AskYesNoCancel(request), mfc::IDNO);
    ASSERT_EQ(recorder.Questions().size(), 2u);
    EXPECT_EQ(recorder.Questions()[0].text, "是否保存？");
    EXPECT_TRUE(recorder.Messages().isEmpty());
}

}  // namespace
