#pragma once
// The one way the program writes the current local date or time: a label's date line, the
// name an unreadable layout file is set aside under, a workbook of the day.

#include <ctime>
#include <string>

namespace win {

// The local time `when` (by default now) in strftime's format (for example "%Y-%m-%d");
// empty when the result would not fit in 64 bytes.
std::string LocalDate(const char* format, std::time_t when = std::time(nullptr));

// Today's local date as "%Y-%m-%d".
inline std::string Today() { return LocalDate("%Y-%m-%d"); }

}  // namespace win
