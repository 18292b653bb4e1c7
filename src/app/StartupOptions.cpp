/*
 * Reads the program's own options (--home, --demo, --screenshot) with a QCommandLineParser into
 * StartupOptions, and turns them into the instance folder. Every argument list goes through
 * ParserArguments first, so the parser sees raw bytes. ParseStartupOptions gives options or a
 * reason; ReadStartupCommandLine gives an exit status, or -1 to go on. WithoutToolkitOptions drops
 * the options the application object consumes, so CheckStartupCommandLine checks only the rest.
 */
#include "app/StartupOptions.h"

#include "cmdline/CommandLine.h"
#include "win/FolderPath.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString kName = QStringLiteral("kestrel");

// The program's name and the arguments as the parser carries them (cmdline: byte for byte).
QStringList ParserArguments(const QStringList& args)
{
    // QCommandLineParser skips its first argument as the program name, hence kName. Each
    // argument's UTF-8 bytes become one Latin-1 character per byte, so any byte sequence passes
    // unchanged: "é" becomes two characters.
    QStringList carried{kName};
    for (const QString& arg : args)
        carried << QString::fromLatin1(arg.toUtf8());
    return carried;
}

// The program's options and the parser that reads them.
struct StartupParser {
    QCommandLineParser parser;
    QCommandLineOption home{QStringLiteral("home"),
                            QStringLiteral("The instance folder (created when missing): config.ini, skin/, Data/ "
                                           "and what the program writes. Default: the program's own folder, or "
                                           "~/.local/share/kestrel for an installed program."),
                            QStringLiteral("DIR")};
    QCommandLineOption demo{QStringLiteral("demo"),
                            QStringLiteral("Runs against a simulated camera fleet and partner service on loopback "
                                           "(camsim and partnersim beside the program), in the instance folder "
                                           "demo/ beside the program unless --home names one.")};
    QCommandLineOption screenshot{QStringLiteral("screenshot"),
                                  QStringLiteral("About 4 seconds after the window shows, saves a PNG of it to FILE."),
                                  QStringLiteral("FILE")};

    StartupParser()
    {
        parser.setApplicationDescription(QStringLiteral(
            "Finds the 4G cameras on the LAN, lists them with their SIM numbers, reports them to the "
            "partner cloud, prints their labels and upgrades their firmware."));
        parser.addOption(home);
        parser.addOption(demo);
        parser.addOption(screenshot);
    }

    // Copies what was given into options; fails with a reason for an empty value.
    kestrel::Outcome Read(StartupOptions& options) const
    {
        // --demo takes no value, so only the two valued options are checked; "--home=" gives an
        // empty value.
        for (const QCommandLineOption* o : {&home, &screenshot}) {
            if (parser.isSet(*o) && parser.value(*o).isEmpty())
                return kestrel::Outcome::Fail("--" + o->names()[0].toStdString() + " needs a value");
        }
        if (parser.isSet(home))
            options.home = cmdline::Value(parser, home);
        if (parser.isSet(screenshot))
            options.screenshot = cmdline::Value(parser, screenshot);
        // OR keeps a demo already set in options even when this command line lacks --demo.
        options.demo = options.demo || parser.isSet(demo);
        return kestrel::Outcome::Ok();
    }
};

}  // namespace

kestrel::Result<StartupOptions> ParseStartupOptions(const QStringList& args)
{
    StartupParser p;
    if (!p.parser.parse(ParserArguments(args)))
        return kestrel::Outcome::Fail(p.parser.errorText().toStdString());
    // Only the first extra argument is named.
    if (!p.parser.positionalArguments().isEmpty())
        return kestrel::Outcome::Fail("unexpected argument '" + cmdline::Bytes(p.parser.positionalArguments()[0]) + "'");
    StartupOptions options;
    if (kestrel::Outcome read = p.Read(options); !read)
        return read;
    return options;
}

QStringList WithoutToolkitOptions(const QStringList& args)
{
    // What the application object takes from the command line, as "-name" or "--name".
    static const QStringList withValue = {
        "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry",
        "qwindowtitle", "title", "qwindowicon", "icon", "session", "display", "name", "style", "stylesheet"};
    static const QStringList flags = {"reverse", "testability", "widgetcount", "nograb", "dograb", "sync"};
    // A joined form such as "-style=fusion" leaves the name "style=fusion", which matches the
    // prefix "style=" and is dropped as one argument.
    static const QStringList withJoinedValue = {"style=", "stylesheet=", "qmljsdebugger="};
    QStringList kept;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // Everything from "--" on, "--" included, is kept, so the parser treats later arguments as
        // positional.
        if (arg == QLatin1String("--")) {
            kept << args.mid(i);
            break;
        }
        // "-name" and "--name" are compared after dropping the dashes: "--display :1" drops both
        // arguments.
        QString name = arg;
        if (name.startsWith(QLatin1String("--")))
            name.remove(0, 2);
        else if (name.startsWith(QLatin1Char('-')))
            name.remove(0, 1);
        else {
            kept << arg;
            continue;
        }
        // A valued option with nothing after it is not dropped, so "-style" at the end reaches the
        // parser.
        if (withValue.contains(name) && i + 1 < args.size()) {
            ++i;
            continue;
        }
        const bool joined = std::any_of(withJoinedValue.begin(), withJoinedValue.end(),
                                        [&name](const QString& prefix) { return name.startsWith(prefix); });
        if (flags.contains(name) || joined)
            continue;
        kept << arg;
    }
    return kept;
}

int CheckStartupCommandLine(const QStringList& args)
{
    StartupOptions options;
    // Only the status matters here; the options read are discarded.
    return ReadStartupCommandLine(WithoutToolkitOptions(args), options);
}

int ReadStartupCommandLine(const QStringList& args, StartupOptions& options)
{
    StartupParser p;
    // Any status other than kRun is an exit status and is returned as it is.
    if (const int status = cmdline::Parse(p.parser, kName, ParserArguments(args), 0); status != cmdline::kRun)
        return status;
    if (const kestrel::Outcome read = p.Read(options); !read)
        return cmdline::UsageError(kName, read.reason);
    return -1;
}

std::string InstanceFolderFor(const StartupOptions& options, const std::string& executableDir)
{
    QString folder;
    // A relative --home is taken against the current directory.
    if (!options.home.empty())
        folder = QFileInfo(QString::fromStdString(options.home)).absoluteFilePath();
    else if (options.demo)
        folder = QDir(QString::fromStdString(executableDir)).absoluteFilePath(QStringLiteral("demo"));
    else
        folder = QString::fromStdString(executableDir);
    // cleanPath removes ".", "..", doubled and trailing slashes: "/opt/k/./demo/" becomes
    // "/opt/k/demo".
    folder = QDir::cleanPath(folder);
    // An absolute, cleaned path: never empty, so the result always ends in '/'.
    return win::FolderPath(folder.toStdString()).Path();
}
