// kestrel-cli qr as a dealer's script runs it: exit status, printed matrix, PNG output.
#include "label/QrEncoder.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <zbar.h>

#include <QImage>
#include <QTemporaryDir>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Outcome = testsupport::Finished;

// Runs kestrel-cli with the arguments, no shell in between (support/Process.h).
Outcome RunCli(const std::vector<std::string>& args)
{
    const std::string stem = ::testing::TempDir() + "/qr-cli";
    const testsupport::Child child = testsupport::StartProcess(KESTREL_CLI, args, stem + "-out", stem + "-err");
    EXPECT_EQ(child.error, 0) << KESTREL_CLI;
    return testsupport::WaitProcess(child);
}

} // namespace

TEST(QrCli, PrintsVersionMaskAndTheMatrixRowByRow)
{
    const std::string text = "89860312345678901234";
    Outcome o = RunCli({"qr", text});
    ASSERT_EQ(o.status, 0) << o.err;

    // The expected text comes from the same encoder run in this process, so this checks the CLI's
    // output format rather than the encoding: a version line, a mask line, then Side() rows with
    // '#' for dark and '.' for light modules, x across and y down.
    auto qr = std::make_unique<QrEncoder>();
    ASSERT_TRUE(qr->Encode(text.c_str()));
    std::ostringstream expected;
    expected << "version " << qr->Version() << "\nmask " << qr->Mask() << "\n";
    for (int y = 0; y < qr->Side(); ++y) {
        for (int x = 0; x < qr->Side(); ++x)
            expected << (qr->Module(x, y) ? '#' : '.');
        expected << '\n';
    }
    EXPECT_EQ(o.out, expected.str());
}

TEST(QrCli, RefusesTextsThatDoNotFit)
{
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // The last case names this path, and the check after the loop shows that a rejected scale
    // stops the command before any PNG is written.
    const std::string neverWritten = ::testing::TempDir() + "/never-written.png";
    // Status 1 is for texts the encoder refuses (too long or empty) and status 2 for bad arguments
    // (no text, or scale 0); every case must leave stdout empty and print something to stderr.
    const Case cases[] = {
        {{"qr", std::string(3000, 'a')}, 1},
        {{"qr", ""}, 1},
        {{"qr"}, 2},
        {{"qr", "x", "--scale", "0", "--png", neverWritten}, 2},
    };
    for (const Case& c : cases) {
        Outcome o = RunCli(c.args);
        EXPECT_EQ(o.status, c.status) << c.args.size() << " args";
        EXPECT_TRUE(o.out.empty()) << o.out;
        EXPECT_FALSE(o.err.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(neverWritten));
}

TEST(QrCli, WritesAPngThatDecodes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string png = dir.filePath("label.png").toStdString();
    const std::string text = "https://partner.example/getmobileapp/kv27one/index.html?bing=QXKV27A1B2C3D4E5F6G7";
    Outcome o = RunCli({"qr", text, "--png", png, "--scale", "3"});
    ASSERT_EQ(o.status, 0) << o.err;

    QImage image(QString::fromStdString(png));
    ASSERT_FALSE(image.isNull());
    auto qr = std::make_unique<QrEncoder>();
    ASSERT_TRUE(qr->Encode(text.c_str()));
    // For example, a 25-module symbol gives (25 + 8) * 3 = 99 pixels across.
    EXPECT_EQ(image.width(), (qr->Side() + 8) * 3);  // 4 light modules around, 3 pixels each

    // Grayscale8 scanlines can be padded at their ends, so rows are copied one at a time into a
    // tightly packed buffer that matches the width-by-height Y800 layout handed to zbar.
    QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < grey.height(); ++y)
        pixels.insert(pixels.end(), grey.constScanLine(y), grey.constScanLine(y) + grey.width());
    zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
    // Binary mode makes zbar return the raw bytes, so they can be compared exactly with the input
    // text.
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
    zbar::zbar_image_t* zimage = zbar::zbar_image_create();
    zbar::zbar_image_set_format(zimage, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(zimage, unsigned(grey.width()), unsigned(grey.height()));
    zbar::zbar_image_set_data(zimage, pixels.data(), pixels.size(), nullptr);
    // Exactly one symbol must be found in the image.
    ASSERT_EQ(zbar::zbar_scan_image(scanner, zimage), 1);
    const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(zimage);
    EXPECT_EQ(std::string(zbar::zbar_symbol_get_data(symbol), zbar::zbar_symbol_get_data_length(symbol)), text);
    zbar::zbar_image_destroy(zimage);
    zbar::zbar_image_scanner_destroy(scanner);
}
