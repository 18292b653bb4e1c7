// Local dates: the time zone in force decides the day; an oversized result is empty.
#include "win/LocalDate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

TEST(LocalDate, FormatsTheGivenMomentInTheLocalZone)
{
    // TZ is copied because a later setenv may invalidate the pointer getenv returned; it is
    // restored at the end so later tests keep their zone.
    const char* saved = std::getenv("TZ");
    const std::string before = saved ? saved : "";
    const std::time_t lateEvening = 1673279999;  // 2023-01-09 15:59:59 UTC
    struct Case {
        const char* zone;
        const char* day;
        const char* stamp;
    } cases[] = {
        {"UTC0", "2023-01-09", "20230109-155959"},
        {"CST-8", "2023-01-09", "20230109-235959"},
        {"XXX-9", "2023-01-10", "20230110-005959"},  // already the next day
    };
    // In POSIX TZ strings a negative offset lies east of UTC, so CST-8 is UTC+8 and XXX-9 is
    // UTC+9.
    for (const Case& c : cases) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        EXPECT_EQ(win::LocalDate("%Y-%m-%d", lateEvening), c.day) << c.zone;
        EXPECT_EQ(win::LocalDate("%Y%m%d-%H%M%S", lateEvening), c.stamp) << c.zone;
    }
    // Four year digits plus 40 letters make 44 characters, returned whole; 70 characters are
    // expected to give an empty string.
    EXPECT_EQ(win::LocalDate(std::string(40, 'Y').insert(0, "%Y").c_str(), lateEvening).size(), 44u);
    EXPECT_EQ(win::LocalDate(std::string(70, 'x').c_str(), lateEvening), "");
    if (saved)
        ::setenv("TZ", before.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
