// The dialog's files: export and import through real files in the layout file's form, a
// hand-made file with fractional values, failed writes, and Save changing what prints.
#include "DesignerTestSupport.h"

#include "label/LabelRenderer.h"
#include "label/designer/CTips.h"
#include "label/designer/CTipsConfigDlg.h"
#include "label/designer/LabelResources.h"
#include "mainwnd/CKestrelApp.h"
#include "mainwnd/CMainWnd.h"
#include "mfc/Modal.h"
#include "win/CodePage.h"

#include <QDir>
#include <QFile>

#include <functional>

#include <gtest/gtest.h>

using designer_test::RunModal;

namespace {

// Returns an empty string when the file cannot be opened, so a missing export fails the later
// searches instead of stopping the test.
std::string ReadBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

// Truncate replaces any file an earlier case left at the same path. The ASSERT ends only this
// helper, not the test, when the open fails.
void WriteBytes(const QString& path, const std::string& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// Before each test, SetUp resets the layout handed to the dialog to the built-in default. The
// recorder captures message boxes and answers file dialogs with the paths queued through
// QueueFile.
class LayoutFilesTest : public ::testing::Test {
protected:
    void SetUp() override { defaults.SetBuiltInDefault(); }

    designer_test::Instance instance;
    LabelConfig defaults;
    mfc::ScopedModalRecorder recorder;
};

}  // namespace

TEST_F(LayoutFilesTest, ExportThenImportRoundTripsThroughAGbkFile)
{
    const QString path = instance.File("exported.xml");
    // The custom text holds &, < and double quotes, so the round trip also proves they are escaped
    // on write and restored on read.
    const std::string custom = "保修&<\"一年\"";
    {
        // The dialog lives in its own scope, so it is gone before the exported file is read.
        CTipsConfigDlg d(defaults, instance.Path());
        RunModal(d, [&] {
            d.SetDlgItemText(IDC_LABEL_WIDTH, "50.5");
            d.SetDlgItemText(IDC_QR_SIZE, "15.5");
            d.SetDlgItemText(IDC_LINE_FONT, "2.5");
            d.CheckDlgButton(IDC_ICCID_SHOW, 0);
            d.CheckDlgButton(IDC_ENGLISH, 1);
            d.CheckDlgButton(IDC_QR_LINK, 1);
            // The file holds what the boxes show, the gap and labels per row included.
            d.SetDlgItemText(IDC_LABEL_GAP, "1.5");
            // This adds a fifth component, which the import later finds at index 4.
            d.m_pTips->CreateComponent(TIP_TYPE_TEXT, 1, custom, 0, 4.5, 6.5, 0, 0, 3);
            // The path is queued before the command, because Export asks for its file at once.
            recorder.QueueFile(path);
            d.SendCommand(IDC_EXPORT);
        });
        EXPECT_EQ(recorder.Messages(), QStringList{"提示: 导出配置文件成功"});
        ASSERT_EQ(recorder.FileRequests().size(), 1u);
        const mfc::FileDialogRequest& request = recorder.FileRequests().front();
        EXPECT_EQ(request.kind, mfc::FileDialogRequest::Kind::Save);
        EXPECT_EQ(request.owner, nullptr);
        EXPECT_EQ(request.fileName, "printDlg.xml");
        EXPECT_EQ(request.initialDir, QDir::homePath());
        EXPECT_EQ(request.filter, "File(*.xml)|*.xml|All Files(*.*)|*.*||");
        EXPECT_TRUE(request.promptOverwrite);
    }
    const std::string bytes = ReadBytes(path);
    // rfind with a start of 0 tests that the file begins with this declaration.
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"gb2312\" ?>", 0), 0u) << bytes;
    EXPECT_NE(bytes.find("<TipsConfig width=\"50.5\" height=\"30\" div=\"1.5\" num=\"1\">"), std::string::npos)
        << bytes;
    // The text is found as GBK bytes and not as its UTF-8 bytes, so the file is written in the
    // code page its declaration names.
    EXPECT_NE(bytes.find(win::Utf8ToGbk("保修")), std::string::npos);
    EXPECT_EQ(bytes.find("保修"), std::string::npos);  // not UTF-8

    recorder.Clear();
    LabelConfig other;
    other.SetBuiltInDefault();
    // A second, untouched layout makes sure the values seen after the import can only have come
    // from the file.
    CTipsConfigDlg d(other, instance.Path());
    RunModal(d, [&] {
        recorder.QueueFile(path);
        d.SendCommand(IDC_IMPORT);
        EXPECT_EQ(d.GetDlgItemText(IDC_LABEL_WIDTH), "50.5");
        EXPECT_EQ(d.GetDlgItemText(IDC_QR_SIZE), "15.5");
        EXPECT_EQ(d.GetDlgItemText(IDC_LINE_FONT), "2.5");
        EXPECT_EQ(d.IsDlgButtonChecked(IDC_ICCID_SHOW), 0);
        EXPECT_EQ(d.IsDlgButtonChecked(IDC_ENGLISH), 1);
        EXPECT_EQ(d.IsDlgButtonChecked(IDC_QR_LINK), 1);
        const LabelConfig& layout = d.m_pTips->m_layout;
        // Four built-in slots plus the custom line.
        ASSERT_EQ(layout.components.size(), 5u);
        EXPECT_EQ(layout.components[4]->value, custom);
        EXPECT_DOUBLE_EQ(layout.components[4]->x, 4.5);
        EXPECT_EQ(layout.components[TIP_SLOT_ICCID]->bShow, 0);
        EXPECT_EQ(layout.components[TIP_SLOT_ICCID]->flag, 1);
        EXPECT_TRUE(d.m_pTips->GetControl(TIP_SLOT_ICCID)->isHidden());
        EXPECT_EQ(d.m_pTips->GetControl(4)->text().toStdString(), custom);
        // The canvas sits at 10, 30 and is 10 pixels per millimetre: 50.5 mm gives 505 and 30 mm
        // gives 300.
        EXPECT_EQ(designer_test::CanvasPlace(d), QRect(10, 30, 505, 300));
    });
    // A successful import shows no message at all.
    EXPECT_TRUE(recorder.Messages().isEmpty()) << recorder.Messages().join(";").toStdString();
    // After Clear, the first file request recorded is the import's, and it asks to open.
    EXPECT_EQ(recorder.FileRequests().front().kind, mfc::FileDialogRequest::Kind::Open);
}

TEST_F(LayoutFilesTest, AHandMadeFileWithFractionsAndTheSimLineHiddenImportsExactly)
{
    const QString path = instance.File("hand.xml");
    // The file holds the QR code (type 5) first, then four text lines, with values no box would
    // round to.
    WriteBytes(path, "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n"
                     "<TipsConfig width=\"40.6\" height=\"25.3\" div=\"1.4\" num=\"2\">\n"
                     "    <TipsLabel type=\"5\" bShow=\"1\" x=\"2.5\" y=\"1.5\" width=\"15.5\" height=\"15.5\" font=\"2\" value=\"\" flag=\"1\" />\n"
                     "    <TipsLabel type=\"0\" bShow=\"1\" x=\"19.5\" y=\"2.5\" width=\"0\" height=\"0\" font=\"2.5\" value=\"x\" flag=\"1\" />\n"
                     "    <TipsLabel type=\"0\" bShow=\"1\" x=\"19.5\" y=\"6.5\" width=\"0\" height=\"0\" font=\"2.5\" value=\"x\" flag=\"0\" />\n"
                     "    <TipsLabel type=\"0\" bShow=\"0\" x=\"19.5\" y=\"10.5\" width=\"0\" height=\"0\" font=\"2.5\" value=\"x\" flag=\"1\" />\n"
                     "    <TipsLabel type=\"0\" bShow=\"1\" x=\"0.4\" y=\"20.3\" width=\"0\" height=\"0\" font=\"1.5\" value=\"" +
                         win::Utf8ToGbk("售后电话") + "\" flag=\"0\" />\n"
                     "</TipsConfig>\n");
    CTipsConfigDlg d(defaults, instance.Path());
    RunModal(d, [&] {
        // These ticks are set against what the file holds, so the checks below prove the import
        // overrides them.
        d.CheckDlgButton(IDC_ICCID_SHOW, 1);  // what the boxes showed before has no say
        d.CheckDlgButton(IDC_ENGLISH, 0);
        recorder.QueueFile(path);
        d.SendCommand(IDC_IMPORT);
        const QStringList boxes = designer_test::Texts(
            d, {IDC_LABEL_WIDTH, IDC_LABEL_HEIGHT, IDC_LABEL_GAP, IDC_PER_ROW, IDC_QR_SIZE, IDC_LINE_FONT});
        EXPECT_EQ(boxes, (QStringList{"40.6", "25.3", "1.4", "2", "15.5", "2.5"}));
        EXPECT_EQ(d.IsDlgButtonChecked(IDC_ICCID_SHOW), 0);
        EXPECT_EQ(d.IsDlgButtonChecked(IDC_ENGLISH), 1);
        // Save writes the imported layout as the default, both to the layout the dialog was given
        // and to its file.
        d.SendCommand(IDC_SAVE);
    });
    EXPECT_EQ(recorder.Messages(), QStringList{"提示: 该配置已经设置为默认标签配置"});
    // The default layout (and its file) hold the file's values, not rounded ones.
    LabelConfig saved;
    ASSERT_TRUE(saved.LoadFromFile(LabelConfig::DefaultPath(instance.Path())));
    // Both the caller's layout and a fresh load of the default file must hold exactly the file's
    // numbers.
    for (const LabelConfig* layout : {&defaults, &saved}) {
        EXPECT_DOUBLE_EQ(layout->width, 40.6);
        EXPECT_DOUBLE_EQ(layout->height, 25.3);
        EXPECT_DOUBLE_EQ(layout->div, 1.4);
        EXPECT_EQ(layout->num, 2);
        ASSERT_EQ(layout->components.size(), 5u);
        EXPECT_DOUBLE_EQ(layout->components[0]->width, 15.5);
        EXPECT_EQ(layout->components[0]->flag, 1);
        EXPECT_DOUBLE_EQ(layout->components[1]->font, 2.5);
        // The file's "x" is not kept for this line; its shown value is the sample serial.
        EXPECT_EQ(layout->components[1]->value, "SN:EF00000000A78514");
        EXPECT_EQ(layout->components[3]->bShow, 0);
        EXPECT_EQ(layout->components[3]->flag, 1);
        EXPECT_EQ(layout->components[4]->value, "售后电话");
        EXPECT_DOUBLE_EQ(layout->components[4]->x, 0.4);
        EXPECT_DOUBLE_EQ(layout->components[4]->y, 20.3);
        EXPECT_DOUBLE_EQ(layout->components[4]->font, 1.5);
    }
}

TEST_F(LayoutFilesTest, AFileThatDoesNotLoadChangesNothing)
{
    const QString path = instance.File("three.xml");
    // A layout with only three labels fails to load.
    WriteBytes(path, "<TipsConfig width=\"60\"><TipsLabel type=\"5\"/><TipsLabel/><TipsLabel/></TipsConfig>");
    CTipsConfigDlg d(defaults, instance.Path());
    RunModal(d, [&] {
        const std::string before = d.m_pTips->m_layout.ToBytes();
        // A malformed file and a missing one each give the same format error.
        for (const QString& file : {path, instance.File("missing.xml")}) {
            recorder.QueueFile(file);
            d.SendCommand(IDC_IMPORT);
        }
        recorder.QueueFile(QString());  // cancelled: nothing at all
        d.SendCommand(IDC_IMPORT);
        EXPECT_EQ(d.m_pTips->m_layout.ToBytes(), before);
        // The width box still shows the built-in default, written with one decimal.
        EXPECT_EQ(d.GetDlgItemText(IDC_LABEL_WIDTH), "40.0");
    });
    EXPECT_EQ(recorder.Messages(), (QStringList{"提示: 导入配置文件失败:文件格式错误！",
                                                "提示: 导入配置文件失败:文件格式错误！"}));
}

TEST_F(LayoutFilesTest, AFailedWriteSaysWhyAndNeverClaimsSuccess)
{
    // A separate instance whose Data folder is removed, so both the default path and the export
    // target lack a folder to write in.
    designer_test::Instance noData;
    QDir(noData.dir.path()).rmdir("Data");
    CTipsConfigDlg d(defaults, noData.Path());
    RunModal(d, [&] {
        d.SendCommand(IDC_SAVE);
        recorder.QueueFile(noData.File("no/such/folder/printDlg.xml"));
        d.SendCommand(IDC_EXPORT);
    });
    // Each message ends with the system's text for a missing file, after the path that failed.
    const QString missing = QString::fromStdString(std::strerror(ENOENT));
    EXPECT_EQ(recorder.Messages(),
              (QStringList{"提示: 保存失败: " + QString::fromStdString(LabelConfig::DefaultPath(noData.Path())) +
                               ": " + missing,
                           "提示: 保存失败: " + noData.File("no/such/folder/printDlg.xml") + ": " + missing}));
}

TEST_F(LayoutFilesTest, SaveChangesWhatPrintsAndClosingWithoutSaveDoesNot)
{
    CKestrelApp app;
    app.instancePath = instance.Path();
    app.labelConfig.LoadDefault(app.instancePath);
    CMainWnd wnd(app);
    std::shared_ptr<QImage> page;
    // The factory replaces the printer with a 400 x 300 image at 203 dpi. About 8 pixels make a
    // millimetre (203 / 25.4 ≈ 7.99), so 23 mm lands near pixel 184. The previous factory is kept
    // and put back at the end.
    auto previous = label::SetPrintDeviceFactory([&]() -> std::shared_ptr<QPaintDevice> {
        page = std::make_shared<QImage>(400, 300, QImage::Format_RGB32);
        // 203 / 0.0254 is about 7992.1 dots per metre, which qRound makes 7992.
        page->setDotsPerMeterX(qRound(203 / 0.0254));
        page->setDotsPerMeterY(qRound(203 / 0.0254));
        page->fill(Qt::white);
        return page;
    });
    auto print = [&] {
        (void)wnd.PrintLabel({"QXEF12345678ABCD", "EF00000000A78514", "89860000000000000042"});
        // Returns a copy of the last page printed, or an empty image when nothing was printed.
        return page ? *page : QImage();
    };
    // Any pixel darker than mid-grey (gray below 128) counts as ink.
    auto inkIn = [](const QImage& image, const QRect& region) {
        for (int y = region.top(); y <= region.bottom(); ++y)
            for (int x = region.left(); x <= region.right(); ++x)
                if (qGray(image.pixel(x, y)) < 128)
                    return true;
        return false;
    };
    // At 203 dpi the serial line's cell (23 mm, 2 mm high) is rows 183 to 199.
    const QRect serialRow(23, 184, 200, 14);
    const QImage before = print();
    EXPECT_TRUE(inkIn(before, serialRow));

    {
        CTipsConfigDlg d(app.labelConfig, app.instancePath);
        RunModal(d, [&] {
            // With the serial line hidden and the QR side cut from 20 to 10 mm, the square on
            // paper is about 80 pixels instead of about 160.
            d.CheckDlgButton(IDC_SN_SHOW, 0);
            d.SetDlgItemText(IDC_QR_SIZE, "10");
            d.SendCommand(IDC_SAVE);
        });
    }
    const QImage after = print();
    EXPECT_FALSE(inkIn(after, serialRow));
    EXPECT_FALSE(inkIn(after, QRect(110, 110, 40, 40)));  // the QR square is half as large
    EXPECT_TRUE(inkIn(after, QRect(23, 23, 70, 70)));
    LabelConfig reloaded;
    ASSERT_TRUE(reloaded.LoadFromFile(LabelConfig::DefaultPath(app.instancePath)));
    // The file on disk and the layout in memory agree byte for byte after Save.
    EXPECT_EQ(reloaded.ToBytes(), app.labelConfig.ToBytes());

    {
        // This dialog re-ticks the serial line but only previews and then closes without Save, so
        // the next print must be unchanged.
        CTipsConfigDlg d(app.labelConfig, app.instancePath);
        RunModal(d, [&] {
            d.CheckDlgButton(IDC_SN_SHOW, 1);
            d.SendCommand(IDC_PREVIEW);
        });
    }
    EXPECT_EQ(print(), after);
    label::SetPrintDeviceFactory(std::move(previous));
    // Only the one Save shows a message; the preview and the closing show none.
    EXPECT_EQ(recorder.Messages(), QStringList{"提示: 该配置已经设置为默认标签配置"});
}

// 导出配置 once wrote div="2" num="1" whatever the boxes showed: the canvas never took the gap
// and labels per row of the layout it was loaded from. Each way in, the file written holds
// what the dialog shows, and reads back the same.
TEST_F(LayoutFilesTest, ExportWritesTheGapAndLabelsPerRowTheDialogShows)
{
    const QString hand = instance.File("hand.xml");
    LabelConfig file;
    file.SetBuiltInDefault();
    file.div = 1.4;
    file.num = 2;
    // The hand file's gap and count differ from the defaults' 1.5 and 3, so each case's export can
    // be traced to its source.
    ASSERT_TRUE(file.SaveToFile(hand.toStdString()));

    defaults.div = 1.5;
    defaults.num = 3;
    struct Case {
        const char* what;
        std::function<void(CTipsConfigDlg&)> act;
        QStringList boxes;  // gap, labels per row
        double div;
        int num;
    };
    const Case cases[] = {
        {"opened on the default layout", [](CTipsConfigDlg&) {}, {"1.5", "3"}, 1.5, 3},
        {"after an import",
         [&](CTipsConfigDlg& d) {
             recorder.QueueFile(hand);
             d.SendCommand(IDC_IMPORT);
         },
         {"1.4", "2"}, 1.4, 2},
        {"typed, without a preview",
         [](CTipsConfigDlg& d) {
             d.SetDlgItemText(IDC_LABEL_GAP, "1.8");
             d.SetDlgItemText(IDC_PER_ROW, "5");
         },
         {"1.8", "5"}, 1.8, 5},
    };
    // The export file is removed first, so the load below can never read a file left by an earlier
    // case.
    for (const Case& c : cases) {
        const QString path = instance.File("exported.xml");
        QFile::remove(path);
        recorder.Clear();
        CTipsConfigDlg d(defaults, instance.Path());
        RunModal(d, [&] {
            c.act(d);
            EXPECT_EQ(designer_test::Texts(d, {IDC_LABEL_GAP, IDC_PER_ROW}), c.boxes) << c.what;
            recorder.QueueFile(path);
            d.SendCommand(IDC_EXPORT);
        });
        EXPECT_EQ(recorder.Messages(), QStringList{"提示: 导出配置文件成功"}) << c.what;
        LabelConfig back;
        ASSERT_TRUE(back.LoadFromFile(path.toStdString())) << c.what;
        EXPECT_DOUBLE_EQ(back.div, c.div) << c.what;
        EXPECT_EQ(back.num, c.num) << c.what;
    }

    // A count the dialog refuses is not exported either.
    const QString path = instance.File("refused.xml");
    recorder.Clear();
    CTipsConfigDlg d(defaults, instance.Path());
    RunModal(d, [&] {
        // A count of 100000 is refused with the dialog's range message, and the export file is
        // never created.
        d.SetDlgItemText(IDC_PER_ROW, "100000");
        recorder.QueueFile(path);
        d.SendCommand(IDC_EXPORT);
    });
    EXPECT_EQ(recorder.Messages(), QStringList{"提示: 每行标签数量不符合规定(1-10)"});
    EXPECT_FALSE(QFile::exists(path));
}

// A file whose QR square cannot be drawn on its label, or which holds more than a label can
// (1020 lines, 100 KB), is refused with the reason; the canvas and the boxes stay as they were.
TEST_F(LayoutFilesTest, ImportRefusesALayoutThatCannotMakeAWholeLabel)
{
    struct Case {
        std::function<void(LabelConfig&)> damage;
        const char* message;
    };
    const Case cases[] = {
        {[](LabelConfig& c) { c.components[TIP_SLOT_QRCODE]->width = c.components[TIP_SLOT_QRCODE]->height = 100000; },
         "提示: 导入配置文件失败:二维码尺寸不在规定范围(1-30毫米)"},
        {[](LabelConfig& c) { c.components[TIP_SLOT_QRCODE]->x = 35; }, "提示: 导入配置文件失败:二维码超出标签范围，请修改坐标"},
        {[](LabelConfig& c) {
             // 1016 added lines plus the 4 built-in slots make 1020 components, well over the 32
             // allowed.
             for (int i = 0; i < 1016; ++i)
                 c.AddComponent(TIP_TYPE_TEXT, 1, 0, 0.03 * i, 0, 0, 1, "售后服务电话 400-000-0000 扫码下载APP查看设备", 0);
         },
         "提示: 导入配置文件失败:标签组件过多：一张标签最多32个组件"},
        {[](LabelConfig& c) { c.num = 100000; }, "提示: 导入配置文件失败:每行标签数量不符合规定(1-10)"},
    };
    CTipsConfigDlg d(defaults, instance.Path());
    RunModal(d, [&] {
        // The layout's bytes are taken once, so every refused file is measured against the same
        // starting point.
        const std::string before = d.m_pTips->m_layout.ToBytes();
        for (const Case& c : cases) {
            LabelConfig bad;
            bad.SetBuiltInDefault();
            c.damage(bad);
            const QString path = instance.File("bad.xml");
            // SaveToFile writes the damaged layout as it stands, so the file holds values the
            // import must refuse.
            ASSERT_TRUE(bad.SaveToFile(path.toStdString()));
            recorder.Clear();
            recorder.QueueFile(path);
            d.SendCommand(IDC_IMPORT);
            EXPECT_EQ(recorder.Messages(), QStringList{QString::fromUtf8(c.message)});
            EXPECT_EQ(d.m_pTips->m_layout.ToBytes(), before);
            // The canvas still holds only the four built-in controls, and the boxes still read
            // 20.0 and 1.
            EXPECT_EQ(d.m_pTips->GetControlCount(), 4);
            EXPECT_EQ(designer_test::Texts(d, {IDC_QR_SIZE, IDC_PER_ROW}), (QStringList{"20.0", "1"}));
        }
    });
}
