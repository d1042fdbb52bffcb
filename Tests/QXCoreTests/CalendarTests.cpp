// Local fields and instants in fixed zones, across the daylight-saving changes where a local
// time is skipped or repeated.
#include "QXCore/Calendar.h"

#include <gtest/gtest.h>

#include <array>

using qx::Calendar;
using qx::Instant;
using namespace std::chrono;

namespace {

// Builds the expected instants straight from UTC fields, without going through Calendar, so a
// fault in its zone rules cannot hide in both sides of a comparison.
Instant utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    return sys_days(year{y} / mo / d) + hours(h) + minutes(mi) + seconds(s);
}

const Calendar rome = Calendar::withTimeZone("Europe/Rome");

TEST(Calendar, InstantOfALocalTime) {
    struct Case {
        int y, mo, d, h, mi, s;
        Instant expected;
        const char* why;
    };
    // In the skipped hour, 02:30 is read with the offset before the change, UTC+1, giving 01:30
    // UTC, which Rome's clocks show as 03:30. In October 02:30 happens at 00:30 and at 01:30 UTC,
    // and the first is chosen.
    const Case cases[] = {
        {2024, 3, 5, 14, 7, 9, utc(2024, 3, 5, 13, 7, 9), "winter time, UTC+1"},
        {2024, 7, 1, 0, 0, 0, utc(2024, 6, 30, 22), "summer time, UTC+2"},
        {2024, 3, 31, 2, 30, 0, utc(2024, 3, 31, 1, 30), "skipped hour moves forward by the gap"},
        {2024, 10, 27, 2, 30, 0, utc(2024, 10, 27, 0, 30), "repeated hour takes the earlier instant"},
        {2023, 2, 30, 12, 0, 0, utc(2023, 3, 2, 11), "day past the month's end carries over"},
        {2024, 3, 5, 25, 0, 0, utc(2024, 3, 6, 0), "hour past the day's end carries over"},
        {2024, 13, 1, 0, 0, 0, utc(2024, 12, 31, 23), "month 13 is January of the next year"},
    };
    for (const Case& c : cases) EXPECT_EQ(rome.instant(c.y, c.mo, c.d, c.h, c.mi, c.s), c.expected) << c.why;
}

TEST(Calendar, FieldsOfAnInstant) {
    // Summer time began at 01:00 UTC that day, so the offset is already two hours and 23:30:15
    // becomes 01:30:15 on 1 April.
    const Calendar::Fields f = rome.fields(utc(2024, 3, 31, 23, 30, 15));  // already April in Rome
    EXPECT_EQ((std::array{f.year, f.month, f.day, f.hour, f.minute, f.second}), (std::array{2024, 4, 1, 1, 30, 15}));
    for (int second : {0, 59}) EXPECT_EQ(rome.fields(rome.instant(1999, 12, 31, 23, 59, second)).second, second);
}

TEST(Calendar, DaysAcrossClockChangesAreShortOrLong) {
    EXPECT_EQ(rome.startOfDay(utc(2024, 3, 31, 12)), utc(2024, 3, 30, 23));
    // The day starts at UTC+1 and ends at UTC+2, from 23:00 UTC on the 30th to 22:00 UTC on the
    // 31st. Adding a fixed 24 hours to reach the next day would miss midnight.
    EXPECT_EQ(rome.startOfNextDay(utc(2024, 3, 31, 12)) - rome.startOfDay(utc(2024, 3, 31, 12)), hours(23));
    EXPECT_EQ(rome.startOfNextDay(utc(2024, 10, 27, 12)) - rome.startOfDay(utc(2024, 10, 27, 12)), hours(25));
    EXPECT_EQ(rome.startOfMonth(2024, 4), utc(2024, 3, 31, 22));
    // Day 32 of December carries over to 1 January, whose midnight in Rome is 23:00 UTC the
    // evening before.
    EXPECT_EQ(rome.startOfDay(2024, 12, 32), utc(2024, 12, 31, 23));
}

TEST(Calendar, ZoneByName) {
    EXPECT_EQ(Calendar::named("Europe/Rome").timeZoneID(), "Europe/Rome");
    EXPECT_EQ(Calendar::named("").timeZoneID(), Calendar::current().timeZoneID());
    // An unknown id behaves as UTC.
    EXPECT_EQ(Calendar::withTimeZone("Nowhere/Atlantis").instant(2024, 3, 5, 14, 0, 0), utc(2024, 3, 5, 14));
}

}  // namespace
