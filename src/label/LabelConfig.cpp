#include "label/LabelConfig.h"

#include "win/AtomicFile.h"
#include "win/CodePage.h"
#include "win/FolderPath.h"
#include "win/LocalDate.h"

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
#include <iterator>
#include <optional>
#include <sstream>

namespace {

constexpr const char* kRootName = "TipsConfig";
constexpr const char* kComponentName = "TipsLabel";
constexpr const char* kFileEncoding = "gb2312";
// A layout has one element per component: far more than any label holds.
constexpr size_t kMaxElements = 1024;
// Far larger than any layout (a few hundred bytes per component): a file past this size is
// not a layout, and reading stops here whatever the path names.
constexpr size_t kMaxFileBytes = 1 << 20;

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

// Whether the text holds at most maxElements places where the XML library could start an
// element: a '<' followed by a letter, '_' or any byte of a multi-byte character, wherever it
// stands (markup, comments and text alike). The library parses nested elements
// recursively, and no document can nest deeper than it has element starts, so this bounds
// the recursion for any input, however its end tags, comments or declarations are arranged.
bool ElementStartsWithin(std::string_view s, size_t maxElements)
{
    size_t starts = 0;
    for (size_t i = s.find('<'); i != std::string_view::npos && i + 1 < s.size(); i = s.find('<', i + 1)) {
        const unsigned char next = static_cast<unsigned char>(s[i + 1]);
        if ((next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z') || next == '_' || next >= 0x7F) {
            if (++starts > maxElements)
                return false;
        }
    }
    return true;
}

// ---- files ---------------------------------------------------------------------------

// Closes the descriptor it was given when it goes out of scope.
struct ClosingFd {
    explicit ClosingFd(int fd) : fd(fd) {}
    ClosingFd(const ClosingFd&) = delete;
    ClosingFd& operator=(const ClosingFd&) = delete;
    ~ClosingFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    const int fd;
};

// The bytes of the regular file at path (a symbolic link to one counts), or nullopt for
// anything else: a FIFO, a device or a folder would block or never end, so they are refused
// before a byte is read, and a file past maxBytes is refused too.
std::optional<std::string> ReadRegularFile(const std::string& path, size_t maxBytes)
{
    // Non-blocking, so that opening a FIFO without a writer returns at once.
    const ClosingFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<unsigned long long>(st.st_size) > maxBytes)
        return std::nullopt;
    std::string bytes;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(file.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // An error, or a file that grew past the cap while being read.
        if (n < 0 || bytes.size() + static_cast<size_t>(n) > maxBytes)
            return std::nullopt;
        if (n == 0)
            return bytes;
        bytes.append(buf, static_cast<size_t>(n));
    }
}

// Replaces the file at path with data so that a crash or a full disk leaves either the
// old file or the new one, never a mix. An existing file keeps its permission bits; a
// file that may not be written, or that carries no write permission at all (marked
// read-only, which even the superuser respects here), is not replaced.
kestrel::Outcome WriteFileAtomically(const std::string& path, std::string_view data)
{
    if (const int code = win::WriteFileAtomically(path, data); code != 0)
        return kestrel::Outcome::Fail(path + ": " + std::strerror(code));
    return kestrel::Outcome::Ok();
}

// Moves an unreadable layout file to a free name beside it. Returns the new path, or
// empty when it could not be moved.
std::string SetAside(const std::string& path)
{
    std::string base = path + ".unreadable-" + win::LocalDate("%Y%m%d-%H%M%S");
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

kestrel::Outcome LabelConfig::SetDefault(const LabelConfig& other, const std::string& instancePath)
{
    CopyFrom(other);
    return SaveDefault(instancePath);
}

std::string LabelConfig::DefaultPath(const std::string& instancePath)
{
    return win::FolderPath(instancePath).File("Data/QxTipsConfig.xml");
}

kestrel::Outcome LabelConfig::SaveDefault(const std::string& instancePath) const
{
    return SaveToFile(DefaultPath(instancePath));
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

kestrel::Outcome LabelConfig::SaveToFile(const std::string& path) const
{
    if (path.empty())
        return kestrel::Outcome::Fail(std::strerror(ENOENT));
    return WriteFileAtomically(path, ToBytes());
}

bool LabelConfig::LoadFromFile(const std::string& path)
{
    if (path.empty())
        return false;
    std::optional<std::string> bytes = ReadRegularFile(path, kMaxFileBytes);
    if (!bytes)
        return false;
    return LoadFromBytes(*bytes);
}

bool LabelConfig::LoadFromBytes(std::string_view bytes)
{
    std::optional<std::string> text = DecodeDocument(bytes);
    if (!text || !ElementStartsWithin(*text, kMaxElements))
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
    AddComponent(TIP_TYPE_TEXT, 1, 3.0, 25.0, 0, 0, 2.0, win::Today(), 0);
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
        if (aside.empty()) {
            // It could not be moved aside: it stays where it is rather than being written
            // over, and the built-in layout is used without being saved.
            SetBuiltInDefault();
            return aside;
        }
    }
    SetBuiltInDefault();
    (void)SaveDefault(instancePath);  // a Data/ that cannot take it is said when the dealer saves a layout
    return aside;
}

kestrel::Outcome LabelConfig::CheckPrintable() const
{
    // Positions are kept at 0.1 mm; this much past an edge is rounding, not a misplacement.
    constexpr double kEdgeSlack = 1e-3;
    auto within = [](double v, double lo, double hi) { return v >= lo && v <= hi; };  // false for NaN
    auto range = [](double lo, double hi, const char* unit = "") {
        return "(" + FormatG(lo) + "-" + FormatG(hi) + unit + ")";
    };

    if (components.size() < TIP_SLOT_FIRST_CUSTOM)
        return kestrel::Outcome::Fail("标签配置缺少二维码、序列号、日期或流量卡号组件");
    for (const auto& c : components) {
        if (!c)
            return kestrel::Outcome::Fail("标签配置缺少二维码、序列号、日期或流量卡号组件");
    }
    if (!within(width, WIDTH_MIN, WIDTH_MAX))
        return kestrel::Outcome::Fail("标签宽度不在规定范围" + range(WIDTH_MIN, WIDTH_MAX, "毫米"));
    if (!within(height, HEIGHT_MIN, HEIGHT_MAX))
        return kestrel::Outcome::Fail("标签高度不在规定范围" + range(HEIGHT_MIN, HEIGHT_MAX, "毫米"));
    if (num < PER_ROW_MIN || num > PER_ROW_MAX)
        return kestrel::Outcome::Fail("每行标签数量不符合规定" + range(PER_ROW_MIN, PER_ROW_MAX));
    if (components.size() > COMPONENTS_MAX)
        return kestrel::Outcome::Fail("标签组件过多：一张标签最多" + std::to_string(COMPONENTS_MAX) + "个组件");

    const _TIP_LABEL_PARAM& qr = *components[TIP_SLOT_QRCODE];
    if (qr.bShow && qr.type == TIP_TYPE_QRCODE) {
        if (!within(qr.width, QR_SIDE_MIN, QR_SIDE_MAX))
            return kestrel::Outcome::Fail("二维码尺寸不在规定范围" + range(QR_SIDE_MIN, QR_SIDE_MAX, "毫米"));
        if (qr.width > width || qr.width > height)
            return kestrel::Outcome::Fail("二维码尺寸超出标签大小");
        if (!(qr.x >= 0 && qr.y >= 0 && qr.x + qr.width <= width + kEdgeSlack &&
              qr.y + qr.width <= height + kEdgeSlack))
            return kestrel::Outcome::Fail("二维码超出标签范围，请修改坐标");
    }
    for (const auto& c : components) {
        if (c->bShow && c->type == TIP_TYPE_TEXT && !within(c->font, FONT_MIN, FONT_MAX))
            return kestrel::Outcome::Fail("字体大小不在规定范围" + range(FONT_MIN, FONT_MAX, "毫米"));
    }
    return {};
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
