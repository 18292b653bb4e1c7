// The print command through a real print spooler. A private scheduler runs for these tests
// only: its own configuration, listening on a local socket and nowhere else, no browsing,
// its own (empty) backend folder, and one queue whose device is a file. The queue's driver
// describes a 203 dpi label printer with 40 x 30 mm stock; its only filter hands the job's
// PDF through unchanged, so the file holds exactly what the program sent.
#include "QrDecode.h"

#include "label/LabelRenderer.h"
#include "mainwnd/CKestrelApp.h"
#include "mainwnd/CMainWnd.h"
#include "mfc/Modal.h"

#include <QByteArray>
#include <QFile>
#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// If either program is missing or not executable, SetUpTestSuite returns early, pid stays -1, and
// every test skips in SetUp.
const char* kCupsd = "/usr/sbin/cupsd";
const char* kCupsExec = "/usr/lib/cups/daemon/cups-exec";

// 40 x 30 mm in PostScript points is 40 × 72 / 25.4 ≈ 113 by 30 × 72 / 25.4 ≈ 85. The only
// cupsFilter line sends application/pdf to pass-through at cost 0.
const char* kPpd = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "LABEL.PPD"
*Manufacturer: "Test"
*Product: "(Label 203)"
*ModelName: "Label 203"
*ShortNickName: "Label 203"
*NickName: "Label 203"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter: "application/pdf 0 pass-through"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: w113h85
*PageSize w113h85/40 x 30 mm: "<</PageSize[113 85]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: w113h85
*PageRegion w113h85/40 x 30 mm: "<</PageSize[113 85]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: w113h85
*ImageableArea w113h85: "0 0 113 85"
*DefaultPaperDimension: w113h85
*PaperDimension w113h85: "113 85"
*OpenUI *Resolution/Resolution: PickOne
*OrderDependency: 10 AnySetup *Resolution
*DefaultResolution: 203dpi
*Resolution 203dpi/203 dpi: "<</HWResolution[203 203]>>setpagedevice"
*CloseUI: *Resolution
)PPD";

// The mode is applied after writing. The filter script is written 0755 so the scheduler can run
// it.
void Write(const fs::path& p, const std::string& text, mode_t mode = 0644)
{
    std::ofstream(p) << text;
    ::chmod(p.c_str(), mode);
}

class PrintQueueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (::access(kCupsd, X_OK) != 0 || ::access(kCupsExec, X_OK) != 0)
            return;
        // mkdtemp replaces the Xs in place, so the buffer must be writable. The folder it creates
        // is readable only by its owner, which is why 0755 follows.
        std::string tmpl = "/tmp/kestrel-cups-XXXXXX";
        if (!mkdtemp(tmpl.data()))
            return;
        root = tmpl;
        ::chmod(root.c_str(), 0755);
        for (const char* d : {"conf/ppd", "spool", "cache", "state", "tmp", "log", "out", "serverbin/filter",
                              "serverbin/daemon"})
            fs::create_directories(root / d);
        ::chmod((root / "out").c_str(), 01777);
        ::chmod((root / "tmp").c_str(), 01777);
        const std::string r = root.string();
        socket = r + "/cups.sock";

        Write(root / "conf/cupsd.conf",
              "Listen " + socket +
                  "\n"
                  "Browsing No\nBrowseLocalProtocols none\nDefaultShared No\nWebInterface No\n"
                  "LogLevel warn\nErrorPolicy abort-job\n"
                  "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                  "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
        const group* g = ::getgrgid(::getgid());
        Write(root / "conf/cups-files.conf",
              "ServerRoot " + r + "/conf\nRequestRoot " + r + "/spool\nCacheDir " + r + "/cache\nStateDir " + r +
                  "/state\nTempDir " + r + "/tmp\nErrorLog " + r + "/log/error_log\nAccessLog " + r +
                  "/log/access_log\nPageLog " + r + "/log/page_log\nServerBin " + r +
                  "/serverbin\nDataDir /usr/share/cups\nFileDevice Yes\nSystemGroup " +
                  std::string(g ? g->gr_name : "root") + "\n");
        Write(root / "conf/ppd/label.ppd", kPpd);
        Write(root / "conf/printers.conf", "<DefaultPrinter label>\nInfo Label 203\nDeviceURI file://" + r +
                                               "/out/job.pdf\nState Idle\nType 4\nAccepting Yes\nShared No\n"
                                               "</DefaultPrinter>\n");
        // The scheduler passes a filter the job file's name as its sixth argument, so cat copies
        // the PDF unchanged to the device.
        Write(root / "serverbin/filter/pass-through", "#!/bin/sh\nexec cat \"$6\"\n", 0755);
        // ServerBin points into the private root, so cups-exec must be linked into its daemon
        // folder.
        fs::create_symlink(kCupsExec, root / "serverbin/daemon/cups-exec");

        const std::string conf = r + "/conf/cupsd.conf";
        const std::string files = r + "/conf/cups-files.conf";
        // The child replaces itself with the scheduler, running in the foreground so pid stays the
        // scheduler's. _exit(127) ends the child if exec fails, without running the test process's
        // exit handlers.
        pid = ::fork();
        if (pid == 0) {
            ::execl(kCupsd, kCupsd, "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The code waits up to 100 × 50 ms = 5 s for the socket. If it never appears, SetUp skips
        // every test.
        for (int i = 0; i < 100 && !fs::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Every spooler call of this process goes to the private scheduler.
        ::setenv("CUPS_SERVER", socket.c_str(), 1);
    }

    static void TearDownTestSuite()
    {
        // SIGTERM stops the scheduler, and waitpid reaps it before its folder is removed.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
        std::error_code ec;
        if (!root.empty())
            fs::remove_all(root, ec);
    }

    void SetUp() override
    {
        if (pid <= 0 || !fs::exists(socket))
            GTEST_SKIP() << "no print scheduler to run privately";
        label::InstallLabelFontSubstitution();
    }

    // The job file once the scheduler has finished writing it.
    static QByteArray WaitForJob()
    {
        const fs::path job = root / "out/job.pdf";
        QByteArray last;
        for (int i = 0; i < 200; ++i) {
            QFile f(QString::fromStdString(job.string()));
            if (f.open(QIODevice::ReadOnly)) {
                QByteArray bytes = f.readAll();
                if (bytes.trimmed().endsWith("%%EOF") && bytes == last)
                    return bytes;
                last = bytes;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return last;
    }

    // Static, so every test in the suite shares the one scheduler and folder.
    static inline fs::path root;
    static inline std::string socket;
    static inline pid_t pid = -1;
};

// The one 1-bit picture of a PDF page (the QR bitmap), as an image.
QImage OneBitImage(const QByteArray& pdf)
{
    // Only the first one-bit image in the file is read.
    const int at = pdf.indexOf("/BitsPerComponent 1");
    if (at < 0)
        return {};
    const int dictStart = pdf.lastIndexOf("<<", at);
    const int dictEnd = pdf.indexOf(">>", at);
    const QByteArray dict = pdf.mid(dictStart, dictEnd - dictStart);
    // Reads the integer after a key in the image dictionary, cut at a space or newline. A missing
    // key gives 0, which the size check below turns into a null image.
    auto number = [&](const char* key) {
        const int k = dict.indexOf(key);
        return k < 0 ? 0 : dict.mid(k + int(strlen(key))).trimmed().split(' ').first().split('\n').first().toInt();
    };
    const int w = number("/Width");
    const int h = number("/Height");
    // Skips the word "stream" and then its line end, which may be CRLF or LF.
    const int dataStart = pdf.indexOf("stream", dictEnd) + 6;
    const int begin = pdf.at(dataStart) == '\r' ? dataStart + 2 : dataStart + 1;
    const int end = pdf.indexOf("endstream", begin);
    // Rows are padded to whole bytes: a width of 25 gives 4 bytes per row.
    const int rowBytes = (w + 7) / 8;
    QByteArray packed;
    const quint32 size = quint32(rowBytes * h);
    // qUncompress expects the expected length as four big-endian bytes before the zlib data. So
    // the stream is assumed to be zlib-compressed, and its decompressed size must equal rowBytes ×
    // h.
    packed.append(char(size >> 24)).append(char(size >> 16)).append(char(size >> 8)).append(char(size));
    packed.append(pdf.mid(begin, end - begin));
    const QByteArray bits = qUncompress(packed);
    if (w <= 0 || h <= 0 || bits.size() != int(size))
        return {};
    // DeviceGray, one bit: 0 black, 1 white (inverted by a /Decode [1 0]).
    QImage image(w, h, QImage::Format_Mono);
    const bool inverted = dict.contains("/Decode [1 0]");
    image.setColorTable(inverted ? QList<QRgb>{qRgb(255, 255, 255), qRgb(0, 0, 0)}
                                 : QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)});
    for (int y = 0; y < h; ++y)
        memcpy(image.scanLine(y), bits.constData() + y * rowBytes, rowBytes);
    return image;
}

}  // namespace

TEST_F(PrintQueueTest, DefaultPrinterOpensAtItsDriversResolutionAndStock)
{
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    ASSERT_FALSE(info.isNull());
    // The printer name comes from printers.conf, where the only queue is declared as the default.
    EXPECT_EQ(info.printerName(), "label");
    std::shared_ptr<QPaintDevice> device = label::OpenPrintDevice();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->logicalDpiX(), 203);
    EXPECT_EQ(device->logicalDpiY(), 203);
    auto* printer = dynamic_cast<QPrinter*>(device.get());
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(printer->docName(), "printer");
    // The PPD's 113 x 85 point stock, within a point of rounding.
    EXPECT_NEAR(printer->pageLayout().fullRect(QPageLayout::Point).width(), 113, 1);
    EXPECT_NEAR(printer->pageLayout().fullRect(QPageLayout::Point).height(), 85, 1);
}

TEST_F(PrintQueueTest, PrintCommandSendsOneLabelPageWhoseQrReadsBack)
{
    CKestrelApp app;
    app.labelConfig.SetBuiltInDefault();
    CMainWnd wnd(app);
    // Any message box raised while printing would be recorded here instead of shown.
    mfc::ScopedModalRecorder boxes;
    wnd.PrintLabel("QXEF12345678ABCD", "EF00000000A78514", "89860000000000000042");
    EXPECT_TRUE(boxes.Messages().isEmpty());

    const QByteArray pdf = WaitForJob();
    ASSERT_TRUE(pdf.startsWith("%PDF")) << "no job arrived";
    // A page object may be followed by a newline or a space. The count of 1 covers both forms and
    // excludes /Type /Pages.
    EXPECT_EQ(pdf.count("/Type /Page\n") + pdf.count("/Type /Page "), 1);
    EXPECT_TRUE(pdf.contains("/MediaBox [0 0 113")) << pdf.left(1500).toStdString();
    // No image in the job may be JPEG-compressed.
    EXPECT_FALSE(pdf.contains("/DCTDecode"));

    // The QR bitmap travels as sent: one pixel per module, and it reads back.
    QImage qr = OneBitImage(pdf);
    ASSERT_FALSE(qr.isNull());
    // The image must match the window's QR bitmap pixel for pixel, so it was sent one pixel per
    // module, unscaled.
    EXPECT_EQ(qr.size(), wnd.qrBitmap.size());
    EXPECT_EQ(qr.convertToFormat(QImage::Format_RGB32), wnd.qrBitmap.convertToFormat(QImage::Format_RGB32));
    // Enlarging 8 times without smoothing keeps module edges sharp for the decoder.
    const QImage big = qr.scaled(qr.width() * 8, qr.height() * 8, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    EXPECT_EQ(DecodeQr(big), std::vector<std::string>{"QXEF12345678ABCD"});
}
