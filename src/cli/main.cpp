#include "cli/Commands.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstring>

namespace {

struct Command {
    const char* name;
    int (*run)(int, char**);
    const char* usage;
};

const Command kCommands[] = {
    {"discover", RunDiscover, "discover [--targets host:port,...] [--seconds N] [--csv]"},
    {"report", RunReport, "report --server URL [--cabundle FILE] --user U --pass P --id .. --sn .. --uuid .. --iccid .."},
    {"qr", RunQr, "qr TEXT [--png FILE --scale N]"},
    {"label", RunLabel, "label --cloud-id .. --sn .. --iccid .. [--layout FILE] [--dpi 203|300x600] (--png FILE | --print)"},
};

int Usage()
{
    std::fprintf(stderr, "usage: kestrel-cli COMMAND ...\n");
    for (const Command& c : kCommands)
        std::fprintf(stderr, "  kestrel-cli %s\n", c.usage);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    for (const Command& c : kCommands) {
        if (std::strcmp(argv[1], c.name) == 0) {
            // Rendering labels needs fonts and painters but never a screen.
            if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
                qputenv("QT_QPA_PLATFORM", "offscreen");
            QGuiApplication app(argc, argv);
            return c.run(argc - 1, argv + 1);
        }
    }
    return Usage();
}
