// The print command of the main window: its checks and messages, the QR code each label
// carries, and the page it sends to the print device.
#include "PdfDots.h"
#include "QrDecode.h"

#include "label/LabelRenderer.h"
#include "mainwnd/CKestrelApp.h"
#include "mainwnd/CMainWnd.h"
#include "settings/SettingsFile.h"
#include "mfc/Modal.h"

#include <QFile>
#include <QPainter>
#include <QPrinter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

const char* kCloudId = "QXEF12345678ABCD";
const char* kSerial = "EF00000000A78514";
const char* kIccid = "89860000000000000042";
const label::CameraLabelTexts kCamera{kCloudId, kSerial, kIccid};

std::shared_ptr<QImage> Page(int dpiX, int dpiY, int width, int height)
{
    auto image = std::make_shared<QImage>(width, height, QImage::Format_RGB32);
    image->setDotsPerMeterX(qRound(dpiX / 0.0254));
    image->setDotsPerMeterY(qRound(dpiY / 0.0254));
    image->fill(Qt::white);
    return image;
}

bool HasInk(const QImage& image, const QRect& region)
{
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                return true;
    return false;
}

class PrintLabelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        label::InstallLabelFontSubstitution();
        app.labelConfig.SetBuiltInDefault();
        wnd = std::make_unique<CMainWnd>(app);
        previous = label::SetPrintDeviceFactory([this]() -> std::shared_ptr<QPaintDevice> {
            ++opened;
            return device;
        });
    }
    void TearDown() override { label::SetPrintDeviceFactory(std::move(previous)); }

    CKestrelApp app;
    std::unique_ptr<CMainWnd> wnd;
    mfc::ScopedModalRecorder recorder;
    std::shared_ptr<QPaintDevice> device;
    int opened = 0;
    label::PrintDeviceFactory previous;
};

}  // namespace

TEST_F(PrintLabelTest, PrintsOneRowOnThePrintDeviceAtItsResolution)
{
    auto page = Page(203, 203, 800, 400);
    device = page;
    EXPECT_TRUE(wnd->PrintLabel(kCamera).ok);
    EXPECT_TRUE(recorder.Messages().isEmpty());
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(DecodeQr(page->copy(0, 0, 319, 239)), std::vector<std::string>{kCloudId});
    EXPECT_TRUE(HasInk(*page, QRect(23, 176, 200, 50)));    // the text lines
    EXPECT_FALSE(HasInk(*page, QRect(319, 0, 481, 400)));  // one label, nothing else

    // 300 × 600 dpi: the same label in dots of that printer.
    auto tall = Page(300, 600, 600, 800);
    device = tall;
    EXPECT_TRUE(wnd->PrintLabel(kCamera).ok);
    QImage square = tall->scaled(600, 400, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    EXPECT_EQ(DecodeQr(square), std::vector<std::string>{kCloudId});
}

TEST_F(PrintLabelTest, RefusalsShowTheirBoxAndPrintNothing)
{
    struct Case {
        const char* cloudId;
        const char* serial;
        const char* iccid;
        const char* box;
    };
    const std::string tooLong(3000, 'a');
    const Case cases[] = {
        {"", kSerial, kIccid, "错误: 打印失败：设备云ID为空"},
        {kCloudId, "", kIccid, "错误: 打印失败：设备SN为空"},
        {kCloudId, kSerial, "", "错误: 打印失败：设备流量卡号为空"},
        {tooLong.c_str(), kSerial, kIccid, "错误: 生成二维码失败请重试"},
    };
    device = Page(203, 203, 400, 300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        recorder.Clear();
        const kestrel::Outcome printed = wnd->PrintLabel({c.cloudId, c.serial, c.iccid});
        EXPECT_FALSE(printed.ok);
        EXPECT_EQ("错误: " + printed.reason, c.box);
        EXPECT_EQ(recorder.Messages(), QStringList{QString::fromUtf8(c.box)});
        ASSERT_EQ(recorder.Boxes().size(), 1u);
        EXPECT_EQ(recorder.Boxes()[0].icon, mfc::Icon::Error);
        EXPECT_EQ(opened, 0);
    }
}

// Every label carries the QR code of its own camera: after a label of another camera, after
// a cloud id that could not be encoded, and not at all once the layout hides it.
TEST_F(PrintLabelTest, EachLabelCarriesTheQrCodeOfItsOwnCamera)
{
    const char* otherCloudId = "QX0000000000FFFF";
    device = Page(203, 203, 400, 300);
    ASSERT_TRUE(wnd->PrintLabel(kCamera).ok);
    auto page = Page(203, 203, 400, 300);
    device = page;
    ASSERT_TRUE(wnd->PrintLabel({otherCloudId, "EF00000000A78515", kIccid}).ok);
    EXPECT_EQ(DecodeQr(*page), std::vector<std::string>{otherCloudId});

    const std::string tooLong(3000, 'a');
    EXPECT_FALSE(wnd->PrintLabel({tooLong, kSerial, kIccid}).ok);
    EXPECT_EQ(opened, 2) << "a code that cannot be made prints nothing";
    page = Page(203, 203, 400, 300);
    device = page;
    ASSERT_TRUE(wnd->PrintLabel(kCamera).ok);
    EXPECT_EQ(DecodeQr(*page), std::vector<std::string>{kCloudId});

    app.labelConfig.components[TIP_SLOT_QRCODE]->bShow = 0;
    page = Page(203, 203, 400, 300);
    device = page;
    ASSERT_TRUE(wnd->PrintLabel(kCamera).ok);
    EXPECT_FALSE(HasInk(*page, QRect(0, 0, 319, 170))) << "the last camera's code stays off a label that hides it";
    EXPECT_TRUE(HasInk(*page, QRect(23, 176, 200, 50)));
}

TEST_F(PrintLabelTest, HiddenQrPrintsTheTextsWithoutACloudId)
{
    app.labelConfig.components[TIP_SLOT_QRCODE]->bShow = 0;
    auto page = Page(203, 203, 400, 300);
    device = page;
    EXPECT_TRUE(wnd->PrintLabel({"", kSerial, kIccid}).ok);
    EXPECT_TRUE(recorder.Messages().isEmpty());
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(HasInk(*page, QRect(0, 0, 319, 170)));
    EXPECT_TRUE(HasInk(*page, QRect(23, 176, 200, 50)));
}

TEST_F(PrintLabelTest, DownloadLinkComesFromTheAppUrlSetting)
{
    // The window reads the setting from its instance folder's config.ini, as the program does.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string instance = dir.path().toStdString() + "/";
    ASSERT_TRUE(SettingsFile(instance + "config.ini").Write("appurl", "https://partner.example").ok);
    const char* source = std::getenv("KESTREL_SOURCE_DIR");
    ASSERT_TRUE(source);
    CPaintManagerUI::SetInstance(instance);
    CPaintManagerUI::SetResourcePath(std::string(source) + "/skin/");
    app.instancePath = instance;
    auto* window = new CMainWnd(app);
    QWidget* host = window->Create(nullptr, "", UI_WNDSTYLE_FRAME);
    ASSERT_TRUE(host);
    app.labelConfig.components[TIP_SLOT_QRCODE]->flag = 1;
    auto page = Page(203, 203, 400, 300);
    device = page;
    EXPECT_TRUE(window->PrintLabel(kCamera).ok);
    delete host;   // the window takes its object with it
    EXPECT_EQ(DecodeQr(*page),
              std::vector<std::string>{std::string("https://partner.example/getmobileapp/kv27one/index.html?bing=") +
                                       kCloudId});
}

TEST_F(PrintLabelTest, NoPrinterIsSaidInOneErrorBox)
{
    device = nullptr;
    EXPECT_EQ(wnd->PrintLabel(kCamera).reason, "没有找到默认打印机");
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(recorder.Messages(), QStringList{QString::fromUtf8("错误: 没有找到默认打印机")});
    ASSERT_EQ(recorder.Boxes().size(), 1u);
    EXPECT_EQ(recorder.Boxes()[0].icon, mfc::Icon::Error);
}

TEST_F(PrintLabelTest, NoReachablePrintSystemMeansNoDefaultPrinter)
{
    // The program's own default printer path, with the print system's address naming a
    // socket nobody listens on: no default printer, said once.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray socket = (dir.path() + "/no-scheduler.sock").toLocal8Bit();
    ::setenv("CUPS_SERVER", socket.constData(), 1);
    label::SetPrintDeviceFactory({});
    EXPECT_FALSE(wnd->PrintLabel(kCamera).ok);
    EXPECT_EQ(recorder.Messages(), QStringList{QString::fromUtf8("错误: 没有找到默认打印机")});
}

TEST_F(PrintLabelTest, PrintsThroughAPdfPrinterAt203Dpi)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + "/label.pdf";
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(path);
    printer->setResolution(203);
    printer->setDocName("printer");
    device = printer;
    EXPECT_TRUE(wnd->PrintLabel(kCamera).ok);
    EXPECT_EQ(printer->logicalDpiX(), 203);
    device.reset();
    printer.reset();
    QFile pdf(path);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF"));
    EXPECT_EQ(bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r") + bytes.count("/Type /Page "), 1);
    // The QR code goes to the spooler as whole-dot rectangles, not as a picture, and they
    // cover exactly the dots the label shows on an image at the same resolution.
    EXPECT_FALSE(bytes.contains("/Subtype /Image")) << bytes.left(2000).toStdString();
    const PdfFills fills = FilledRectangles(bytes);
    ASSERT_FALSE(fills.rects.empty());
    EXPECT_TRUE(fills.wholeDots);
    const QImage sent = PaintRectangles(fills.rects, 8);
    EXPECT_EQ(DecodeQr(sent), std::vector<std::string>{kCloudId});
    // The same square drawn on an image page, cut to its ink with the same margin.
    QImage page(319, 239, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    label::DrawQrModules(painter, label::MakeQrImage(kCloudId), QRect(23, 23, 159, 159));
    painter.end();
    const QImage expected = CropToInk(page, 8);
    EXPECT_EQ(sent, expected);
}

// A default layout that cannot make a whole label (saved by an older designer, or a file put
// in place by hand) is refused in the error box with the reason, before any printer is asked:
// a label is never printed without its QR code.
TEST_F(PrintLabelTest, ALayoutThatCannotMakeAWholeLabelIsRefusedWithTheReason)
{
    struct Case {
        std::function<void(LabelConfig&)> damage;
        const char* box;
    };
    const Case cases[] = {
        {[](LabelConfig& c) { c.components[TIP_SLOT_QRCODE]->width = c.components[TIP_SLOT_QRCODE]->height = 100000; },
         "错误: 打印失败：二维码尺寸不在规定范围(1-30毫米)"},
        {[](LabelConfig& c) { c.components[TIP_SLOT_QRCODE]->x = 1e6; }, "错误: 打印失败：二维码超出标签范围，请修改坐标"},
        {[](LabelConfig& c) { c.num = 100000; }, "错误: 打印失败：每行标签数量不符合规定(1-10)"},
    };
    device = Page(203, 203, 400, 300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        app.labelConfig.SetBuiltInDefault();
        c.damage(app.labelConfig);
        recorder.Clear();
        EXPECT_FALSE(wnd->PrintLabel(kCamera).ok);
        EXPECT_EQ(recorder.Messages(), QStringList{QString::fromUtf8(c.box)});
        ASSERT_EQ(recorder.Boxes().size(), 1u);
        EXPECT_EQ(recorder.Boxes()[0].icon, mfc::Icon::Error);
        EXPECT_EQ(opened, 0);
    }
}
