#include "cli/CliJournal.h"
#include "cli/Commands.h"
#include "cmdline/CommandLine.h"

#include "cloud/PartnerCommands.h"
#include "win/CodePage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

// kestrel-cli report --server URL [--cabundle FILE] --user U --pass P --id .. --sn .. --uuid .. --iccid ..
//   [--clientid ID] [--timeout SECONDS]
// Logs the account in and reports one camera through the program's own client. The client
// id and secret come from KESTREL_CLIENT_ID / KESTREL_CLIENT_SECRET (--clientid overrides
// the id); a password of "-" is read from the first line of standard input so it need not
// appear in the process list. Exit status: 0 when the camera was accepted, 1 otherwise,
// 2 on a usage error. A report that was sent is recorded in the journal of --home before its
// outcome is printed; nothing is recorded when no report was sent.
int RunReport(int argc, char** argv)
{
    const QString name = QStringLiteral("kestrel-cli report");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Logs the partner account in and reports one camera, through the program's own client.\n"
        "The client id and secret come from KESTREL_CLIENT_ID and KESTREL_CLIENT_SECRET (--clientid\n"
        "overrides the id). Exit status: 0 when the camera was accepted, 1 otherwise, 2 on a usage\n"
        "error."));
    // Every option takes a value; the map keeps them by their command-line form.
    const struct {
        const char* name;
        const char* valueName;
        const char* help;
    } kOptions[] = {
        {"server", "URL", "The partner API base URL (https://, no trailing slash). Required."},
        {"cabundle", "FILE", "PEM file of the roots to trust (default: the system's store)."},
        {"user", "NAME", "The partner account. Required."},
        {"pass", "PASSWORD", "Its password; - reads it from the first line of standard input, so it "
                             "stays out of the process list. Required."},
        {"id", "CLOUDID", "The camera's cloud id."},
        {"sn", "SERIAL", "The camera's serial number."},
        {"uuid", "UUID", "The camera's uuid."},
        {"iccid", "ICCID", "The camera's SIM number."},
        {"clientid", "ID", "The partner client id (default: KESTREL_CLIENT_ID)."},
        {"timeout", "SECONDS", "Bound of each request in all, 1 to 86400 seconds (default 30)."},
        {"home", "DIR", "The instance folder whose journal records the report (default: the folder kestrel uses "
                        "without --home)."},
    };
    for (const auto& o : kOptions)
        parser.addOption(QCommandLineOption(QString::fromLatin1(o.name), QString::fromUtf8(o.help),
                                            QString::fromLatin1(o.valueName)));
    if (const int status = cmdline::Parse(parser, name, cmdline::Arguments(argc, argv), 0); status != cmdline::kRun)
        return status;
    std::map<std::string, std::string> args;
    for (const auto& o : kOptions)
        args[std::string("--") + o.name] = cmdline::Bytes(parser.value(QString::fromLatin1(o.name)));
    for (const char* k : {"--server", "--user", "--pass"}) {
        if (args[k].empty())
            return cmdline::UsageError(name, std::string(k) + " is required");
    }
    std::string password = args["--pass"];
    if (password == "-") {
        char line[512] = {};
        if (!std::fgets(line, sizeof line, stdin))
            return cmdline::UsageError(name, "no password on standard input");
        password = line;
        while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
            password.pop_back();
    }

    PartnerSettings settings;
    settings.server = args["--server"];
    settings.caBundle = args["--cabundle"];
    if (const char* id = std::getenv("KESTREL_CLIENT_ID"))
        settings.clientId = id;
    if (!args["--clientid"].empty())
        settings.clientId = args["--clientid"];
    if (const char* secret = std::getenv("KESTREL_CLIENT_SECRET"))
        settings.clientSecret = secret;
    if (!args["--timeout"].empty()) {
        char* end = nullptr;
        const long seconds = std::strtol(args["--timeout"].c_str(), &end, 10);
        if (*end != '\0' || seconds <= 0 || seconds > 86400)
            return cmdline::UsageError(name, "--timeout takes a number of seconds from 1 to 86400");
        settings.totalTimeoutMs = seconds * 1000;
    }

    // A report must be recorded once sent: without a journal nothing is sent.
    const std::unique_ptr<journal::Journal> journal = cli::OpenJournalToRecord(args["--home"], "kestrel-cli report");
    if (!journal)
        return 1;

    const LoginOutcome login = PartnerLogin(settings, args["--user"], password);
    // Outcome texts carry the service's message, which must not steer the terminal.
    std::printf("%s\n", win::EscapeControls(login ? kLoginSucceededText : login.reason()).c_str());
    if (!login)
        return 1;
    if (login.value().empty()) {
        std::printf("请先登录系统!\n");
        return 1;
    }
    settings.accessToken = login.value();
    const ReportOutcome report = PartnerReport(settings, {args["--id"], args["--sn"], args["--uuid"], args["--iccid"]});
    const bool accepted = report.accepted;
    bool recorded = true;
    if (!report.endsPass) {
        // Recorded (on disk) before the outcome is shown: what a script saw done is in the journal.
        journal::Event event;
        event.kind = journal::Kind::Report;
        event.camera = {args["--sn"], args["--id"], "", args["--iccid"]};
        event.ok = accepted;
        event.message = report.text;
        event.account = args["--user"];
        const std::string refused = "上传失败：";
        if (report.text.rfind(refused, 0) == 0)
            event.partnerMessage = report.text.substr(refused.size());
        recorded = cli::RecordEvent(*journal, event, "kestrel-cli report");
    }
    std::printf("%s\n", win::EscapeControls(report.text).c_str());
    return accepted && recorded ? 0 : 1;
}
