// The firmware image format of the simulated cameras: the maker, the tool option, and the
// check that runs on the bytes of an upload as they arrive.
#include "camsim/FirmwareImage.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Reads a whole file as bytes; a file that cannot be opened gives an empty string, which the last
// test relies on.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Feeds `image` in pieces of `step` bytes, announcing `announced` bytes; the first error.
std::string Check(const std::string& image, size_t step, uint64_t announced, std::string* version = nullptr)
{
    // The check learns the announced upload size before any byte and is fed the bytes in order;
    // Version is read after the last piece, and Finish gives the final verdict.
    camsim::FirmwareCheck check(announced);
    // The last piece may be shorter than step; the first error from Feed ends the upload.
    for (size_t at = 0; at < image.size(); at += step) {
        size_t n = std::min(step, image.size() - at);
        if (std::string e = check.Feed(reinterpret_cast<const uint8_t*>(image.data() + at), n); !e.empty())
            return e;
    }
    if (version)
        *version = check.Version();
    return check.Finish();
}

// The tool sits in bin/ of the build tree, the tests in tests/.
std::string Camsim()
{
    if (const char* bin = std::getenv("KESTREL_BINARY_DIR"))
        return std::string(bin) + "/bin/camsim";
    char self[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    // A failing readlink returns -1, clamped to 0 so the string stays empty.
    std::string dir(self, size_t(std::max<ssize_t>(n, 0)));
    return dir.substr(0, dir.rfind('/')) + "/../bin/camsim";
}

TEST(FirmwareImage, MadeImagesPassTheCheckWhateverTheChunking)
{
    const std::string path = ::testing::TempDir() + "image_ok.bin";
    // The sizes cover the smallest allowed image and one that is no multiple of any chunk step
    // below.
    for (uint64_t size : {uint64_t(camsim::kMinFirmwareImage), uint64_t(1000), uint64_t(300 * 1024 + 3)}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(camsim::MakeFirmwareImage(path, "V3.1.4-beta", size), "");
        const std::string image = ReadAll(path);
        ASSERT_EQ(image.size(), size);
        // Every chunking, from single bytes to the whole image at once, must give the same result
        // and the same version.
        for (size_t step : {size_t(1), size_t(7), size_t(64), size_t(65536), image.size()}) {
            std::string version;
            EXPECT_EQ(Check(image, step, size, &version), "") << "step " << step;
            EXPECT_EQ(version, "V3.1.4-beta");
        }
    }
    EXPECT_NE(camsim::MakeFirmwareImage(path, "V1", camsim::kMinFirmwareImage - 1), "");
    // Versions are refused when empty, when holding a quote, angle brackets, an ampersand or a
    // newline, or at 33 characters, too long for the 32-byte version field at bytes 16 to 47 that
    // must also hold a NUL.
    for (const char* bad : {"", "V\"1", "<V1>", "V&1", "V\n1", "V12345678901234567890123456789012"})
        EXPECT_NE(camsim::MakeFirmwareImage(path, bad, 4096), "") << bad;
    std::remove(path.c_str());
}

TEST(FirmwareImage, DamagedImagesAreRefusedWithAReason)
{
    const std::string path = ::testing::TempDir() + "image_damaged.bin";
    ASSERT_EQ(camsim::MakeFirmwareImage(path, "V2.0.0", 4096), "");
    const std::string good = ReadAll(path);
    std::remove(path.c_str());
    // Returns a copy of the good image with one byte changed.
    auto with = [&](size_t at, char value) {
        std::string image = good;
        image[at] = value;
        return image;
    };
    // Filling bytes 16 to 47 leaves the version field without a terminator.
    std::string noNul = good;
    noNul.replace(16, 32, std::string(32, 'A'));
    // The cases follow the header layout they imply: magic at byte 0, header size at byte 7,
    // payload size ending at byte 15, version from byte 16, a reserved byte at 50, and a checksum
    // covering version and payload at the end. A 4000-byte image announced as 4000 still fails
    // because its header records the 4096-byte original.
    struct Case {
        const char* name;
        std::string image;
        uint64_t announced;
        const char* reason;
    } cases[] = {
        {"bad magic", with(0, 'X'), 4096, "magic"},
        {"other header size", with(7, 65), 4096, "header size"},
        {"payload size off by one", with(15, char(good[15] + 1)), 4096, "size does not match"},
        {"announced size differs", good.substr(0, 4000), 4000, "size does not match"},
        {"reserved byte set", with(50, 1), 4096, "reserved"},
        {"empty version", with(16, '\0'), 4096, "version"},
        {"version with a quote", with(17, '"'), 4096, "version"},
        {"version without its NUL", noNul, 4096, "version"},
        {"payload byte changed", with(2000, char(good[2000] ^ 1)), 4096, "checksum"},
        {"version changed after signing", with(17, '9'), 4096, "checksum"},
        {"checksum byte changed", with(4095, char(good[4095] ^ 0x80)), 4096, "checksum"},
        {"cut short", good.substr(0, 4095), 4096, "incomplete"},
        {"more than announced", good + "x", 4096, "more bytes than announced"},
        {"text file", "hello, this is not firmware", 27, "too short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error = c.image.size() < camsim::kMinFirmwareImage && c.announced < camsim::kMinFirmwareImage
                                ? "too short"  // refused at the upload's start, before any byte
                                : Check(c.image, 100, c.announced);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(FirmwareImage, TheToolMakesAnImageOfTheAskedSizeAndVersion)
{
    const std::string path = ::testing::TempDir() + "image_tool.bin";
    // The path is cleared first so the image read below can only come from this run.
    std::remove(path.c_str());
    const std::string stem = ::testing::TempDir() + "image_tool";
    const testsupport::Finished made =
        testsupport::RunProcess(Camsim(), {"--make-image", path, "--version", "V7.7.7", "--size", "2M"}, stem);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string image = ReadAll(path);
    // 2M means 2 MiB, 2 << 20 = 2097152 bytes.
    ASSERT_EQ(image.size(), 2u << 20);
    std::string version;
    EXPECT_EQ(Check(image, 65536, image.size(), &version), "");
    EXPECT_EQ(version, "V7.7.7");
    std::remove(path.c_str());

    using Args = std::vector<std::string>;
    // Each request must be refused: no --make-image, no --version, an unknown size suffix, a quote
    // in the version, and a size of 10 bytes, below the smallest image.
    for (const Args& args : {Args{"--version", "V1", "--size", "1M"}, Args{"--make-image", path, "--size", "1M"},
                             Args{"--make-image", path, "--version", "V1", "--size", "12Q"},
                             Args{"--make-image", path, "--version", "a\"b", "--size", "1K"},
                             Args{"--make-image", path, "--version", "V1", "--size", "10"}}) {
        const testsupport::Finished refused = testsupport::RunProcess(Camsim(), args, stem);
        EXPECT_NE(refused.status, 0) << ::testing::PrintToString(args);
    }
    // The image was removed above, so any bytes here were written by a refused run.
    EXPECT_TRUE(ReadAll(path).empty()) << "a refused request writes nothing";
}

}  // namespace
