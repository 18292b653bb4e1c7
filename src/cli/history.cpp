// kestrel-cli history: the journal of an instance folder, filtered as the history window
// filters it, newest first: for a terminal, as CSV or as JSON.
#include "cli/CliJournal.h"
#include "cli/Commands.h"
#include "cli/TextOutput.h"
#include "cmdline/CommandLine.h"

#include "journal/Journal.h"
#include "win/CodePage.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Program name used by every usage error and help text of this command.
const QString kName = QStringLiteral("kestrel-cli history");

// filter collects every restriction and is passed as a whole to Journal::Query.
struct Options {
    std::string home;
    journal::Filter filter;
    bool csv = false;
    bool json = false;
};

// Returns cmdline::kRun with o filled in, else the exit status (help, version, usage error).
int ParseOptions(int argc, char** argv, Options& o)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Prints the journal of an instance folder, newest first: the reports, firmware upgrades,\n"
        "label prints, ICCID exports and cameras seen, with the filters of the history window.\n"
        "Exit status: 0, 1 when the journal cannot be read, 2 on a usage error."));
    const QCommandLineOption home(QStringLiteral("home"),
                                  QStringLiteral("The instance folder whose journal.db is read (default: the folder "
                                                 "kestrel uses without --home)."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption serial(QStringLiteral("serial"), QStringLiteral("Only this serial number (exact)."),
                                    QStringLiteral("S"));
    const QCommandLineOption iccid(QStringLiteral("iccid"), QStringLiteral("Only this ICCID (exact)."),
                                   QStringLiteral("I"));
    const QCommandLineOption kind(
        QStringLiteral("kind"),
        QStringLiteral("Only events of this kind: report, upgrade, print, export, seen, iccid-change."),
        QStringLiteral("K"));
    const QCommandLineOption outcome(QStringLiteral("outcome"), QStringLiteral("Only events that went so: ok or failed."),
                                     QStringLiteral("ok|failed"));
    const QCommandLineOption since(QStringLiteral("since"), QStringLiteral("From this local day on (YYYY-MM-DD)."),
                                   QStringLiteral("DATE"));
    const QCommandLineOption until(QStringLiteral("until"),
                                   QStringLiteral("Up to and including this local day (YYYY-MM-DD)."),
                                   QStringLiteral("DATE"));
    const QCommandLineOption limit(QStringLiteral("limit"), QStringLiteral("At most the N newest events."),
                                   QStringLiteral("N"));
    const QCommandLineOption csv(QStringLiteral("csv"),
                                 QStringLiteral("Prints comma-separated values that a spreadsheet takes as text."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Prints one JSON array of events (not together with --csv)."));
    // All ten options are added in one loop over their addresses; none is required.
    for (const QCommandLineOption* option : {&home, &serial, &iccid, &kind, &outcome, &since, &until, &limit, &csv, &json})
        parser.addOption(*option);
    // cmdline::Parse ends help, version and parse errors with its own status.
    if (const int status = cmdline::Parse(parser, kName, cmdline::Arguments(argc, argv), 0); status != cmdline::kRun)
        return status;

    o.home = cmdline::Value(parser, home);
    // An explicit --home with an empty value is refused; leaving --home out lets InstanceHome pick
    // the default folder.
    if (parser.isSet(home) && o.home.empty())
        return cmdline::UsageError(kName, "--home takes a folder");
    o.filter.serial = cmdline::Value(parser, serial);
    o.filter.iccid = cmdline::Value(parser, iccid);
    if (parser.isSet(kind)) {
        o.filter.kind = journal::KindFromName(cmdline::Value(parser, kind));
        // A name outside the list, such as --kind reports, gives a kind that tests false and is
        // refused here.
        if (!o.filter.kind)
            return cmdline::UsageError(kName, "--kind takes report, upgrade, print, export, seen or iccid-change");
    }
    if (parser.isSet(outcome)) {
        const std::string value = cmdline::Value(parser, outcome);
        if (value != "ok" && value != "failed")
            return cmdline::UsageError(kName, "--outcome takes ok or failed");
        // Assigned only when --outcome is given; otherwise the filter keeps its default.
        o.filter.ok = value == "ok";
    }
    // One loop checks --since and --until alike. Each day string is stored in the filter and must
    // then convert with LocalDayStart, and the option's first name builds the message, such as
    // "--until takes a day as YYYY-MM-DD, not 'yesterday'".
    for (const auto& [option, day] : {std::pair{&since, &o.filter.since}, std::pair{&until, &o.filter.until}}) {
        if (!parser.isSet(*option))
            continue;
        *day = cmdline::Value(parser, *option);
        if (!journal::LocalDayStart(*day))
            return cmdline::UsageError(kName, "--" + option->names()[0].toStdString() + " takes a day as YYYY-MM-DD, not '" +
                                                  *day + "'");
    }
    if (parser.isSet(limit)) {
        const std::string text = cmdline::Value(parser, limit);
        char* end = nullptr;
        const long long n = std::strtoll(text.c_str(), &end, 10);
        // Trailing text or a value outside 1 to 1000000000 is refused, and long long holds the
        // upper bound on every platform.
        if (text.empty() || *end || n < 1 || n > 1000000000LL)
            return cmdline::UsageError(kName, "--limit takes a number from 1 to 1000000000");
        o.filter.limit = n;
    }
    o.csv = parser.isSet(csv);
    o.json = parser.isSet(json);
    // Both flags are read before the check, so --json --csv in either order is refused.
    if (o.csv && o.json)
        return cmdline::UsageError(kName, "--csv and --json cannot be combined");
    return cmdline::kRun;
}

// What the table's last column says of an event, by its kind.
std::string Details(const journal::Event& e)
{
    using journal::Kind;
    // Each kind builds its own text from the fields it uses. Report adds the partner message only
    // when there is one, and Upgrade shows ? for an unknown version.
    switch (e.kind) {
    case Kind::Report:
        return "账户 " + e.account + (e.partnerMessage.empty() ? "" : "；" + e.partnerMessage);
    case Kind::Upgrade:
        return e.file + " " + (e.versionBefore.empty() ? "?" : e.versionBefore) + " -> " +
               (e.versionAfter.empty() ? "?" : e.versionAfter);
    case Kind::Print:
        return e.printer;
    case Kind::Export:
        return e.workbook + " (" + std::to_string(e.count) + ")";
    case Kind::Seen:
        return e.camera.address + " " + e.camera.cloudId;
    case Kind::IccidChange:
        return e.previousIccid + " -> " + e.camera.iccid;
    }
    // Reached only by a kind value outside the listed cases; such an event gets an empty details
    // cell.
    return std::string();
}

// Every field of every event, named as the JSON members are.
const char* const kFields[] = {"id",      "time",          "kind",           "serial",      "cloudId",
                               "address", "iccid",         "ok",             "message",     "account",
                               "partnerCode", "partnerMessage", "file",      "sha256",      "size",
                               "versionBefore", "versionAfter", "printer",   "workbook",    "count",
                               "previousIccid", "instance"};

// Returns the values in kFields order, 22 of each. PrintJson pairs values[i] with kFields[i] and
// CSV uses kFields as its header, so a new field must go into both at the same position.
std::vector<std::string> Fields(const journal::Event& e)
{
    return {std::to_string(e.id), journal::LocalDateTime(e.time), journal::KindName(e.kind), e.camera.serial,
            e.camera.cloudId, e.camera.address, e.camera.iccid, e.ok ? "true" : "false", e.message, e.account,
            e.partnerCode, e.partnerMessage, e.file, e.sha256, std::to_string(e.size), e.versionBefore,
            e.versionAfter, e.printer, e.workbook, std::to_string(e.count), e.previousIccid, e.instance};
}

void PrintJson(const std::vector<journal::Event>& events)
{
    std::printf("[");
    for (size_t n = 0; n < events.size(); ++n) {
        const std::vector<std::string> values = Fields(events[n]);
        std::string object = n ? ",\n {" : "\n {";
        for (size_t i = 0; i < values.size(); ++i) {
            // i stays within kFields only because the two lists have the same length.
            const std::string key = kFields[i];
            // Numbers and the outcome as JSON numbers and booleans; every text as a string.
            const bool bare = key == "id" || key == "ok" || key == "size" || key == "count";
            object += std::string(i ? ", " : "") + "\"" + key + "\": " + (bare ? values[i] : cli::JsonString(values[i]));
        }
        std::printf("%s}", object.c_str());
    }
    // An empty result prints [] on one line.
    std::printf("%s]\n", events.empty() ? "" : "\n");
}

// stat follows the path and S_ISDIR tests the result; a missing path or a failed stat counts as no
// folder.
bool IsFolder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Any successful stat counts, whatever the file type.
bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

int RunHistory(int argc, char** argv)
{
    Options o;
    if (const int status = ParseOptions(argc, argv, o); status != cmdline::kRun)
        return status;
    // InstanceHome turns an empty --home into the default folder.
    const std::string home = cli::InstanceHome(o.home);
    if (!IsFolder(home)) {
        std::fprintf(stderr, "kestrel-cli history: %s is no folder\n", win::EscapeControls(home).c_str());
        return 1;
    }

    std::vector<journal::Event> events;
    // A folder without a journal has nothing to tell; reading it creates none.
    if (Exists(home + "/journal.db")) {
        std::string notice;
        auto j = journal::Journal::Open(home, "kestrel-cli", &notice);
        // A notice is shown even when Open succeeds, and it does not stop the query.
        if (!notice.empty())
            std::fprintf(stderr, "kestrel-cli history: %s\n", win::EscapeControls(notice).c_str());
        // j tests false on failure and then carries reason(); on success *j is the journal that
        // Query is called on.
        if (!j) {
            std::fprintf(stderr, "kestrel-cli history: %s\n", win::EscapeControls(j.reason()).c_str());
            return 1;
        }
        // Query fills events by the filter; nothing here sorts them.
        const journal::Outcome read = (*j)->Query(o.filter, events);
        if (!read.ok) {
            std::fprintf(stderr, "kestrel-cli history: %s\n", win::EscapeControls(read.reason).c_str());
            return 1;
        }
    }

    // With no journal the list is empty: JSON gives [], CSV gives only its header, and the table
    // gives only its header row.
    if (o.json) {
        PrintJson(events);
        return 0;
    }
    std::vector<std::vector<std::string>> rows;
    if (o.csv) {
        // CSV carries every field, with kFields as its header; the terminal table below shows only
        // seven columns and folds the kind-specific fields into details.
        rows.emplace_back(std::begin(kFields), std::end(kFields));
        for (const journal::Event& e : events)
            rows.push_back(Fields(e));
        cli::PrintCsv(rows);
        return 0;
    }
    rows.push_back({"time", "kind", "serial", "ICCID", "outcome", "message", "details"});
    for (const journal::Event& e : events)
        rows.push_back({journal::LocalDateTime(e.time), journal::KindName(e.kind), e.camera.serial, e.camera.iccid,
                        e.ok ? "成功" : "失败", e.message, Details(e)});
    cli::PrintTable(std::move(rows));
    return 0;
}
