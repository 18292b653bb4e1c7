#pragma once
// Each run of a test program gets a temporary folder of its own: TMPDIR and TEST_TMPDIR (read by
// ::testing::TempDir(), std::filesystem::temp_directory_path(), QDir::tempPath() and the
// programs a test starts) name a fresh folder under the one given, or /tmp. Fixed file names in
// tests then never meet those of another run: two checkouts testing at once, or two cases of
// one test program run side by side. The folder goes, with everything in it, at the end of the
// run. Made once, in main(), before any thread starts.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <sys/stat.h>

namespace testsupport {

class RunTempFolder {
public:
    RunTempFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestrel-run-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::fprintf(stderr, "cannot make a temporary folder from %s: %s\n", pattern.c_str(),
                         std::strerror(errno));
            return;
        }
        // Readable and passable by all, as /tmp is: tests that act as another user (run as
        // root) reach the folders they make inside. Only this user writes here.
        ::chmod(pattern.c_str(), 0755);
        path_ = pattern;
        ::setenv("TMPDIR", path_.c_str(), 1);
        ::setenv("TEST_TMPDIR", path_.c_str(), 1);
    }
    ~RunTempFolder()
    {
        if (path_.empty())
            return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    RunTempFolder(const RunTempFolder&) = delete;
    RunTempFolder& operator=(const RunTempFolder&) = delete;

    // False when no folder could be made; the run should not start then.
    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace testsupport
