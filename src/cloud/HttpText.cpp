#include "cloud/HttpText.h"

#include <algorithm>
#include <array>
#include <cctype>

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

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A member name as a JSON reader sees it: escapes decoded, folded to lower case. Characters
// outside ASCII, which no secret's name holds, become a byte that matches nothing.
std::string DecodedName(std::string_view raw)
{
    std::string name;
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\\' && i + 1 < raw.size()) {
            c = raw[++i];
            if (c == 'u' && i + 4 < raw.size()) {
                int code = 0;
                for (size_t k = 1; k <= 4 && code >= 0; ++k) {
                    const int d = HexDigit(raw[i + k]);
                    code = d < 0 ? -1 : code * 16 + d;
                }
                if (code >= 0)
                    i += 4;
                c = code >= 0 && code < 0x80 ? static_cast<char>(code) : '\x01';
            } else if (c != '"' && c != '\\' && c != '/') {
                c = '\x01';  // \b \f \n \r \t and invalid escapes: no secret's name holds them
            }
        }
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

bool IsSecretName(std::string_view raw)
{
    static constexpr std::array<std::string_view, 8> kNames = {
        "accesstoken", "token", "veltoken", "password", "pass", "clientsecret", "secret",
        "refreshtoken"};
    const std::string name = DecodedName(raw);
    return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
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
