#include "win/CodePage.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace win {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Owns one iconv conversion descriptor.
class IconvHandle {
public:
    IconvHandle(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~IconvHandle()
    {
        if (valid())
            ::iconv_close(cd_);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// Converts with iconv; an input byte that starts no valid sequence is skipped and `onInvalid`
// appended in its place. A truncated sequence at the end is treated the same way.
std::string Convert(const char* to, const char* from, std::string_view input,
                    std::string_view onInvalid)
{
    IconvHandle cd(to, from);
    std::string out;
    if (!cd.valid())
        return out;
    out.reserve(input.size() * 2 + 4);
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        const size_t rc = ::iconv(cd.get(), &in, &inLeft, &dst, &dstLeft);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (rc != static_cast<size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL: skip one byte and mark the loss.
        out.append(onInvalid);
        ++in;
        --inLeft;
        ::iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    ::iconv(cd.get(), nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    return out;
}

// The UTF-8 sequence starting at text[i]: `length` is its length when it is well formed, else 0;
// `prefix` is how many of its bytes (at least 1) begin a valid sequence, the run that one
// replacement character stands for.
struct Utf8Scan {
    size_t length;
    size_t prefix;
};

Utf8Scan ScanUtf8(std::string_view text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80)
        return {1, 1};
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0)
            lo = 0xA0;  // no overlong forms
        if (b0 == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return {0, 1};
    }
    size_t k = 1;
    for (; k < len && i + k < text.size(); ++k) {
        const unsigned char b = byte(i + k);
        const bool ok = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
        if (!ok)
            break;
    }
    return k == len ? Utf8Scan{len, len} : Utf8Scan{0, k};
}

std::string Lower(std::string_view s)
{
    std::string out;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

bool IsValidUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const size_t len = ScanUtf8(text, i).length;
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::string SanitizeUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const Utf8Scan scan = ScanUtf8(text, i);
        const size_t len = scan.length;
        if (len == 0) {
            out.append(kReplacement);
            i += scan.prefix;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string Utf8ToGbk(std::string_view utf8)
{
    // After sanitising, every character has a GB18030 form; "?" only guards the impossible.
    return Convert("GB18030", "UTF-8", SanitizeUtf8(utf8), "?");
}

std::string GbkToUtf8(std::string_view bytes)
{
    return Convert("UTF-8", "GB18030", bytes, kReplacement);
}

std::optional<std::string> ToUtf8(std::string_view bytes, std::string_view encodingName)
{
    const std::string name = Lower(encodingName);
    if (name == "gb2312" || name == "gbk" || name == "gb18030")
        return GbkToUtf8(bytes);
    if (name == "utf-8" || name == "utf8")
        return SanitizeUtf8(bytes);
    return std::nullopt;
}

std::string CutUtf8(std::string_view utf8, size_t maxBytes)
{
    if (utf8.size() <= maxBytes)
        return std::string(utf8);
    // Back up from the cut over at most three continuation bytes to the start of their
    // character; in text that is not UTF-8 the byte cut stands.
    size_t cut = maxBytes;
    for (int back = 0; back < 4 && cut > 0; ++back) {
        if ((static_cast<unsigned char>(utf8[cut]) & 0xC0) != 0x80)
            return std::string(utf8.substr(0, cut));
        --cut;
    }
    if (cut == 0 && (static_cast<unsigned char>(utf8[0]) & 0xC0) != 0x80)
        return std::string();
    return std::string(utf8.substr(0, maxBytes));
}

std::string CutGbk(std::string_view bytes, size_t maxBytes)
{
    if (bytes.size() <= maxBytes)
        return std::string(bytes);
    // Trail bytes overlap lead bytes, so boundaries are found by walking from the start.
    const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    size_t i = 0;
    while (i < bytes.size()) {
        size_t len = 1;
        const unsigned char b0 = at(i);
        if (b0 >= 0x81 && b0 <= 0xFE && i + 1 < bytes.size()) {
            const unsigned char b1 = at(i + 1);
            if (b1 >= 0x30 && b1 <= 0x39) {
                if (i + 3 < bytes.size() && at(i + 2) >= 0x81 && at(i + 2) <= 0xFE &&
                    at(i + 3) >= 0x30 && at(i + 3) <= 0x39)
                    len = 4;
            } else if (b1 >= 0x40 && b1 <= 0xFE && b1 != 0x7F) {
                len = 2;
            }
        }
        if (i + len > maxBytes)
            break;
        i += len;
    }
    return std::string(bytes.substr(0, i));
}

std::string EscapeControls(std::string_view text, EscapeStyle style)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const bool cell = style == EscapeStyle::Cell;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && (cell || (c != '\n' && c != '\t'))) || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            const unsigned char code = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += kHex[code >> 4];
            out += kHex[code & 15];
        } else if (cell && c == '\\') {
            out += "\\\\";
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace win
