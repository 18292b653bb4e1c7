/*
 * Turns outside text into output fields and prints rows of them. CsvField and JsonString each
 * escape one value, DisplayWidth counts terminal cells, and PrintCsv and PrintTable walk a row
 * list whose first row is the header. Every path runs text through win::EscapeControls first, so
 * control characters never reach the output raw. PrintTable escapes before it measures, so column
 * widths match what is printed.
 */
#include "cli/TextOutput.h"

#include "win/CodePage.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace cli {

namespace {

// Digits a spreadsheet would read as a number and show changed: more than 11 (shown
// rounded, in exponent form: an ICCID), or a leading zero (dropped).
bool ReadAsANumberAndChanged(const std::string& s)
{
    // Single characters and anything holding a non-digit are left to the checks below; "0" or "7"
    // alone is read back unchanged by a spreadsheet.
    if (s.size() < 2 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return s.size() > 11 || s[0] == '0';
}

}  // namespace

std::string CsvField(const std::string& s)
{
    // ="..." is the form spreadsheets open as the text between the quotes; only digits go in.
    if (ReadAsANumberAndChanged(s))
        return "\"=\"\"" + s + "\"\"\"";
    std::string text = win::EscapeControls(s, win::EscapeStyle::Cell);
    // A field starting with = + - or @ gets an apostrophe and is then always quoted: -5 becomes
    // "'-5" with its quotes.
    const bool formula = !text.empty() && std::string_view("=+-@").find(text[0]) != std::string_view::npos;
    if (formula)
        text.insert(0, 1, '\'');
    if (!formula && text.find_first_of(",\"") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string JsonString(const std::string& s)
{
    std::string out = "\"";
    for (char c : win::EscapeControls(win::SanitizeUtf8(s), win::EscapeStyle::Cell)) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

size_t DisplayWidth(const std::string& s)
{
    size_t w = 0;
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length, and a stray continuation byte counts as one.
        // Each 3- or 4-byte character counts two cells and each shorter one counts one, so "a中" is
        // 1 + 2 = 3.
        const size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        w += len >= 3 ? 2 : 1;
        i += len;
    }
    return w;
}

void PrintCsv(const std::vector<std::vector<std::string>>& rows)
{
    for (const auto& r : rows) {
        std::string line;
        for (size_t i = 0; i < r.size(); ++i)
            line += (i ? "," : "") + CsvField(r[i]);
        std::printf("%s\n", line.c_str());
    }
}

void PrintTable(std::vector<std::vector<std::string>> rows)
{
    if (rows.empty())
        return;
    for (auto& r : rows)
        for (std::string& field : r)
            field = win::EscapeControls(field, win::EscapeStyle::Cell);
    // Widths follow the header's column count; cells past it are printed but not padded. Padding
    // is the column width minus the cell's width plus two spaces, and the last cell of a row gets
    // none.
    std::vector<size_t> widths(rows[0].size(), 0);
    for (const auto& r : rows)
        for (size_t i = 0; i < r.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], DisplayWidth(r[i]));
    for (const auto& r : rows) {
        std::string line;
        for (size_t i = 0; i < r.size(); ++i) {
            line += r[i];
            if (i + 1 < r.size() && i < widths.size())
                line += std::string(widths[i] - DisplayWidth(r[i]) + 2, ' ');
        }
        std::printf("%s\n", line.c_str());
    }
}

}  // namespace cli
