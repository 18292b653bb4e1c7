#pragma once
// A workbook package (a zip archive) held in memory. Internal to the layer.
//
// The bytes come from outside: libzip checks the archive's structure and each part's CRC as it
// is read, and every size is bounded, so a hostile file cannot make the program hold more than
// the limits below.
//
// Part names compare without regard to ASCII case, as a spreadsheet program compares them. An
// archive that holds two entries for one part name (the same name twice, or names that differ
// only in case, in a leading slash or in a backslash for a slash) is refused as damaged: which
// copy another program shows is anyone's guess, so what was written into one could be lost.

#include "outcome/Outcome.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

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

    // Takes the archive's bytes. Fails with why they are not a usable archive.
    kestrel::Outcome Open(std::string bytes);

    // Whether the archive holds a part of this name (names match without regard to case).
    bool Has(const std::string& name) const;
    // Reads a whole part into text. Fails with why it cannot be read (missing, damaged, larger
    // than kMaxPartBytes); the text is empty then.
    kestrel::Outcome Read(const std::string& name, std::string& text) const;

    // The archive with the named parts replaced by new content; every other entry is copied
    // as it is stored. Fails with why the archive cannot be written; `out` is empty then.
    kestrel::Outcome Rewrite(const std::map<std::string, std::string>& replaced, std::string& out) const;

    const std::string& Bytes() const { return bytes_; }

private:
    struct Archive;
    // The entry holding a part, or -1.
    long long Locate(const std::string& name) const;
    std::string bytes_;
    std::unique_ptr<Archive> archive_;
};

// A name from a file, fit for a message to the operator: control and direction-changing
// characters and bytes that are not UTF-8 become '?', and a long name is cut.
std::string ShownName(std::string_view name);

}  // namespace excel
