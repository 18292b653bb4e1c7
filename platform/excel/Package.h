#pragma once
// A workbook package (a zip archive) held in memory. Internal to the layer.
//
// The bytes come from outside: libzip checks the archive's structure and each part's CRC as it
// is read, and every size is bounded, so a hostile file cannot make the program hold more than
// the limits below.

#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace excel {

// Limits for a package that is opened.
constexpr std::size_t kMaxPackageBytes = 64u << 20;   // the file itself
constexpr std::size_t kMaxEntries = 10000;            // entries in the archive
constexpr std::size_t kMaxPartBytes = 64u << 20;      // one part, decompressed, that is read (about a million rows)

class Package {
public:
    Package();
    ~Package();
    Package(Package&&) noexcept;
    Package& operator=(Package&&) noexcept;

    // Takes the archive's bytes. Returns an empty text, or why they are not a usable archive.
    std::string Open(std::string bytes);

    // Whether the archive holds a part of this name (names match without regard to case).
    bool Has(const std::string& name) const;
    // Reads a whole part into text. Returns an empty text, or why it cannot be read (missing,
    // damaged, larger than kMaxPartBytes).
    std::string Read(const std::string& name, std::string& text) const;

    // The archive with the named parts replaced by new content; every other entry is copied
    // as it is stored. Returns an empty text, or why the archive cannot be written.
    std::string Rewrite(const std::map<std::string, std::string>& replaced, std::string& out) const;

    const std::string& Bytes() const { return bytes_; }

private:
    struct Archive;
    std::string bytes_;
    std::unique_ptr<Archive> archive_;
};

}  // namespace excel
