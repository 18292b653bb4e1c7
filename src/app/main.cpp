// The kestrel program: start-up, the frame run modally, shutdown.
#include "app/CKestrelDlg.h"
#include "app/FirstFrame.h"
#include "app/InstanceStart.h"
#include "app/QuitOnSignals.h"
#include "app/QtTranslations.h"
#include "app/StartupOptions.h"
#include "demo/DemoWorld.h"
#include "duilib/UIlib.h"
#include "label/Printing.h"
#include "mainwnd/CKestrelApp.h"
#include "mainwnd/CMainWnd.h"
#include "mfc/Modal.h"
#include "win/FolderPath.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    // The arguments are read before QApplication exists, so that --help, --version and a usage
    // error need no display. The toolkit's own options are passed over here and read again below.
    QStringList given;
    for (int i = 1; i < argc; ++i)
        given << QString::fromLocal8Bit(argv[i]);
    if (const int status = CheckStartupCommandLine(given); status >= 0)
        return status;

    QApplication application(argc, argv);
    QuitOnSignals();
    QApplication::setApplicationName(QStringLiteral("Kestrel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrel"));
    // One look on every desktop: the skins give the colours.
    QApplication::setStyle(QStringLiteral("Fusion"));
    duilib::InstallFontAliases();
    const std::unique_ptr<QTranslator> qtTexts = InstallQtTranslations();
    // The page set-up dialog is the print module's, opened when first asked for.
    mfc::SetPrintSetupDialog([](QWidget* owner) {
        QString error;
        const int accepted = label::PageSetup(owner, error);
        if (accepted < 0)
            mfc::MessageBox(owner, error, QString::fromUtf8("错误"), mfc::Icon::Error);
        return accepted == 1 ? mfc::IDOK : mfc::IDCANCEL;
    });

    StartupOptions options;
    // By now QApplication has taken its own options out of the arguments. mid(1) drops the program
    // name.
    if (const int status = ReadStartupCommandLine(application.arguments().mid(1), options); status >= 0)
        return status;

    const std::string executableDir = win::FolderPath(QCoreApplication::applicationDirPath().toStdString()).Path();
    InstanceStart instance;
    // A non-zero status from PrepareInstance ends the program with that status; zero leaves
    // `instance` filled for the rest of start-up.
    if (const int status = PrepareInstance(options, executableDir, instance))
        return status;
    const std::string& home = instance.home;

    std::unique_ptr<DemoWorld> world;
    bool demoCameras = false;
    if (options.demo) {
        world = std::make_unique<DemoWorld>();
        // A world that cannot be prepared ends the program with status 1. Cameras or the partner
        // service that fail to start are only reported. demoCameras keeps whether the cameras came
        // up, since only then is the automatic search scheduled.
        if (const kestrel::Outcome prepared = world->Prepare(home, instance.programFiles); !prepared) {
            std::fprintf(stderr, "kestrel: demo: %s\n", prepared.reason.c_str());
            return 1;
        }
        const kestrel::Outcome cameras = StartDemoCameras(*world);
        demoCameras = cameras.ok;
        if (!cameras)
            std::fprintf(stderr, "kestrel: demo cameras: %s\n", cameras.reason.c_str());
        if (const kestrel::Outcome partner = StartDemoPartner(*world); !partner)
            std::fprintf(stderr, "kestrel: demo partner service: %s\n", partner.reason.c_str());
    }

    CPaintManagerUI::SetInstance(home);
    // The skin folder is looked up under the instance path that SetInstance just set from home.
    CPaintManagerUI::SetResourcePath(CPaintManagerUI::GetInstancePath() + "skin/");

    CKestrelApp app;
    app.instancePath = CPaintManagerUI::GetInstancePath();

    // status stays 0 unless the demo world reports its end; its callback then sets 1 and closes
    // the frame, which ends DoModal.
    int status = 0;
    {
        // The frame lives in this block, so it is destroyed before the world's callback is cleared
        // and the world released below.
        CKestrelDlg frame(app);
        if (world) {
            // Without its simulators the demo shows nothing true: it ends, and says why.
            world->OnProgramEnded([&frame, &status](const std::string& why) {
                std::fprintf(stderr, "kestrel: the demo ends: %s\n", why.c_str());
                status = 1;
                frame.close();
            });
        }
        if (demoCameras) {
            // The demo searches by itself once the window is up, as an operator would.
            QTimer::singleShot(300, &frame, [&frame] {
                CMainWnd* wnd = frame.GetMainWnd();
                if (!wnd || !wnd->ClickControl("searchbtn"))
                    std::fprintf(stderr, "kestrel: demo: the main window has no search button\n");
            });
        }
        if (!options.screenshot.empty()) {
            const QString file = QString::fromStdString(options.screenshot);
            // The picture is taken screenshotDelayMs after start-up, 4000 ms by default. stdout is
            // flushed so that the line appears at once even when output is piped.
            QTimer::singleShot(options.screenshotDelayMs, &frame, [&frame, file] {
                if (frame.grab().save(file, "PNG"))
                    std::printf("kestrel: screenshot saved to %s\n", qPrintable(file));
                else
                    std::fprintf(stderr, "kestrel: cannot save the screenshot to %s\n", qPrintable(file));
                std::fflush(stdout);
            });
        }
        ExitAtFirstFrame(frame);
        frame.DoModal();
    }
    if (world)
        world->OnProgramEnded(nullptr);   // the frame it would close is gone
    // The demo world and its simulators are released only after the frame has closed.
    world.reset();
    // Ended by a signal: the status a shell gives a program the signal ended.
    if (const int signo = QuitSignal())
        return 128 + signo;
    return status;
}
