#include "mfc/Modal.h"

#include <QApplication>
#include <QMessageBox>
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
    recorder.QueueFile("/tmp/a.bin");
    recorder.QueueFile("");  // the person cancels the second dialog

    EXPECT_EQ(mfc::MessageBox(&owner, "请选择一个设备!", "提示"), mfc::IDOK);
    EXPECT_EQ(mfc::MessageBox(nullptr, "打印失败", "错误", mfc::Icon::Error), mfc::IDOK);
    EXPECT_EQ(mfc::GetOpenFileName(&owner, "File(*.bin)|*.bin|All Files(*.*)|*.*||", "bin"),
              "/tmp/a.bin");
    EXPECT_EQ(mfc::GetSaveFileName(nullptr, "File(*.xml)|*.xml||", {}, "printDlg.xml",
                                   "D:\\printDlg.xml"),
              QString());
    EXPECT_EQ(mfc::GetOpenFileName(&owner, "x|*.x||"), QString()) << "empty queue cancels";

    EXPECT_EQ(mfc::AfxMessageBox("文本不能为空"), mfc::IDOK);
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
    EXPECT_TRUE(save.promptOverwrite);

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
        EXPECT_EQ(inner.Messages().size(), 1);
    }
    mfc::MessageBox(nullptr, "outer", "c");
    EXPECT_EQ(outer.Messages(), QStringList{"c: outer"});
}

TEST(ModalSeams, CustomHandlerReplacesAndRestores)
{
    QString seen;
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

}  // namespace
