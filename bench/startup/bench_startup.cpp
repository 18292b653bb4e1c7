// Start-up: kestrel from exec to its first painted window, beside a minimal one-window Qt
// Widgets program, in one run, interleaved (the order alternates). Both run offscreen and
// report at their first frame through the same hook (src/app/FirstFrame.h): the time since
// the benchmark spawned them, their CPU time, their peak resident set and the number of
// shared objects loaded. kestrel starts each time in a fresh instance folder, with HOME and
// the XDG folders in a fresh temporary folder too ("kestrel": a first start, which seeds the
// instance folder and makes its files durably), then once more in the folder it made
// ("warm": a dealer's every other start).
//
//   bench_startup [--runs N] [--program PATH]
//
// N from 1 to 200, default 11; PATH: another build of kestrel to measure (by default the one
// built beside this benchmark).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Sample {
    double wallMs = 0;
    double cpuMs = 0;
    long rssKb = 0;
    int objects = 0;
};

long long MonotonicNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Runs `program args` with the environment `env` added, until it reports its first frame
// (at most 60 seconds). False with a message on standard error when it does not.
bool RunOnce(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env, Sample& sample)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    const long long start = MonotonicNs();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
            ::dup2(null, STDERR_FILENO);
        for (const std::string& e : env)
            ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    const long long deadline = start + 60LL * 1000000000LL;
    while (text.find('\n') == std::string::npos) {
        const long long left = (deadline - MonotonicNs()) / 1000000;
        if (left <= 0)
            break;
        pollfd p{out[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > 4096)
            break;
    }
    ::close(out[0]);
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    long long stamp = 0, cpu = 0;
    long rss = 0;
    int objects = 0;
    const size_t at = text.find("first-frame ");
    if (at == std::string::npos ||
        std::sscanf(text.c_str() + at, "first-frame monotonic_ns=%lld cpu_ns=%lld maxrss_kb=%ld objects=%d",
                    &stamp, &cpu, &rss, &objects) != 4) {
        std::fprintf(stderr, "bench_startup: %s did not report its first frame\n", program.c_str());
        return false;
    }
    sample.wallMs = (stamp - start) / 1e6;
    sample.cpuMs = cpu / 1e6;
    sample.rssKb = rss;
    sample.objects = objects;
    return true;
}

template <typename T>
double Median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? double(values[n / 2]) : (double(values[n / 2 - 1]) + double(values[n / 2])) / 2;
}

struct Series {
    std::vector<double> wall, cpu;
    std::vector<long> rss;
    std::vector<int> objects;
    void Add(const Sample& s)
    {
        wall.push_back(s.wallMs);
        cpu.push_back(s.cpuMs);
        rss.push_back(s.rssKb);
        objects.push_back(s.objects);
    }
};

void Print(const char* name, const Series& s)
{
    std::printf("%-10s wall %8.1f ms   cpu %8.1f ms   peak rss %7.1f MB   shared objects %3.0f\n", name,
                Median(s.wall), Median(s.cpu), Median(s.rss) / 1024.0, Median(s.objects));
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 11;
    std::string program = KESTREL_PROGRAM;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc) {
            program = argv[++i];
        } else {
            std::fprintf(stderr, "usage: bench_startup [--runs N] [--program PATH]\n");
            return 2;
        }
    }
    if (runs < 1 || runs > 200) {
        std::fprintf(stderr, "bench_startup: --runs takes 1 to 200\n");
        return 2;
    }

    char pattern[] = "/tmp/kestrel-bench-startup-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("bench_startup: mkdtemp");
        return 1;
    }
    const std::filesystem::path root(pattern);

    Series kestrel, warm, minimal;
    bool ok = true;
    for (int run = 0; run < runs && ok; ++run) {
        const std::filesystem::path dir = root / std::to_string(run);
        std::filesystem::create_directories(dir / "home");
        const std::vector<std::string> env{
            "QT_QPA_PLATFORM=offscreen", "KESTREL_EXIT_AT_FIRST_FRAME=1", "HOME=" + (dir / "home").string(),
            "XDG_CONFIG_HOME=" + (dir / "config").string(), "XDG_DATA_HOME=" + (dir / "data").string(),
            "XDG_CACHE_HOME=" + (dir / "cache").string(), "KESTREL_USER_KEY_DIR=" + (dir / "key").string()};
        const std::vector<std::string> kestrelArgs{"--home", (dir / "instance").string()};
        // The warm start reopens the instance folder the fresh one made, so it follows it.
        Sample a, w, b;
        if (run % 2 == 0) {
            ok = RunOnce(program, kestrelArgs, env, a) && RunOnce(program, kestrelArgs, env, w) &&
                 RunOnce(MINIMAL_PROGRAM, {}, env, b);
        } else {
            ok = RunOnce(MINIMAL_PROGRAM, {}, env, b) && RunOnce(program, kestrelArgs, env, a) &&
                 RunOnce(program, kestrelArgs, env, w);
        }
        if (ok) {
            kestrel.Add(a);
            warm.Add(w);
            minimal.Add(b);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    if (!ok)
        return 1;

    std::printf("start-up to the first painted window, offscreen, median of %d interleaved runs\n", runs);
    std::printf("kestrel:   %s\n", program.c_str());
    Print("kestrel", kestrel);
    Print("warm", warm);
    Print("minimal", minimal);
    const auto ratio = [&minimal](const char* name, const Series& s) {
        std::printf("%-10s wall %8.2fx      cpu %8.2fx      peak rss %7.2fx\n", name,
                    Median(s.wall) / Median(minimal.wall), Median(s.cpu) / Median(minimal.cpu),
                    Median(s.rss) / Median(minimal.rss));
    };
    ratio("ratio", kestrel);
    ratio("warm ratio", warm);
    return 0;
}
