/*
 * Converts a time to local calendar fields with localtime_r, then formats them through strftime.
 */
#include "win/LocalDate.h"

namespace win {

std::string LocalDate(const char* format, std::time_t when)
{
    std::tm tm {};
    localtime_r(&when, &tm);
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

}  // namespace win
