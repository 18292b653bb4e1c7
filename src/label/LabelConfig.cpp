#include "label/LabelConfig.h"

#include "win/CodePage.h"

#include <tinyxml.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace {

constexpr const char* kRootName = "TipsConfig";
constexpr const char* kComponentName = "TipsLabel";
constexpr const char* kFileEncoding = "gb2312";
// Far deeper than the two levels of a layout.
constexpr int kMaxNesting = 64;

// ---- numbers -------------------------------------------------------------------------

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A leading decimal number after optional white space; trailing text is ignored.
// Independent of the process locale. Infinities, NaN and hexadecimal forms are not
// numbers here, and a value out of the double range is unparsable.
bool ParseLeadingDouble(const char* text, double& out)
{
    if (!text)
        return false;
    const char* p = text;
    while (IsSpace(*p))
        ++p;
    const char* start = p;
    if (*p == '+' || *p == '-')
        ++p;
    const char* mantissa = p;
    while (IsDigit(*p))
        ++p;
    bool digits = p != mantissa;
    if (*p == '.') {
        ++p;
        const char* frac = p;
        while (IsDigit(*p))
            ++p;
        digits = digits || p != frac;
    }
    if (!digits)
        return false;
    if (*p == 'e' || *p == 'E') {
        const char* e = p + 1;
        if (*e == '+' || *e == '-')
            ++e;
        if (IsDigit(*e)) {
            while (IsDigit(*e))
                ++e;
            p = e;
        }
    }
    const char* first = *start == '+' ? start + 1 : start;
    double value = 0;
    auto [end, ec] = std::from_chars(first, p, value, std::chars_format::general);
    if (ec != std::errc() || !std::isfinite(value))
        return false;
    out = value;
    return true;
}

// A leading decimal integer after optional white space; trailing text is ignored.
// A value out of the 32-bit range is unparsable.
bool ParseLeadingInt(const char* text, std::int32_t& out)
{
    if (!text)
        return false;
    const char* p = text;
    while (IsSpace(*p))
        ++p;
    if (*p == '+' && IsDigit(p[1]))
        ++p;
    const char* last = p;
    if (*last == '-')
        ++last;
    while (IsDigit(*last))
        ++last;
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(p, last, value);
    if (ec != std::errc())
        return false;
    out = value;
    return true;
}

void ReadDouble(const TiXmlElement& e, const char* name, double& field)
{
    ParseLeadingDouble(e.Attribute(name), field);
}

void ReadInt(const TiXmlElement& e, const char* name, std::int32_t& field)
{
    ParseLeadingInt(e.Attribute(name), field);
}

// printf's "%g" (six significant digits, no trailing zeros) without the process locale.
std::string FormatG(double v)
{
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    if (ec != std::errc())
        return "0";
    return std::string(buf, end);
}

// ---- text and code page --------------------------------------------------------------

std::string LowerAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The encoding named by the XML declaration at the start of the bytes, or empty.
std::string DeclaredEncoding(std::string_view bytes)
{
    size_t p = 0;
    while (p < bytes.size() && IsSpace(bytes[p]))
        ++p;
    if (bytes.compare(p, 5, "<?xml") != 0 || p + 5 >= bytes.size() || !IsSpace(bytes[p + 5]))
        return {};
    size_t end = bytes.find("?>", p);
    if (end == std::string_view::npos)
        return {};
    std::string_view decl = bytes.substr(p, end - p);
    size_t at = decl.find("encoding");
    if (at == std::string_view::npos)
        return {};
    at += 8;
    while (at < decl.size() && IsSpace(decl[at]))
        ++at;
    if (at >= decl.size() || decl[at] != '=')
        return {};
    ++at;
    while (at < decl.size() && IsSpace(decl[at]))
        ++at;
    if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\''))
        return {};
    char quote = decl[at++];
    size_t close = decl.find(quote, at);
    if (close == std::string_view::npos)
        return {};
    return std::string(decl.substr(at, close - at));
}

// The document as UTF-8. A file without a declaration, or declaring UTF-8, is UTF-8 (a
// byte-order mark is dropped); every other declared encoding is read in the code page
// the layouts were made in (GB2312/GBK, decoded as GB18030, their superset).
std::optional<std::string> DecodeDocument(std::string_view bytes)
{
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        return win::SanitizeUtf8(bytes.substr(3));
    std::string enc = LowerAscii(DeclaredEncoding(bytes));
    if (enc.empty() || enc == "utf-8" || enc == "utf8")
        return win::SanitizeUtf8(bytes);
    return win::GbkToUtf8(bytes);
}

// Some builds of the XML library pass "&#x" through its printer unescaped, which would
// turn a text holding "&#x41;" into "A" on the next load. With such a build the ampersand
// is written as a character reference of its own, so every text stays as it was.
std::string ProtectHexReferences(const std::string& text)
{
    static const bool passesHexThrough = [] {
        TIXML_STRING out;
        TiXmlBase::EncodeString("&#x41;", &out);
        return out == "&#x41;";
    }();
    if (!passesHexThrough)
        return text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "&#x") == 0)
            out += "&#x26;";
        else
            out += text[i];
    }
    return out;
}

// Valid UTF-8, cut at an embedded NUL, whose code-page form fits max bytes.
std::string FitValue(std::string_view value, size_t max)
{
    value = value.substr(0, value.find('\0'));
    std::string utf8 = win::SanitizeUtf8(value);
    std::string gbk = win::Utf8ToGbk(utf8);
    if (gbk.size() <= max)
        return utf8;
    return win::GbkToUtf8(win::CutGbk(gbk, max));
}

// Whether no element of the document lies deeper than maxDepth. The XML library parses
// nested elements recursively, so a document nested thousands deep would exhaust the
// stack; a layout is two levels deep. Unterminated markup passes: the parser refuses it.
bool NestingWithin(std::string_view s, int maxDepth)
{
    int depth = 0;
    size_t i = 0;
    while ((i = s.find('<', i)) != std::string_view::npos) {
        if (s.compare(i, 4, "<!--") == 0 || s.compare(i, 9, "<![CDATA[") == 0) {
            const bool comment = s[i + 2] == '-';
            size_t end = s.find(comment ? "-->" : "]]>", i + 4);
            if (end == std::string_view::npos)
                return true;
            i = end + 3;
            continue;
        }
        const char next = i + 1 < s.size() ? s[i + 1] : '\0';
        if (next == '/' || next == '?' || next == '!') {
            if (next == '/')
                --depth;
            i += 2;
            continue;
        }
        size_t j = i + 1;
        char quote = 0;
        for (; j < s.size(); ++j) {
            const char c = s[j];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (j >= s.size())
            return true;
        if (s[j - 1] != '/' && ++depth > maxDepth)
            return false;
        i = j + 1;
    }
    return true;
}

// ---- files ---------------------------------------------------------------------------

std::optional<std::string> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return data;
}

// Replaces the file at path with data so that a crash or a full disk leaves either the
// old file or the new one, never a mix. An existing file keeps its permission bits; a
// file that may not be written, or that carries no write permission at all (marked
// read-only, which even the superuser respects here), is not replaced.
bool WriteFileAtomically(const std::string& path, std::string_view data, std::string* error)
{
    auto fail = [&](int code) {
        if (error)
            *error = path + ": " + std::strerror(code);
        return false;
    };
    struct stat st {};
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    if (exists && ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0))
        return fail(EACCES);

    static std::atomic<unsigned> counter{0};
    std::string tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" +
                      std::to_string(counter.fetch_add(1));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(errno);
    bool ok = true;
    int code = 0;
    size_t done = 0;
    while (ok && done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            code = n < 0 ? errno : ENOSPC;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    // Each step runs only while the ones before it succeeded; the first failure's errno
    // is the reason.
    auto step = [&](bool succeeded) {
        if (ok && !succeeded) {
            ok = false;
            code = errno;
        }
    };
    if (ok && exists)
        step(::fchmod(fd, st.st_mode & 07777) == 0);
    if (ok)
        step(::fsync(fd) == 0);
    step(::close(fd) == 0);
    if (ok)
        step(::rename(tmp.c_str(), path.c_str()) == 0);
    if (!ok) {
        ::unlink(tmp.c_str());
        return fail(code);
    }
    return true;
}

std::string LocalDate(const char* format)
{
    std::time_t now = std::time(nullptr);
    std::tm tm {};
    localtime_r(&now, &tm);
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

// Moves an unreadable layout file to a free name beside it. Returns the new path, or
// empty when it could not be moved.
std::string SetAside(const std::string& path)
{
    std::string base = path + ".unreadable-" + LocalDate("%Y%m%d-%H%M%S");
    for (int i = 0; i < 100; ++i) {
        std::string candidate = i == 0 ? base : base + "-" + std::to_string(i);
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) == 0)
            continue;
        // link + unlink never replaces a file that appeared meanwhile.
        if (::link(path.c_str(), candidate.c_str()) == 0) {
            ::unlink(path.c_str());
            return candidate;
        }
        if (errno == EEXIST)
            continue;
        if (::rename(path.c_str(), candidate.c_str()) == 0)
            return candidate;
        return {};
    }
    return {};
}

}  // namespace

void LabelConfig::AddComponent(int type, int bShow, double x, double y, double width,
                               double height, double font, std::string_view value, int flag)
{
    auto c = std::make_unique<_TIP_LABEL_PARAM>();
    c->type = type;
    c->bShow = bShow;
    c->x = x;
    c->y = y;
    c->width = width;
    c->height = type == TIP_TYPE_QRCODE ? width : height;
    c->font = font;
    c->value = FitValue(value, VALUE_MAX_BYTES);
    c->flag = flag;
    components.push_back(std::move(c));
}

void LabelConfig::Clear()
{
    components.clear();
}

void LabelConfig::CopyFrom(const LabelConfig& other)
{
    if (&other == this)
        return;
    Clear();
    width = other.width;
    height = other.height;
    div = other.div;
    num = other.num;
    for (const auto& c : other.components) {
        if (c)
            AddComponent(c->type, c->bShow, c->x, c->y, c->width, c->height, c->font, c->value,
                         c->flag);
    }
}

bool LabelConfig::SetDefault(const LabelConfig& other, const std::string& instancePath,
                             std::string* error)
{
    CopyFrom(other);
    return SaveDefault(instancePath, error);
}

std::string LabelConfig::DefaultPath(const std::string& instancePath)
{
    std::string path = instancePath;
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + "Data/QxTipsConfig.xml";
}

bool LabelConfig::SaveDefault(const std::string& instancePath, std::string* error) const
{
    return SaveToFile(DefaultPath(instancePath), error);
}

std::string LabelConfig::ToBytes() const
{
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", kFileEncoding, ""));
    auto* root = new TiXmlElement(kRootName);
    doc.LinkEndChild(root);
    root->SetAttribute("width", FormatG(width));
    root->SetAttribute("height", FormatG(height));
    root->SetAttribute("div", FormatG(div));
    root->SetAttribute("num", num);
    for (const auto& c : components) {
        if (!c)
            continue;
        auto* e = new TiXmlElement(kComponentName);
        root->LinkEndChild(e);
        e->SetAttribute("type", c->type);
        e->SetAttribute("bShow", c->bShow);
        e->SetAttribute("x", FormatG(c->x));
        e->SetAttribute("y", FormatG(c->y));
        e->SetAttribute("width", FormatG(c->width));
        e->SetAttribute("height", FormatG(c->height));
        e->SetAttribute("font", FormatG(c->font));
        e->SetAttribute("value", ProtectHexReferences(win::Utf8ToGbk(c->value)));
        e->SetAttribute("flag", c->flag);
    }
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return std::string(printer.CStr(), printer.Size());
}

bool LabelConfig::SaveToFile(const std::string& path, std::string* error) const
{
    if (path.empty()) {
        if (error)
            *error = std::strerror(ENOENT);
        return false;
    }
    return WriteFileAtomically(path, ToBytes(), error);
}

bool LabelConfig::LoadFromFile(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    std::optional<std::string> bytes = ReadWholeFile(path);
    if (!bytes)
        return false;
    return LoadFromBytes(*bytes);
}

bool LabelConfig::LoadFromBytes(std::string_view bytes)
{
    std::optional<std::string> text = DecodeDocument(bytes);
    if (!text || !NestingWithin(*text, kMaxNesting))
        return false;
    TiXmlDocument doc;
    doc.Parse(text->c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error())
        return false;

    const TiXmlElement* root = nullptr;
    for (const TiXmlNode* n = doc.FirstChild(); n && !root; n = n->NextSibling())
        root = n->ToElement();
    if (root) {
        ReadDouble(*root, "width", width);
        ReadDouble(*root, "height", height);
        ReadDouble(*root, "div", div);
        ReadInt(*root, "num", num);

        // Numbers missing from an element keep the previous element's; the first element
        // starts from the built-in default's QR square.
        std::int32_t type = TIP_TYPE_QRCODE, bShow = 1, flag = 0;
        double x = 3.0, y = 3.0, w = 20.0, h = 20.0, font = 2.0;
        for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
            ReadInt(*e, "type", type);
            ReadInt(*e, "bShow", bShow);
            ReadDouble(*e, "x", x);
            ReadDouble(*e, "y", y);
            ReadDouble(*e, "width", w);
            ReadDouble(*e, "height", h);
            ReadDouble(*e, "font", font);
            const char* value = e->Attribute("value");
            std::string_view v = value ? value : "";
            // Empty custom lines past the fifth component carry nothing.
            if (v.empty() && type == TIP_TYPE_TEXT && components.size() >= 5)
                continue;
            ReadInt(*e, "flag", flag);
            AddComponent(type, bShow, x, y, w, h, font, v, flag);
        }
    }
    return components.size() >= 4;
}

void LabelConfig::SetBuiltInDefault()
{
    Clear();
    width = 40.0;
    height = 30.0;
    div = 2.0;
    num = 1;
    AddComponent(TIP_TYPE_QRCODE, 1, 3.0, 3.0, 20.0, 20.0, 2.0, "", 0);
    AddComponent(TIP_TYPE_TEXT, 1, 3.0, 23.0, 0, 0, 2.0, "序列号:EF00000000A78514", 0);
    AddComponent(TIP_TYPE_TEXT, 1, 3.0, 25.0, 0, 0, 2.0, LocalDate("%Y-%m-%d"), 0);
    AddComponent(TIP_TYPE_TEXT, 1, 3.0, 27.0, 0, 0, 2.0, "ICCID:8986112021908983050", 0);
}

std::string LabelConfig::LoadDefault(const std::string& instancePath)
{
    Clear();
    const std::string path = DefaultPath(instancePath);
    std::string aside;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (LoadFromFile(path))
            return {};
        // The rest of the program needs the four fixed components: keep the unreadable
        // file for the dealer and start from the built-in layout.
        aside = SetAside(path);
    }
    SetBuiltInDefault();
    SaveDefault(instancePath);
    return aside;
}

double LeadingDouble(const std::string& text)
{
    double value = 0;
    return ParseLeadingDouble(text.c_str(), value) ? value : 0;
}

std::int32_t LeadingInt(const std::string& text)
{
    std::int32_t value = 0;
    return ParseLeadingInt(text.c_str(), value) ? value : 0;
}
