// kestrel-cli qr as a dealer's script runs it: exit status, printed matrix, PNG output.
#include "label/QrEncoder.h"

#include <gtest/gtest.h>

#include <zbar.h>

#include <QImage>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadAll(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, std::size_t(n));
    close(fd);
    return s;
}

// Runs kestrel-cli with the arguments, no shell in between. stderr goes to a file so
// that neither pipe can fill up while the other is read.
Outcome RunCli(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    std::string program = KESTREL_CLI;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int outPipe[2];
    EXPECT_EQ(pipe(outPipe), 0);
    char errName[] = "/tmp/kestrel-qr-cli-XXXXXX";
    int errFd = mkstemp(errName);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    pid_t pid = -1;
    Outcome o;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    EXPECT_EQ(rc, 0) << program;
    o.out = ReadAll(outPipe[0]);
    int status = 0;
    if (rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        o.status = WEXITSTATUS(status);
    lseek(errFd, 0, SEEK_SET);
    o.err = ReadAll(errFd);
    unlink(errName);
    return o;
}

} // namespace

TEST(QrCli, PrintsVersionMaskAndTheMatrixRowByRow)
{
    const std::string text = "89860312345678901234";
    Outcome o = RunCli({"qr", text});
    ASSERT_EQ(o.status, 0) << o.err;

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
    } cases[] = {
        {{"qr", std::string(3000, 'a')}, 1},
        {{"qr", ""}, 1},
        {{"qr"}, 2},
        {{"qr", "x", "--scale", "0", "--png", "/tmp/never-written.png"}, 2},
    };
    for (const Case& c : cases) {
        Outcome o = RunCli(c.args);
        EXPECT_EQ(o.status, c.status) << c.args.size() << " args";
        EXPECT_TRUE(o.out.empty()) << o.out;
        EXPECT_FALSE(o.err.empty());
    }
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
    EXPECT_EQ(image.width(), (qr->Side() + 8) * 3);  // 4 light modules around, 3 pixels each

    QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < grey.height(); ++y)
        pixels.insert(pixels.end(), grey.constScanLine(y), grey.constScanLine(y) + grey.width());
    zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
    zbar::zbar_image_t* zimage = zbar::zbar_image_create();
    zbar::zbar_image_set_format(zimage, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(zimage, unsigned(grey.width()), unsigned(grey.height()));
    zbar::zbar_image_set_data(zimage, pixels.data(), pixels.size(), nullptr);
    ASSERT_EQ(zbar::zbar_scan_image(scanner, zimage), 1);
    const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(zimage);
    EXPECT_EQ(std::string(zbar::zbar_symbol_get_data(symbol), zbar::zbar_symbol_get_data_length(symbol)), text);
    zbar::zbar_image_destroy(zimage);
    zbar::zbar_image_scanner_destroy(scanner);
}
