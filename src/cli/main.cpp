#include "cli/Commands.h"
#include "cmdline/CommandLine.h"
#include "cloud/CloudLog.h"

#include <QGuiApplication>
#include <QtMessageHandler>

#include <cstdio>
#include <cstring>

namespace {

struct Command {
    const char* name;
    int (*run)(int, char**);
    const char* summary;
};

const Command kCommands[] = {
    {"discover", RunDiscover, "searches, logs into each camera and lists them with their ICCIDs"},
    {"report", RunReport, "logs a partner account in and reports one camera"},
    {"qr", RunQr, "encodes a text as a QR code (text matrix or PNG)"},
    {"label", RunLabel, "draws one camera's row of labels into a PNG, or prints it"},
    {"history", RunHistory, "prints the journal: reports, upgrades, prints, exports, cameras seen"},
};

void PrintUsage(FILE* to)
{
    std::fprintf(to, "Usage: kestrel-cli COMMAND [options]\n\nCommands:\n");
    for (const Command& c : kCommands)
        std::fprintf(to, "  %-9s %s\n", c.name, c.summary);
    std::fprintf(to,
                 "\nOptions:\n"
                 "  -h, --help  Shows this help and ends.\n"
                 "  --version   Shows the version and ends.\n"
                 "\nRun 'kestrel-cli COMMAND --help' for a command's options.\n");
}

QtMessageHandler toolkitHandler = nullptr;

// The toolkit's notice that the session has no XDG_RUNTIME_DIR (a cron job, ssh, a container)
// is no concern of a command that needs no session: it is not passed on to standard error.
void PassOnToolkitMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    if (toolkitHandler)
        toolkitHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        PrintUsage(stderr);
        return cmdline::kUsageError;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        PrintUsage(stdout);
        return 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("kestrel-cli %s\n", cmdline::Version());
        return 0;
    }
    for (const Command& c : kCommands) {
        if (std::strcmp(argv[1], c.name) == 0) {
            // Rendering labels needs fonts and painters but never a screen.
            if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
                qputenv("QT_QPA_PLATFORM", "offscreen");
            toolkitHandler = qInstallMessageHandler(PassOnToolkitMessages);
            // Standard output carries the results; the partner client's diagnostics go with the others.
            CloudLogOnlyToStandardError();
            QGuiApplication app(argc, argv);
            return c.run(argc - 1, argv + 1);
        }
    }
    return cmdline::UsageError(QStringLiteral("kestrel-cli"), "unknown command '" + std::string(argv[1]) + "'");
}
