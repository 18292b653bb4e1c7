/*
 * Reads and edits INI-style profile files as a list of lines, each keeping its own text and line
 * ending, so writing back reproduces every untouched byte. Parse splits the file bytes into lines
 * and sets aside a UTF-8 byte order mark. Get and Set then classify each line as they go through
 * the helpers here, without a separate index. GetPrivateProfileString reads, parses and looks a
 * value up, falling back to the default. WritePrivateProfileString reads, parses and sets, then
 * replaces the whole file in one atomic write.
 */
#include "win/ProfileFile.h"

#include "win/AtomicFile.h"
#include "win/CodePage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace win {
namespace {

// These are the blanks trimmed around names and values. Newline is not among them: line text
// reaching these helpers has already been split on it.
constexpr std::string_view kBlanks = " \t\r\v\f";

// Cuts blanks from both ends, so "  a b\t" gives "a b". An empty or all-blank text gives the empty
// view.
std::string_view Trim(std::string_view s)
{
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

// Case folding is ASCII only: just A-Z are lowered, so the bytes of UTF-8 letters must match
// exactly.
bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The section name of a header line ("[name]"), or nullopt for any other line.
std::optional<std::string_view> SectionName(std::string_view line)
{
    const std::string_view t = Trim(line);
    if (t.empty() || t.front() != '[')
        return std::nullopt;
    const std::string_view rest = t.substr(1);
    // Everything up to the first ']' is the name, trimmed, so "[ Main ] x" gives "Main". With no
    // ']', the rest of the line is taken, so "[abc" gives "abc".
    return Trim(rest.substr(0, rest.find(']')));
}

bool IsComment(std::string_view line)
{
    const std::string_view t = Trim(line);
    return !t.empty() && t.front() == ';';
}

// The key of a "key=value" line, or nullopt for any other line.
std::optional<std::string_view> KeyName(std::string_view line)
{
    // Comments and headers are ruled out first, so "; a=b" and "[a=b]" are never keys.
    if (IsComment(line) || SectionName(line))
        return std::nullopt;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    // The key is what precedes the first '=', so a value may itself hold '='.
    return Trim(line.substr(0, eq));
}

std::string ValueOf(std::string_view line)
{
    // This is called only on lines KeyName accepted, so the find never gives npos here. One pair
    // of like quotes is removed: key = 'abc' gives abc, while "a' or a lone quote stays as it is.
    std::string_view v = Trim(line.substr(line.find('=') + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

bool HasLineBreakOrNul(std::string_view s)
{
    // The length 3 makes the NUL part of the set; a view built from the C string alone would stop
    // before it.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Reads a whole file. Returns 0, or errno (ENOENT when it does not exist; ELOOP when it is a
// symbolic link and followLink is false).
int ReadFile(const std::string& path, std::string& out, bool followLink = true)
{
    // O_NOFOLLOW makes open fail with ELOOP when the last path component is a symbolic link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return errno;
    out.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return 0;
}

}  // namespace

ProfileDocument ProfileDocument::Parse(std::string_view bytes)
{
    ProfileDocument doc;
    // The byte order mark is kept apart so Serialize writes it back. It must not become part of
    // the first line's text, where it would hide a section header.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        doc.bom_ = "\xEF\xBB\xBF";
        bytes.remove_prefix(3);
    }
    while (!bytes.empty()) {
        const size_t nl = bytes.find('\n');
        Line line;
        if (nl == std::string_view::npos) {
            line.text = std::string(bytes);
            bytes = {};
        } else {
            // Only a '\r' just before the '\n' counts as part of the ending. For example, "a\r\nb"
            // gives line "a" with "\r\n" and line "b" with no ending, and a final newline adds no
            // empty line.
            const bool crlf = nl > 0 && bytes[nl - 1] == '\r';
            line.text = std::string(bytes.substr(0, crlf ? nl - 1 : nl));
            line.eol = crlf ? "\r\n" : "\n";
            bytes.remove_prefix(nl + 1);
        }
        doc.lines_.push_back(std::move(line));
    }
    return doc;
}

std::optional<size_t> ProfileDocument::FindSection(std::string_view section) const
{
    // The request is trimmed, as SectionName trims header names, so " Main " finds "[main]".
    const std::string_view wanted = Trim(section);
    for (size_t i = 0; i < lines_.size(); ++i) {
        const auto name = SectionName(lines_[i].text);
        if (name && EqualNoCase(*name, wanted))
            return i;
    }
    return std::nullopt;
}

std::optional<std::string> ProfileDocument::Get(std::string_view section,
                                                 std::string_view key) const
{
    const auto header = FindSection(section);
    if (!header)
        return std::nullopt;
    const std::string_view wanted = Trim(key);
    // The scan ends at the next header, so a key is looked for only in the first matching section.
    for (size_t i = *header + 1; i < lines_.size() && !SectionName(lines_[i].text); ++i) {
        const auto name = KeyName(lines_[i].text);
        if (name && EqualNoCase(*name, wanted))
            return ValueOf(lines_[i].text);
    }
    return std::nullopt;
}

// New lines copy the first ending found in the file. A file with no line ending at all, or no
// lines, gets "\r\n".
std::string ProfileDocument::NewLineEnding() const
{
    for (const Line& line : lines_)
        if (!line.eol.empty())
            return line.eol;
    return "\r\n";
}

bool ProfileDocument::Set(std::string_view section, std::string_view key, std::string_view value)
{
    const std::string_view sectionName = Trim(section);
    const std::string_view keyName = Trim(key);
    // Each of these is refused before anything changes. A key starting with ';' or '[' would read
    // back as a comment or a header. '=' in the key or ']' in the section would split differently
    // on reading, and a line break would make two lines.
    if (sectionName.empty() || keyName.empty() || HasLineBreakOrNul(section) ||
        HasLineBreakOrNul(key) || HasLineBreakOrNul(value) ||
        sectionName.find(']') != std::string_view::npos ||
        keyName.find('=') != std::string_view::npos || keyName.front() == ';' ||
        keyName.front() == '[')
        return false;

    const std::string eol = NewLineEnding();
    const auto header = FindSection(sectionName);
    if (!header) {
        // An unterminated last line gets the file's ending, so the new header starts a line of its
        // own; an empty one is dropped instead.
        if (!lines_.empty() && lines_.back().eol.empty()) {
            if (lines_.back().text.empty())
                lines_.pop_back();
            else
                lines_.back().eol = eol;
        }
        lines_.push_back({"[" + std::string(sectionName) + "]", eol});
        lines_.push_back({std::string(keyName) + "=" + std::string(value), eol});
        return true;
    }

    size_t end = *header + 1;  // one past the section's last line
    size_t lastUsed = *header;  // the section's last non-blank line
    for (; end < lines_.size() && !SectionName(lines_[end].text); ++end) {
        const auto name = KeyName(lines_[end].text);
        if (name && EqualNoCase(*name, keyName)) {
            // Keep the key as the file spells it.
            lines_[end].text = std::string(*name) + "=" + std::string(value);
            return true;
        }
        // Blank lines are not counted, so a new key goes before the blank lines ending this
        // section. For example, "[a]\nx=1\n\n[b]" gains y=2 right after x=1.
        if (!Trim(lines_[end].text).empty())
            lastUsed = end;
    }
    // The line the new key follows may be the file's unterminated last line.
    if (lines_[lastUsed].eol.empty())
        lines_[lastUsed].eol = eol;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(lastUsed + 1),
                  {std::string(keyName) + "=" + std::string(value), eol});
    return true;
}

std::string ProfileDocument::Serialize() const
{
    std::string out = bom_;
    for (const Line& line : lines_) {
        out += line.text;
        out += line.eol;
    }
    return out;
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, std::size_t bufferSize,
                                    const std::string& path)
{
    // There is no room even for the terminator, so the file is not read.
    if (bufferSize == 0)
        return {};
    std::string bytes;
    std::optional<std::string> value;
    // Any read error, not only a missing file, gives the default.
    if (ReadFile(path, bytes) == 0)
        value = ProfileDocument::Parse(bytes).Get(section, key);
    return CutUtf8(value ? *value : std::string(defaultValue), bufferSize - 1);
}

int WritePrivateProfileString(std::string_view section, std::string_view key,
                              std::string_view value, const std::string& path)
{
    // A link in the file's place is not read through: what another file holds must not end
    // up in this one (the write would replace the link by a file of its own).
    std::string bytes;
    const int readError = ReadFile(path, bytes, false);
    // A missing file is written as new from an empty document. Any other read error, ELOOP
    // included, stops before writing.
    if (readError != 0 && readError != ENOENT)
        return readError;
    ProfileDocument doc = ProfileDocument::Parse(bytes);
    // A refused name or value returns before the file is touched.
    if (!doc.Set(section, key, value))
        return EINVAL;
    return WriteFileAtomically(path, doc.Serialize());
}

}  // namespace win
