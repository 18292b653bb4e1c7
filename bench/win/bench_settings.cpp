// Cost of one settings read and one settings write (every read opens and parses the file,
// every write replaces it atomically with a flush), and of protecting and opening a password.
#include "win/DataProtection.h"
#include "win/ProfileFile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A temporary folder per benchmark holding config.ini, with the user key folder pointed at keys
// inside it; the destructor resets the key folder and removes everything.
struct Folder {
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-bench-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in the string's own buffer, so on success pattern holds the
        // created folder's name.
        path = ::mkdtemp(pattern.data()) ? pattern : std::string();
        win::SetUserKeyFolder(path + "/keys");
        std::ofstream out(path + "/config.ini", std::ios::binary);
        // Forty keys in [Other] come before [Config], so each read of Config/user parses past
        // them; lines end in CR LF.
        out << "; installation\r\n[Other]\r\n";
        for (int i = 0; i < 40; ++i)
            out << "key" << i << "=value " << i << "\r\n";
        out << "[Config]\r\nserver=https://127.0.0.1:8443\r\nclientid=00112233445566778899aabbccddeeff\r\n"
               "appurl=https://127.0.0.1\r\nuser=dealer01\r\n";
    }
    ~Folder()
    {
        win::SetUserKeyFolder({});
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string ini() const { return path + "/config.ini"; }
    std::string path;
};

void BM_ProfileRead(benchmark::State& state)
{
    Folder folder;
    for (auto _ : state)
        benchmark::DoNotOptimize(win::GetPrivateProfileString("Config", "user", "", 260, folder.ini()));
}
BENCHMARK(BM_ProfileRead);

void BM_ProfileWrite(benchmark::State& state)
{
    Folder folder;
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            win::WritePrivateProfileString("Config", "user", "dealer" + std::to_string(i++), folder.ini()));
}
BENCHMARK(BM_ProfileWrite)->Unit(benchmark::kMicrosecond);

void BM_ProtectAndOpen(benchmark::State& state)
{
    Folder folder;
    // The password is state.range(0) copies of 'p', which makes it 16 and then 128 bytes from the
    // Arg calls below.
    const std::string password(static_cast<size_t>(state.range(0)), 'p');
    std::string sealed;
    for (auto _ : state) {
        win::ProtectForUser(password, sealed);
        benchmark::DoNotOptimize(win::UnprotectForUser(sealed));
    }
}
BENCHMARK(BM_ProtectAndOpen)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
