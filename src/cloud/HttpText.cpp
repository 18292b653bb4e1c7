#include "cloud/HttpText.h"

#include <algorithm>
#include <array>
#include <cctype>

std::string ValidUtf8(std::string_view in)
{
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const size_t n = in.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0)
                lo = 0xA0; // no overlong forms
            else if (c == 0xED)
                hi = 0x9F; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F; // nothing above U+10FFFF
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        size_t j = i + 1;
        size_t got = 0;
        while (got < need && j < n) {
            const unsigned char b = s[j];
            const bool ok = got == 0 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
            if (!ok)
                break;
            ++j;
            ++got;
        }
        if (got == need)
            out.append(in.substr(i, j - i));
        else
            out += kReplacement;
        i = j;
    }
    return out;
}

namespace {

// End of the JSON string literal that opens at text[start] (one past its closing quote),
// or npos when it is not closed.
size_t LiteralEnd(std::string_view text, size_t start)
{
    for (size_t i = start + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return std::string_view::npos;
}

bool IsSecretName(std::string_view raw)
{
    static constexpr std::array<std::string_view, 8> kNames = {
        "accesstoken", "token", "veltoken", "password", "pass", "clientsecret", "secret",
        "refreshtoken"};
    std::string lower(raw);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return std::find(kNames.begin(), kNames.end(), lower) != kNames.end();
}

size_t SkipBlanks(std::string_view text, size_t i)
{
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    return i;
}

} // namespace

std::string MaskSecrets(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            out += text[i++];
            continue;
        }
        const size_t keyEnd = LiteralEnd(text, i);
        if (keyEnd == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, keyEnd - i));
        const std::string_view name = text.substr(i + 1, keyEnd - i - 2);
        i = keyEnd;
        if (!IsSecretName(name))
            continue;
        size_t j = SkipBlanks(text, i);
        if (j >= text.size() || text[j] != ':')
            continue;
        j = SkipBlanks(text, j + 1);
        if (j >= text.size() || text[j] != '"')
            continue;
        const size_t valueEnd = LiteralEnd(text, j);
        out.append(text.substr(i, j - i));
        out += "\"***\"";
        if (valueEnd == std::string_view::npos)
            return out; // an unterminated secret is dropped whole
        i = valueEnd;
    }
    return out;
}
