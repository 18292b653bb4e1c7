// kestrel-cli label, run as a dealer's script runs it.
#include "QrDecode.h"

#include "label/LabelConfig.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "support/Process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

struct CliResult {
    int status = -1;
    QString err;
};

// This is empty when KESTREL_BINARY_DIR is unset, and SetUp then skips the test.
QString Cli()
{
    const char* dir = std::getenv("KESTREL_BINARY_DIR");
    return dir ? QString::fromLocal8Bit(dir) + "/bin/kestrel-cli" : QString();
}

CliResult RunCli(const QStringList& args)
{
    // The counter is process-wide, so each run gets a distinct path under the test temp directory,
    // ending cli-label-1, cli-label-2 and so on.
    static int runs = 0;
    std::vector<std::string> argv{"label"};
    for (const QString& a : args)
        argv.push_back(a.toStdString());
    const testsupport::Finished run = testsupport::RunProcess(
        Cli().toStdString(), argv, ::testing::TempDir() + "/cli-label-" + std::to_string(++runs));
    CliResult r;
    r.status = run.status;
    r.err = QString::fromStdString(run.err);
    return r;
}

class CliLabelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (Cli().isEmpty() || !QFile::exists(Cli()))
            GTEST_SKIP() << "kestrel-cli not built";
        // The QTemporaryDir holds each test's output files and is removed along with the fixture.
        ASSERT_TRUE(dir.isValid());
    }
    QTemporaryDir dir;
};

}  // namespace

TEST_F(CliLabelTest, WritesTheLabelRowAtTheAskedResolution)
{
    const QStringList texts{"--cloud-id", "QXEF12345678ABCD", "--sn", "EF00000000A78514", "--iccid", "8986000000"};
    const QString png = dir.path() + "/l.png";
    ASSERT_EQ(RunCli(texts + QStringList{"--png", png}).status, 0);
    QImage image(png);
    // 319 x 239 is the picture at the default resolution, and its QR code must decode to the cloud
    // id alone.
    EXPECT_EQ(image.size(), QSize(319, 239));
    EXPECT_EQ(DecodeQr(image), std::vector<std::string>{"QXEF12345678ABCD"});

    ASSERT_EQ(RunCli(texts + QStringList{"--dpi", "300x600", "--png", png}).status, 0);
    // Unequal resolutions scale the axes separately: width grows by 472/319, about 1.48, and
    // height by 708/239, about 2.96, which is twice as much.
    EXPECT_EQ(QImage(png).size(), QSize(472, 708));

    // A layout file: two labels a row, the QR code carrying the download link.
    LabelConfig cfg;
    cfg.SetBuiltInDefault();
    cfg.num = 2;
    // Setting flag 1 on the QR slot makes the code carry the download link built from --appurl and
    // the cloud id, as checked below.
    cfg.components[TIP_SLOT_QRCODE]->flag = 1;
    const QString layout = dir.path() + "/layout.xml";
    ASSERT_TRUE(cfg.SaveToFile(layout.toStdString()));
    ASSERT_EQ(RunCli(texts + QStringList{"--layout", layout, "--appurl", "https://partner.example", "--png", png})
                  .status,
              0);
    image = QImage(png);
    // Two labels a row give a width of 638 = 2 x 319, so the right label is the crop starting at x
    // 319.
    EXPECT_EQ(image.size(), QSize(638, 239));
    EXPECT_EQ(DecodeQr(image.copy(319, 0, 319, 239)),
              std::vector<std::string>{"https://partner.example/getmobileapp/kv27one/index.html?bing=QXEF12345678ABCD"});
}

TEST_F(CliLabelTest, RefusesWhatThePrintCommandRefuses)
{
    const QString png = dir.path() + "/l.png";
    // An empty serial number is refused before any picture is written.
    CliResult r = RunCli({"--cloud-id", "QX1", "--sn", "", "--iccid", "89", "--png", png});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(QString::fromUtf8("打印失败：设备SN为空"))) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(png));

    QFile bad(dir.path() + "/bad.xml");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("<TipsConfig><TipsLabel/></TipsConfig>");
    bad.close();
    EXPECT_EQ(RunCli({"--cloud-id", "QX1", "--sn", "S", "--iccid", "89", "--layout", bad.fileName(), "--png", png}).status, 1);
    // The tests expect status 2, unlike the refusals' 1, for a run without --png and for --dpi 0.
    EXPECT_EQ(RunCli({"--cloud-id", "QX1", "--sn", "S", "--iccid", "89"}).status, 2);
    EXPECT_EQ(RunCli({"--cloud-id", "QX1", "--sn", "S", "--iccid", "89", "--dpi", "0", "--png", png}).status, 2);
}

// Layouts that cannot make a whole label end with status 1 and the reason, and no picture:
// a QR square of 100000 mm (which once gave labels without their QR code and status 0), and a
// 100 KB layout of 1020 lines on labels 0.2 mm wide (which once drew for minutes).
TEST_F(CliLabelTest, RefusesALayoutThatCannotMakeAWholeLabel)
{
    // Each case damages a fresh built-in default layout in one way and names the reason the run
    // must report.
    struct Case {
        const char* what;
        std::function<void(LabelConfig&)> damage;
        const char* reason;
    };
    const Case cases[] = {
        {"QR 100000 mm",
         [](LabelConfig& c) { c.components[TIP_SLOT_QRCODE]->width = c.components[TIP_SLOT_QRCODE]->height = 100000; },
         "打印失败：二维码尺寸不在规定范围(1-30毫米)"},
        {"QR off the label", [](LabelConfig& c) { c.components[TIP_SLOT_QRCODE]->y = 25; },
         "打印失败：二维码超出标签范围，请修改坐标"},
        {"1020 lines",
         [](LabelConfig& c) {
             // A 1 mm label with 10 per row and 1016 extra text lines, far past the 32-component
             // limit the message names.
             c.width = 1;
             c.num = 10;
             for (int i = 0; i < 1016; ++i)
                 c.AddComponent(TIP_TYPE_TEXT, 1, 0, 0.03 * i, 0, 0, 1, "售后服务电话 400-000-0000 扫码下载APP查看设备", 0);
             c.components[TIP_SLOT_QRCODE]->bShow = 0;
         },
         "打印失败：标签组件过多：一张标签最多32个组件"},
        {"labels 0.2 mm wide", [](LabelConfig& c) { c.width = 0.2; c.components[TIP_SLOT_QRCODE]->bShow = 0; },
         "打印失败：标签宽度不在规定范围(1-90毫米)"},
    };
    const QString png = dir.path() + "/l.png";
    // Every case writes the same layout path, and the picture must never appear, so a case that
    // wrote it would also fail the cases after it.
    for (const Case& c : cases) {
        LabelConfig cfg;
        cfg.SetBuiltInDefault();
        c.damage(cfg);
        const QString layout = dir.path() + "/layout.xml";
        ASSERT_TRUE(cfg.SaveToFile(layout.toStdString())) << c.what;
        const CliResult r = RunCli({"--cloud-id", "QXEF12345678ABCD", "--sn", "EF00000000A78514", "--iccid",
                                    "8986000000", "--layout", layout, "--png", png});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.reason))) << c.what << ": " << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(png)) << c.what;
    }
}
