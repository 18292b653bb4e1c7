// The print command through a real print spooler. A private scheduler, unpacked from the
// distribution's package into the build folder, runs for these tests only: its own
// configuration, listening on a local socket and nowhere else, no browsing, its own (empty)
// backend folder, one queue whose device is a file and one that accepts no jobs. The
// queues' driver describes a 203 dpi label printer with 40 x 30 mm stock; its only filter
// hands the job's PDF through unchanged, so the file holds exactly what the program sent.
#include "PdfDots.h"
#include "QrDecode.h"

#include "label/LabelRenderer.h"
#include "mainwnd/CKestrelApp.h"
#include "mainwnd/CMainWnd.h"
#include "mfc/Modal.h"

#include <QByteArray>
#include <QFile>
#include <QPageSize>
#include <QPainter>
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

#ifdef KESTREL_CUPS_ROOT
// Without the build's unpacked scheduler root this stays empty, so SetUpTestSuite returns at once,
// pid stays -1, and each test skips in SetUp.
const std::string kCupsRoot = KESTREL_CUPS_ROOT;
#else
const std::string kCupsRoot;
#endif
// All three paths point into the unpacked package tree; when kCupsRoot is empty they become
// root-relative strings that the access checks below reject.
const std::string kCupsd = kCupsRoot + "/usr/sbin/cupsd";
const std::string kCupsExec = kCupsRoot + "/usr/lib/cups/daemon/cups-exec";
const std::string kCupsData = kCupsRoot + "/usr/share/cups";

// The one driver shared by both queues: a 113 x 85 point page (40 x 30 mm) at 203 x 203 dpi, and a
// cupsFilter line that sends application/pdf at cost 0 to the pass-through filter written below.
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

// Writes the whole text, then sets the mode explicitly so the result does not depend on the
// process umask; the filter script needs 0755 to run.
void Write(const fs::path& p, const std::string& text, mode_t mode = 0644)
{
    std::ofstream(p) << text;
    ::chmod(p.c_str(), mode);
}

// The scheduler is shared by every test in the suite: SetUpTestSuite starts it once, SetUp checks
// it is up, and TearDownTestSuite stops it and deletes its tree.
class PrintQueueTest : public ::testing::Test {
protected:
    // Each early return leaves pid at -1, which SetUp turns into a failure, or into a skip when no
    // scheduler was unpacked.
    static void SetUpTestSuite()
    {
        if (kCupsRoot.empty() || ::access(kCupsd.c_str(), X_OK) != 0 || ::access(kCupsExec.c_str(), X_OK) != 0)
            return;
        std::string tmpl = "/tmp/kestrel-cups-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, which is why it is handed the string's own
        // writable buffer.
        if (!mkdtemp(tmpl.data()))
            return;
        root = tmpl;
        ::chmod(root.c_str(), 0755);
        // The scheduler's server, spool, cache, state, temp, log and binary folders all live under
        // root; out and tmp are then made world-writable with the sticky bit so any user the
        // scheduler runs jobs as can create files there.
        for (const char* d : {"conf/ppd", "spool", "cache", "state", "tmp", "log", "out", "serverbin/filter",
                              "serverbin/daemon"})
            fs::create_directories(root / d);
        ::chmod((root / "out").c_str(), 01777);
        ::chmod((root / "tmp").c_str(), 01777);
        const std::string r = root.string();
        // The only address cupsd.conf listens on, and the value CUPS_SERVER is set to below.
        socket = r + "/cups.sock";

        // The scheduler listens only on the socket, with no browsing, sharing or web interface,
        // and a failed job is aborted instead of stopping the queue.
        Write(root / "conf/cupsd.conf",
              "Listen " + socket +
                  "\n"
                  "Browsing No\nBrowseLocalProtocols none\nDefaultShared No\nWebInterface No\n"
                  "LogLevel warn\nErrorPolicy abort-job\n"
                  "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                  "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
        // SystemGroup names the caller's own group; when getgrgid finds no entry, root is used.
        const group* g = ::getgrgid(::getgid());
        Write(root / "conf/cups-files.conf",
              "ServerRoot " + r + "/conf\nRequestRoot " + r + "/spool\nCacheDir " + r + "/cache\nStateDir " + r +
                  "/state\nTempDir " + r + "/tmp\nErrorLog " + r + "/log/error_log\nAccessLog " + r +
                  "/log/access_log\nPageLog " + r + "/log/page_log\nServerBin " + r +
                  "/serverbin\nDataDir " + kCupsData + "\nPrintcap " + r + "/state/printcap\nFileDevice Yes\nSystemGroup " +
                  std::string(g ? g->gr_name : "root") + "\n");
        // The scheduler looks up each queue's driver as ppd/<queue name>.ppd, so both queues get a
        // copy.
        Write(root / "conf/ppd/label.ppd", kPpd);
        Write(root / "conf/ppd/refusing.ppd", kPpd);
        // label is the default queue and writes its jobs to out/job.pdf; refusing has Accepting
        // No, so its refused.pdf must never appear, which the last test checks.
        Write(root / "conf/printers.conf", "<DefaultPrinter label>\nInfo Label 203\nDeviceURI file://" + r +
                                               "/out/job.pdf\nState Idle\nType 4\nAccepting Yes\nShared No\n"
                                               "</DefaultPrinter>\n"
                                               "<Printer refusing>\nInfo Label 203, closed\nDeviceURI file://" + r +
                                               "/out/refused.pdf\nState Idle\nType 4\nAccepting No\nShared No\n"
                                               "</Printer>\n");
        // A filter is called with the job's file name as its sixth argument, so cat copies the
        // job's PDF to the device byte for byte.
        Write(root / "serverbin/filter/pass-through", "#!/bin/sh\nexec cat \"$6\"\n", 0755);
        // The scheduler runs its helpers through ServerBin/daemon/cups-exec, which this private
        // ServerBin does not otherwise contain.
        fs::create_symlink(kCupsExec, root / "serverbin/daemon/cups-exec");

        const std::string conf = r + "/conf/cupsd.conf";
        const std::string files = r + "/conf/cups-files.conf";
        // No message bus: the scheduler registers its queues with the colour manager over
        // the system bus when it finds one, and these queues are nobody else's business.
        std::vector<std::string> env = {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + r + "/no-bus",
                                        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + r + "/no-bus"};
        // Every DBUS_ variable is dropped and replaced by the two above, which name a socket that
        // is never created.
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DBUS_", 5) != 0)
                env.emplace_back(*e);
        // envp points into env's strings, so env must stay alive until execve.
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // -f keeps cupsd in the foreground, so the forked pid is the scheduler itself and kill and
        // waitpid in TearDownTestSuite reach it.
        const char* argv[] = {kCupsd.c_str(), "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
        // The child calls _exit(127) if execve fails, so it never returns into the test runner.
        pid = ::fork();
        if (pid == 0) {
            ::execve(kCupsd.c_str(), const_cast<char* const*>(argv), envp.data());
            ::_exit(127);
        }
        // Waits at most 100 x 50 ms = 5 s for the socket; if it never appears, SetUp fails every
        // test.
        for (int i = 0; i < 100 && !fs::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Every spooler call of this process goes to the private scheduler.
        ::setenv("CUPS_SERVER", socket.c_str(), 1);
    }

    static void TearDownTestSuite()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            // Resetting pid makes a second TearDownTestSuite call do nothing.
            pid = -1;
        }
        std::error_code ec;
        // The error_code overload reports failure through ec and does not throw during teardown.
        if (!root.empty())
            fs::remove_all(root, ec);
    }

    void SetUp() override
    {
        if (pid <= 0 || !fs::exists(socket)) {
            // A build that unpacked the scheduler must run these tests, never skip them.
            if (!kCupsRoot.empty())
                FAIL() << "the private print scheduler " << kCupsd << " did not start; see " << root / "log/error_log";
            GTEST_SKIP() << "no print scheduler to run privately (built with KESTREL_PRIVATE_CUPSD=OFF)";
        }
        label::InstallLabelFontSubstitution();
    }

    // The job file once the scheduler has finished writing it.
    static QByteArray WaitForJob()
    {
        // Polls at most 200 x 50 ms = 10 s. A read counts as finished only when it ends in %%EOF
        // and equals the previous read; on timeout the last read is returned, possibly empty, for
        // the caller's %PDF assertion to report.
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

    // Static because the suite-wide setup and teardown fill them before any test object exists.
    static inline fs::path root;
    static inline std::string socket;
    static inline pid_t pid = -1;
};

}  // namespace

TEST_F(PrintQueueTest, DefaultPrinterOpensAtItsDriversResolutionAndStock)
{
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    ASSERT_FALSE(info.isNull());
    EXPECT_EQ(info.printerName(), "label");
    // The default printer from the private scheduler should open with the driver's 203 dpi and its
    // 113 x 85 point stock.
    std::shared_ptr<QPaintDevice> device = label::OpenPrintDevice();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->logicalDpiX(), 203);
    EXPECT_EQ(device->logicalDpiY(), 203);
    auto* printer = dynamic_cast<QPrinter*>(device.get());
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(printer->docName(), "printer");
    EXPECT_NEAR(printer->pageLayout().fullRect(QPageLayout::Point).width(), 113, 1);
    EXPECT_NEAR(printer->pageLayout().fullRect(QPageLayout::Point).height(), 85, 1);
}

TEST_F(PrintQueueTest, PrintCommandSendsOneLabelPageWhoseQrReadsBack)
{
    CKestrelApp app;
    app.labelConfig.SetBuiltInDefault();
    CMainWnd wnd(app);
    mfc::ScopedModalRecorder boxes;
    (void)wnd.PrintLabel({"QXEF12345678ABCD", "EF00000000A78514", "89860000000000000042"});
    EXPECT_TRUE(boxes.Messages().isEmpty());

    const QByteArray pdf = WaitForJob();
    ASSERT_TRUE(pdf.startsWith("%PDF")) << "no job arrived";
    // Exactly one page object, one label row.
    EXPECT_EQ(pdf.count("/Type /Page\n") + pdf.count("/Type /Page "), 1);
    // The page width must be the driver's 113 points, so the job was laid out for the queue's
    // stock.
    EXPECT_TRUE(pdf.contains("/MediaBox [0 0 113")) << pdf.left(1500).toStdString();
    EXPECT_FALSE(pdf.contains("/DCTDecode"));

    // The QR code travels as whole-dot rectangles of the printer's 203 dpi, on exactly the
    // dots the label shows on an image page of that resolution, and it reads back.
    EXPECT_FALSE(pdf.contains("/Subtype /Image"));
    const PdfFills fills = FilledRectangles(pdf);
    ASSERT_FALSE(fills.rects.empty());
    EXPECT_TRUE(fills.wholeDots);
    // The same 16-dot margin is used here and in CropToInk below, so both images line up dot for
    // dot.
    const QImage sent = PaintRectangles(fills.rects, 16);
    QImage page(319, 239, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    // QRect(23, 23, 159, 159) is where the default layout puts the QR square at 203 dpi.
    label::DrawQrModules(painter, label::MakeQrImage("QXEF12345678ABCD"), QRect(23, 23, 159, 159));
    painter.end();
    EXPECT_EQ(sent, CropToInk(page, 16));
    EXPECT_EQ(DecodeQr(sent), std::vector<std::string>{"QXEF12345678ABCD"});
}

TEST_F(PrintQueueTest, NoPrinterAndARefusedJobAreSaidInOneErrorBox)
{
    CKestrelApp app;
    app.labelConfig.SetBuiltInDefault();
    CMainWnd wnd(app);
    struct Case {
        const char* destination;   // the default destination the print system is told to use
        const char* box;           // the one box expected, or its start
        bool reason;               // the print system's reason follows
    };
    // absent names no destination the scheduler knows; refusing exists but accepts no jobs, so its
    // box carries the print system's reason after the prefix, checked only as being more than five
    // characters longer.
    for (const Case& c : {Case{"absent", "错误: 没有找到默认打印机", false}, Case{"refusing", "错误: 打印失败：", true}}) {
        SCOPED_TRACE(c.destination);
        ::setenv("PRINTER", c.destination, 1);
        mfc::ScopedModalRecorder boxes;
        (void)wnd.PrintLabel({"QXEF12345678ABCD", "EF00000000A78514", "89860000000000000042"});
        ::unsetenv("PRINTER");
        ASSERT_EQ(boxes.Messages().size(), 1);
        const QString box = boxes.Messages()[0];
        // Prints the actual box text so the print system's reason shows in the test log.
        std::printf("%s: %s\n", c.destination, box.toUtf8().constData());
        if (c.reason)
            EXPECT_TRUE(box.startsWith(QString::fromUtf8(c.box)) && box.size() > QString::fromUtf8(c.box).size() + 5)
                << box.toStdString();
        else
            EXPECT_EQ(box, QString::fromUtf8(c.box));
        EXPECT_EQ(boxes.Boxes()[0].icon, mfc::Icon::Error);
    }
    // The refused job must not have reached the refusing queue's file device.
    EXPECT_FALSE(fs::exists(root / "out/refused.pdf"));
}
