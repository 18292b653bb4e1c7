// camsim: runs a simulated camera fleet on loopback until interrupted.
//   camsim [--count N] [--scenario FILE] [--port P] [--seed S] [--<key> VALUE ...]
//          [--for SECONDS] [--quiet]
//   camsim --help
//   camsim --make-image FILE --version X --size N[K|M]   (writes a valid firmware image)
// Every scenario key (README.md) is also an option: --nvrs 3 --drop-min-ms 2000 ...
#include "camsim/FirmwareImage.h"
#include "camsim/Fleet.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

const char* KindName(camsim::DeviceKind k)
{
    switch (k) {
    case camsim::DeviceKind::Nvr: return "NVR";
    case camsim::DeviceKind::Decoder: return "DEC";
    default: return "IPC";
    }
}

const char* const kSynopsis =
    "usage: camsim [--count N] [--scenario FILE] [--port P] [--seed S] [--KEY VALUE ...] [--for SECONDS] [--quiet]\n"
    "       camsim --make-image FILE --version X --size N[K|M] [--seed S]\n";

// --help: the synopsis and what the options do, on standard output.
int Help()
{
    std::printf("%s", kSynopsis);
    std::printf(
        "\nRuns a simulated fleet of 4G cameras on loopback until interrupted (SIGINT, SIGTERM) or\n"
        "--for SECONDS have passed. Prints one line per device, then the lines port N, seed N,\n"
        "devices N and ready once the fleet answers (before them, for each device with an ONVIF\n"
        "face, a line onvif ADDRESS HTTP-PORT DISCOVERY-PORT SERIAL both|only).\n"
        "\n"
        "  --count N          cameras in the fleet (default 50; two decoder devices come on top)\n"
        "  --scenario FILE    reads key = value lines; every key is also an option --KEY VALUE\n"
        "  --port P           the discovery port on 127.0.0.1 (default 37020; 0: any free port)\n"
        "  --seed S           the seed the fleet is made from (the same seed, the same fleet)\n"
        "  --for SECONDS      ends after this long\n"
        "  --quiet            leaves out the line per device\n"
        "  --onvif-devices N  devices that also answer ONVIF (SOAP over HTTP, WS-Discovery)\n"
        "  --onvif-only N     devices that answer ONVIF alone, not the maker's protocol\n"
        "  --make-image FILE  writes a valid firmware image of --size bytes for --version\n"
        "  -h, --help         shows this help and ends\n"
        "\n"
        "The scenario keys (--nvrs, --drop-min-ms, --control-port, ...) are listed in\n"
        "tools/camsim/README.md. Exit status: 0, 1 when the fleet cannot start or the image cannot be\n"
        "written, 2 on a usage error.\n");
    return 0;
}

int Usage(const std::string& error)
{
    std::fprintf(stderr, "camsim: %s\n%sRun 'camsim --help' for the options.\n", error.c_str(), kSynopsis);
    return 2;
}

// "16M", "512K" or a plain number of bytes; false for anything else.
bool ParseSize(const std::string& text, unsigned long long& bytes)
{
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || end == text.c_str())
        return false;
    std::string unit = end;
    unsigned long long scale = unit.empty() ? 1 : unit == "K" || unit == "k" ? 1ull << 10 : unit == "M" ? 1ull << 20 : 0;
    if (scale == 0 || v > (1ull << 40) / scale)
        return false;
    bytes = v * scale;
    return true;
}

int MakeImage(int argc, char** argv)
{
    std::string path, version;
    unsigned long long size = 0, seed = 1;
    bool sized = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i], value = argv[i + 1];
        if (key == "--make-image")
            path = value;
        else if (key == "--version")
            version = value;
        else if (key == "--size" && ParseSize(value, size))
            sized = true;
        else if (key == "--seed" && ParseSize(value, seed))
            continue;
        else
            return Usage("bad argument " + key + " " + value + " for --make-image");
    }
    if (argc % 2 == 0 || path.empty() || version.empty() || !sized)
        return Usage("usage: camsim --make-image FILE --version X --size N[K|M] [--seed S]");
    if (std::string error = camsim::MakeFirmwareImage(path, version, size, seed); !error.empty()) {
        std::fprintf(stderr, "camsim: %s\n", error.c_str());
        return 1;
    }
    std::printf("camsim: wrote %s (%llu bytes, version %s)\n", path.c_str(), size, version.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return Help();
    }
    if (argc > 1 && std::string(argv[1]) == "--make-image")
        return MakeImage(argc, argv);
    camsim::FleetOptions options;
    options.count = 50;
    // -1: not given; a varied default follows from the count below.
    options.nvrs = -1;
    options.decoders = -1;
    options.withoutEntryLogin = -1;
    options.without4G = -1;
    options.emptyCloudIds = -1;
    options.cloudIdsWithoutAt = -1;
    double seconds = 0;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--quiet") {
            quiet = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0 || i + 1 >= argc)
            return Usage("bad argument " + arg);
        std::string key = arg.substr(2), value = argv[++i];
        std::string error;
        if (key == "scenario")
            error = camsim::LoadScenario(value, options);
        else if (key == "for")
            seconds = std::atof(value.c_str());
        else
            error = camsim::ApplyOption(key, value, options);
        if (!error.empty())
            return Usage(error);
    }
    // A varied fleet unless told otherwise: a few NVRs, cameras that take the
    // default login, cameras without a SIM answer, odd cloud ids, and two decoder
    // devices on top of the count (the device list leaves decoders out).
    auto orDefault = [](int& value, int fallback) {
        if (value < 0)
            value = fallback;
    };
    int n = options.count;
    orDefault(options.nvrs, n / 10);
    orDefault(options.withoutEntryLogin, n / 10);
    orDefault(options.without4G, n / 25);
    orDefault(options.emptyCloudIds, n >= 20 ? 1 : 0);
    orDefault(options.cloudIdsWithoutAt, n >= 20 ? 1 : 0);
    if (options.decoders < 0) {
        options.decoders = n >= 20 ? 2 : 0;
        options.count += options.decoders;
    }

    std::string error;
    camsim::GenerateCameras(options, &error);
    if (!error.empty())
        return Usage(error);
    camsim::Fleet fleet(options);
    error = fleet.Start();
    if (!error.empty()) {
        std::fprintf(stderr, "camsim: %s\n", error.c_str());
        return 1;
    }
    // Before "ready": a program that stops the fleet right after may send SIGTERM at once.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::printf("camsim: %d devices, seed %llu, search target %s\n", int(fleet.Cameras().size()),
                static_cast<unsigned long long>(fleet.Seed()), fleet.SearchTarget().c_str());
    if (!quiet) {
        for (const camsim::CameraSpec& c : fleet.Cameras()) {
            std::string onvif = !c.onvif ? std::string()
                                         : " onvif " + std::to_string(c.onvifPort) + (c.makerProtocol ? "" : " only");
            std::printf("%-15s %5d %s %-14s %-24s %-22s %s%s\n", c.ipAddress.c_str(), c.port, KindName(c.kind),
                        c.serialNo.c_str(), c.deviceType.c_str(), c.p2pId.c_str(),
                        c.has4G && !c.malformedAnswer ? c.iccid.c_str() : "-", onvif.c_str());
        }
        const int devices = int(fleet.Cameras().size());
        for (int i = 0; i < devices; ++i)
            if (std::string main = fleet.RtspUri(i, 0); !main.empty())
                std::printf("rtsp %s %s\n", main.c_str(), fleet.RtspUri(i, 1).c_str());
    }
    // For programs: one line per ONVIF device, "onvif ADDRESS HTTP-PORT DISCOVERY-PORT SERIAL both|only".
    for (const camsim::CameraSpec& c : fleet.Cameras())
        if (c.onvif)
            std::printf("onvif %s %d %d %s %s\n", c.ipAddress.c_str(), c.onvifPort, c.onvifDiscoveryPort,
                        c.serialNo.c_str(), c.makerProtocol ? "both" : "only");
    // For a program that runs the fleet: "KEY VALUE" lines, then "ready" once it answers.
    std::printf("port %d\nseed %llu\ndevices %d\nready\n", fleet.DiscoveryPort(),
                static_cast<unsigned long long>(fleet.Seed()), int(fleet.Cameras().size()));
    std::fflush(stdout);

    auto start = std::chrono::steady_clock::now();
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (seconds > 0 && std::chrono::steady_clock::now() - start > std::chrono::duration<double>(seconds))
            break;
    }
    fleet.Stop();
    return 0;
}
