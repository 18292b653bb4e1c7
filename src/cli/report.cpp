#include "cli/Commands.h"

#include "cloud/HttpText.h"
#include "cloud/PartnerCommands.h"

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
// 2 on a usage error.
int RunReport(int argc, char** argv)
{
    static const char* const kKeys[] = {"--server", "--cabundle", "--user", "--pass", "--id",
                                        "--sn",     "--uuid",     "--iccid", "--clientid", "--timeout"};
    std::map<std::string, std::string> args;
    for (int i = 1; i < argc; ++i) {
        bool known = false;
        for (const char* k : kKeys)
            known = known || std::strcmp(argv[i], k) == 0;
        if (!known || i + 1 >= argc) {
            std::fprintf(stderr, "kestrel-cli report: unexpected argument %s\n", argv[i]);
            return 2;
        }
        args[argv[i]] = argv[i + 1];
        ++i;
    }
    for (const char* k : {"--server", "--user", "--pass"}) {
        if (args[k].empty()) {
            std::fprintf(stderr, "kestrel-cli report: %s is required\n", k);
            return 2;
        }
    }
    std::string password = args["--pass"];
    if (password == "-") {
        char line[512] = {};
        if (!std::fgets(line, sizeof line, stdin)) {
            std::fprintf(stderr, "kestrel-cli report: no password on standard input\n");
            return 2;
        }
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
        const long seconds = std::strtol(args["--timeout"].c_str(), nullptr, 10);
        if (seconds <= 0) {
            std::fprintf(stderr, "kestrel-cli report: --timeout needs a positive number of seconds\n");
            return 2;
        }
        settings.totalTimeoutMs = seconds * 1000;
    }

    const LoginOutcome login = PartnerLogin(settings, args["--user"], password);
    // Outcome texts carry the service's message, which must not steer the terminal.
    std::printf("%s\n", EscapeControls(login.text).c_str());
    if (!login.loggedIn)
        return 1;
    if (login.accessToken.empty()) {
        std::printf("请先登录系统!\n");
        return 1;
    }
    settings.accessToken = login.accessToken;
    const ReportOutcome report = PartnerReport(settings, {args["--id"], args["--sn"], args["--uuid"], args["--iccid"]});
    std::printf("%s\n", EscapeControls(report.text).c_str());
    return report.text == "提交成功" ? 0 : 1;
}
