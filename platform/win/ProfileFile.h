#pragma once
// Profile (INI) files with the semantics the program's settings were written for:
// - section and key names are matched without regard to (ASCII) case, around white space;
// - the first matching section, and the first matching key in it, wins;
// - a line whose first non-blank character is ';' is a comment;
// - a value is read without its surrounding white space, and without one pair of matching
//   surrounding quotes ('...' or "...");
// - a write changes only the one line it concerns (or adds the key at the end of its section,
//   or a new section at the end of the file) and keeps every other byte, line order, comments
//   and line endings included.
// Files hold UTF-8. Writes replace the file through WriteFileAtomically (win/AtomicFile.h), so a
// failed or interrupted write changes nothing and leaves no copy behind.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win {

// The parsed lines of one profile file; the pure part of the profile functions.
class ProfileDocument {
public:
    ProfileDocument() = default;
    // Parses file bytes. Never fails: lines that are neither sections, keys nor comments are
    // kept as they are and ignored.
    static ProfileDocument Parse(std::string_view bytes);

    // The value of the first matching key of the first matching section.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    // Sets the value of the first matching key of the first matching section, adding the key
    // and the section when missing. Returns false (and changes nothing) when the section name,
    // key or value cannot be written as one line: a line break or NUL anywhere, '=' in the key,
    // ']' in the section, or an empty key or section.
    bool Set(std::string_view section, std::string_view key, std::string_view value);

    std::string Serialize() const;

private:
    struct Line {
        std::string text;  // without its line ending
        std::string eol;   // "\r\n", "\n" or "" (last line without ending)
    };
    std::optional<size_t> FindSection(std::string_view section) const;
    std::string NewLineEnding() const;

    std::string bom_;
    std::vector<Line> lines_;
};

// Reads a value like the platform's profile function reading into a buffer of bufferSize
// bytes: the value (or defaultValue when the file, section or key is missing) cut to at most
// bufferSize - 1 bytes, on a UTF-8 character boundary. bufferSize 0 gives the empty text.
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, std::size_t bufferSize,
                                    const std::string& path);

// Writes one value, creating the file and the section when missing. Returns 0, or the error
// code (errno) of the failed step; on failure the file is unchanged. A name or value that
// cannot be written as one line gives EINVAL. The folder must exist (ENOENT otherwise). A file
// that is a symbolic link is neither read nor written through (ELOOP).
int WritePrivateProfileString(std::string_view section, std::string_view key,
                              std::string_view value, const std::string& path);

}  // namespace win
