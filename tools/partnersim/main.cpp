// partnersim: the partner service stand-in as a command, for the demo and manual runs.
//
//   partnersim [--host 127.0.0.1] [--port N] [--dir DIR] [--reports FILE]
//              [--account NAME]... [--fault KIND[:TIMES]] [--stall-ms N] [--config-out FILE]
//
// Account passwords come from the environment (PARTNERSIM_PASSWORD), never from the command
// line; client id and secret from PARTNERSIM_CLIENT_ID / PARTNERSIM_CLIENT_SECRET or random.
// --config-out writes the [Config] keys a client needs (mode 0600). Runs until SIGINT/SIGTERM.
#include "partnersim/PartnerSim.h"
#include "win/AtomicFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Exit code 2 marks a command-line error; callers return this value directly from main.
int Usage()
{
    std::fprintf(stderr,
                 "usage: partnersim [--host ADDR] [--port N] [--dir DIR] [--reports FILE] [--account NAME]...\n"
                 "                  [--fault 500|502|empty|stall|badcert|badutf8|chinese|deep|endless|longmessage|\n"
                 "                           crlftoken|escapedname|escapes[:TIMES]] [--stall-ms N]\n"
                 "                  [--config-out FILE]\n"
                 "  account passwords: PARTNERSIM_PASSWORD; client: PARTNERSIM_CLIENT_ID, PARTNERSIM_CLIENT_SECRET\n");
    return 2;
}

bool WritePrivateFile(const std::string& path, const std::string& text)
{
    win::AtomicWriteOptions privateFile;
    // The file carries the client secret, so a newly created file gets mode 0600.
    privateFile.newFileMode = 0600;
    privateFile.keepMode = false;
    return win::WriteFileAtomically(path, text, privateFile) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    partnersim::Options options;
    options.echoReports = true;
    std::string configOut;
    partnersim::Fault fault = partnersim::Fault::None;
    // The value -1 stays when --fault has no :TIMES suffix, and it is passed unchanged to
    // InjectFault.
    int faultTimes = -1;
    // The password is read once, so every --account gets the same password.
    const char* password = std::getenv("PARTNERSIM_PASSWORD");
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but is the last argument falls through to Usage.
        const bool hasValue = i + 1 < argc;
        if (a == "--host" && hasValue) {
            options.host = argv[++i];
        } else if (a == "--port" && hasValue) {
            // atoi gives 0 for non-numeric text, and the value is not checked further.
            options.port = std::atoi(argv[++i]);
        } else if (a == "--dir" && hasValue) {
            options.dir = argv[++i];
        } else if (a == "--reports" && hasValue) {
            options.reportLog = argv[++i];
        } else if (a == "--account" && hasValue) {
            // The password is only required once an --account is given, so runs without accounts
            // need no environment variable.
            if (!password || !*password) {
                std::fprintf(stderr, "partnersim: set PARTNERSIM_PASSWORD for --account\n");
                return 2;
            }
            options.accounts.push_back({argv[++i], password});
        } else if (a == "--fault" && hasValue) {
            std::string v = argv[++i];
            // For example, "500:3" sets faultTimes to 3 and leaves "500" to be parsed; without a
            // colon, faultTimes keeps its earlier value.
            const size_t colon = v.find(':');
            if (colon != std::string::npos) {
                faultTimes = std::atoi(v.c_str() + colon + 1);
                v.resize(colon);
            }
            fault = partnersim::ParseFault(v);
            // ParseFault returning None is how an unknown fault name is detected.
            if (fault == partnersim::Fault::None)
                return Usage();
        } else if (a == "--stall-ms" && hasValue) {
            options.stallMs = std::atoi(argv[++i]);
        } else if (a == "--config-out" && hasValue) {
            configOut = argv[++i];
        } else {
            return Usage();
        }
    }
    // If the variable is absent, options keeps whatever default it already holds.
    if (const char* id = std::getenv("PARTNERSIM_CLIENT_ID"))
        options.clientId = id;
    if (const char* secret = std::getenv("PARTNERSIM_CLIENT_SECRET"))
        options.clientSecret = secret;

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // The signals are blocked before Start so that every thread inherits the mask; sigwait below
    // can then take SIGINT or SIGTERM synchronously instead of the process being killed by default
    // handling.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // the server's threads inherit the mask

    std::string error;
    auto server = partnersim::Server::Start(options, error);
    if (!server) {
        std::fprintf(stderr, "partnersim: %s\n", error.c_str());
        return 1;
    }
    if (fault != partnersim::Fault::None)
        server->InjectFault(fault, faultTimes);
    // The config file is written before "ready" is printed, so a script that waits for ready can
    // read it at once.
    if (!configOut.empty()) {
        const std::string ini = "[Config]\nserver=" + server->BaseUrl() + "\nclientid=" + server->ClientId() +
                                "\nclientsecret=" + server->ClientSecret() + "\ncabundle=" + server->CaFile() + "\n";
        if (!WritePrivateFile(configOut, ini)) {
            std::fprintf(stderr, "partnersim: cannot write %s\n", configOut.c_str());
            return 1;
        }
    }
    std::printf("partnersim: serving %s\n", server->BaseUrl().c_str());
    std::printf("port %d\n", server->Port());
    std::printf("ca %s\n", server->CaFile().c_str());
    std::printf("clientid %s\n", server->ClientId().c_str());
    std::printf("ready\n");  // every line a client needs is above
    // The flush matters when stdout is a pipe, which is fully buffered; without it, a reader
    // waiting for "ready" could block.
    std::fflush(stdout);

    int sig = 0;
    // This blocks the main thread until one of the two blocked signals arrives; which one it was
    // is not used.
    sigwait(&stopSignals, &sig);
    server->Stop();
    std::printf("partnersim: %zu reports accepted\n", server->Reports().size());
    return 0;
}
