// kestrel-cli discover: the device list without the window. Searches, logs into every
// camera, asks for its cellular status and prints one line per camera, by the rules the
// main window follows.

#include "camera/CameraSession.h"
#include "cli/Commands.h"
#include "cli/TextOutput.h"
#include "cmdline/CommandLine.h"
#include "win/CodePage.h"
#include "settings/SettingsFile.h"
#include "win/FolderPath.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The parsed command line. seconds starts at the documented default of 6, and an empty config
// means config.ini beside the executable is used.
struct Options {
    std::string targets;
    int seconds = 6;
    bool csv = false;
    bool json = false;
    std::string config;
};

// The on/off options: adding one is one line here (and its member in Options).
const struct {
    const char* name;
    const char* help;
    // Pointer to the bool member that ParseOptions sets from whether the flag was given.
    bool Options::*value;
} kFlags[] = {
    {"csv", "Prints comma-separated values that a spreadsheet takes as text.", &Options::csv},
    {"json", "Prints one JSON array of cameras (not together with --csv).", &Options::json},
};

// Returns cmdline::kRun with o filled in, else the exit status (help, version, usage error).
int ParseOptions(int argc, char** argv, Options& o)
{
    const QString name = QStringLiteral("kestrel-cli discover");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Searches the search targets, logs into every camera, asks for its cellular status and\n"
        "prints one line per camera: address, type, model, serial, cloud id, ICCID, state.\n"
        "Ends once every camera found has answered or refused its login and a poll brought no\n"
        "new camera, after --seconds at the latest.\n"
        "Cameras whose search answer names no login use deviceUser/devicePass of section Config\n"
        "in the --config file, and without --targets the search goes to its searchTargets.\n"
        "Exit status: 0, 2 on a usage error or when the search cannot start."));
    const QCommandLineOption targets(
        QStringLiteral("targets"),
        QStringLiteral("Where the search probes go: numeric address:port pairs, comma-separated (default: "
                       "searchTargets of the --config file, else QX_NETSDK_SEARCH, else 127.0.0.1:37020)."),
        QStringLiteral("host:port,..."));
    const QCommandLineOption seconds(QStringLiteral("seconds"),
                                     QStringLiteral("The longest the search may take, 1 to 3600 seconds (default 6)."),
                                     QStringLiteral("N"));
    const QCommandLineOption config(QStringLiteral("config"),
                                    QStringLiteral("The settings file (default: config.ini beside kestrel-cli)."),
                                    QStringLiteral("FILE"));
    parser.addOption(targets);
    parser.addOption(seconds);
    parser.addOption(config);
    for (const auto& flag : kFlags)
        parser.addOption(QCommandLineOption(QString::fromLatin1(flag.name), QString::fromUtf8(flag.help)));
    // Help, version and parse errors end here with the status cmdline::Parse returns; only kRun
    // goes on to read the values.
    if (const int status = cmdline::Parse(parser, name, cmdline::Arguments(argc, argv), 0); status != cmdline::kRun)
        return status;

    for (const auto& flag : kFlags)
        o.*flag.value = parser.isSet(QString::fromLatin1(flag.name));
    o.targets = cmdline::Value(parser, targets);
    o.config = cmdline::Value(parser, config);
    if (parser.isSet(seconds)) {
        const std::string text = cmdline::Value(parser, seconds);
        char* end = nullptr;
        // strtol stops at the first non-digit, so *end is nonzero for trailing text: "10s" and ""
        // are refused, "10" gives 10, and 0 or 3601 fall outside the range.
        const long n = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end || n < 1 || n > 3600)
            return cmdline::UsageError(name, "--seconds takes a number from 1 to 3600");
        o.seconds = static_cast<int>(n);
    }
    // Parsing can set both output flags, but only one format can be printed, so the pair is a
    // usage error.
    if (o.csv && o.json)
        return cmdline::UsageError(name, "--csv and --json cannot be combined");
    return cmdline::kRun;
}

// One object per camera, in the order they were found: the table's columns as members.
void PrintJson(const std::vector<std::vector<std::string>>& rows)
{
    // Keys follow the column order of the rows built in Print; a row longer than seven cells has
    // its extra cells left out.
    static const char* const kKeys[] = {"address", "type", "model", "serial", "cloudId", "iccid", "state"};
    std::printf("[");
    // Starts at 1 to skip the header row; with no cameras the output is just [].
    for (size_t r = 1; r < rows.size(); ++r) {
        std::string object = r > 1 ? ",\n {" : "\n {";
        for (size_t i = 0; i < rows[r].size() && i < std::size(kKeys); ++i)
            object += std::string(i ? ", " : "") + "\"" + kKeys[i] + "\": " + cli::JsonString(rows[r][i]);
        std::printf("%s}", object.c_str());
    }
    std::printf("%s]\n", rows.size() > 1 ? "\n" : "");
}

void Print(const std::vector<CameraRow>& cameras, bool csv, bool json)
{
    std::vector<std::vector<std::string>> rows;
    // The header row is built even for JSON, where PrintJson skips it, so every format indexes the
    // same columns.
    rows.push_back({"address", "type", "model", "serial", "cloud id", "ICCID", "state"});
    for (const CameraRow& c : cameras)
        rows.push_back({c.address, c.kind, c.model, c.serialNo, c.cloudId, c.SimText(), c.StateText()});
    if (json) {
        PrintJson(rows);
        return;
    }
    if (csv)
        cli::PrintCsv(rows);
    else
        cli::PrintTable(std::move(rows));
}

// The schedule of a search that ends once settled: polls close together, so that the list
// settles within the few seconds a script waits.
constexpr SessionSchedule kDiscoverSchedule{std::chrono::milliseconds(1000), std::chrono::milliseconds(500),
                                            std::chrono::milliseconds(500)};

} // namespace

int RunDiscover(int argc, char** argv)
{
    Options o;
    if (const int status = ParseOptions(argc, argv, o); status != cmdline::kRun)
        return status;
    // Without --config the settings file is config.ini in the application's folder, which needs
    // the application object that main creates.
    if (o.config.empty())
        o.config = win::FolderPath(QCoreApplication::applicationDirPath().toStdString()).File("config.ini");
    const CameraSettings settings = ReadCameraSettings(SettingsFile(o.config));
    const DeviceCredentials defaults{settings.deviceUser, settings.devicePass};
    // --targets wins over the file's searchTargets; an empty result is passed to Start as it is.
    const std::string targets = o.targets.empty() ? settings.searchTargets : o.targets;

    // The credentials lambda holds a copy of defaults and returns the same pair on every call.
    CameraSession session(nullptr, [defaults] { return defaults; }, kDiscoverSchedule);
    const kestrel::Outcome started = session.Start(targets);
    if (!started.ok) {
        // The reason is made valid UTF-8 and its control characters are written out before it
        // reaches the terminal; a failed start exits with 2, as the help text says.
        std::fprintf(stderr, "kestrel-cli discover: %s\n", win::EscapeControls(win::SanitizeUtf8(started.reason), win::EscapeStyle::Cell).c_str());
        return 2;
    }
    session.StartSearch();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(o.seconds);
    // Steps every 20 ms until the session reports settled or the --seconds deadline passes, so 6 s
    // gives at most about 300 steps. steady_clock keeps the deadline unaffected by wall-clock
    // changes.
    while (std::chrono::steady_clock::now() < end && !session.Settled()) {
        session.Step();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The rows are taken before Stop and printed after it, so the output shows the session as it
    // stood when the loop ended.
    const std::vector<CameraRow> cameras = session.Rows();
    session.Stop();
    Print(cameras, o.csv, o.json);
    return 0;
}
