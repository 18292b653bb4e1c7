#pragma once
// How kestrel-cli writes tables of outside text: for a terminal, as CSV a spreadsheet takes
// as text, as JSON. Every field passes through here, so no camera, partner or journal text
// can steer a terminal or become a spreadsheet formula.

#include <string>
#include <vector>

namespace cli {

// A CSV field that a spreadsheet takes as text: control characters written out, a field
// that starts like a formula (= + - @) prefixed with an apostrophe, and such a field, or one
// holding a separator or quote, in double quotes with its quotes doubled. Digits that a
// spreadsheet would change as a number (an ICCID's 20, a leading zero) are written as
// "=""digits""", which spreadsheets show as the digits unchanged.
std::string CsvField(const std::string& s);

// A JSON string of the text as the table shows it (control characters written out), its
// quotes and backslashes escaped, and valid UTF-8 whatever the source sent.
std::string JsonString(const std::string& s);

// Terminal cells a UTF-8 text takes: CJK characters take two.
size_t DisplayWidth(const std::string& s);

// rows[0] is the header. CSV: one line per row, every field through CsvField.
void PrintCsv(const std::vector<std::vector<std::string>>& rows);
// Columns aligned for a terminal, control characters written out.
void PrintTable(std::vector<std::vector<std::string>> rows);

}  // namespace cli
