#include "QXReader/NameDateParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using qx::NameDateParser::date;

// Reads a date back as Rome wall-clock text through the same zone the parser used.
std::string romeText(std::optional<qx::Instant> d) {
    if (!d) return "none";
    // Rome is UTC+1 in winter and UTC+2 from the last Sunday of March to the last of October.
    auto utc = std::chrono::floor<std::chrono::seconds>(*d);
    auto dayStart = std::chrono::floor<std::chrono::days>(utc);
    std::chrono::year_month_day ymd{dayStart};
    auto lastSunday = [](std::chrono::year y, std::chrono::month m) {
        return std::chrono::sys_days{
            std::chrono::year_month_weekday_last{y, m, std::chrono::weekday_last{std::chrono::Sunday}}};
    };
    auto summerStart = lastSunday(ymd.year(), std::chrono::March) + std::chrono::hours(1);
    auto summerEnd = lastSunday(ymd.year(), std::chrono::October) + std::chrono::hours(1);
    auto offset = (utc >= summerStart && utc < summerEnd) ? std::chrono::hours(2) : std::chrono::hours(1);
    auto local = utc + offset;
    auto localDay = std::chrono::floor<std::chrono::days>(local);
    std::chrono::year_month_day l{localDay};
    std::chrono::hh_mm_ss t{local - localDay};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02ld", int(l.year()), unsigned(l.month()),
                  unsigned(l.day()), long(t.hours().count()), long(t.minutes().count()), long(t.seconds().count()));
    return buf;
}

TEST(NameDateParser, ReadsNamesWrittenByCamerasPhonesAndDesktops) {
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"Screenshot 2024-03-05 at 14.07.09.png", "2024-03-05 14:07:09"},
        {"Schermata 2024-03-05 alle 14.07.09.png", "2024-03-05 14:07:09"},
        {"Bildschirmfoto 2024-03-05 um 9.07.09", "2024-03-05 09:07:09"},
        {"Capture d\xE2\x80\x99\xC3\xA9"
         "cran 2024-03-05 \xC3\xA0 14.07.09.png",
         "2024-03-05 14:07:09"},
        // The same names copied from another system, accents decomposed (NFD).
        {"Capture d\xE2\x80\x99"
         "e\xCC\x81"
         "cran 2023-04-15 a\xCC\x80 12.34.56.png",
         "2023-04-15 12:34:56"},
        {"2024-03-05 a\xCC\x80 14.07.09", "2024-03-05 14:07:09"},
        {"2024-03-05T14:07:09", "2024-03-05 14:07:09"},
        {"Screenshot_2024-03-05_14-07-09.png", "2024-03-05 12:00:00"},  // "-" is not a time separator
        {"2024-03-05 bolletta.pdf", "2024-03-05 12:00:00"},
        {"2024-03-05 14.07", "2024-03-05 12:00:00"},  // the time needs all three numbers
        {"IMG_20240305_140709.jpg", "2024-03-05 14:07:09"},
        {"20240305-140709.mov", "2024-03-05 14:07:09"},
        {"PXL_20240305_140709123.jpg", "2024-03-05 14:07:09"},
        {"IMG-20240305-WA0001.jpg", "none"},  // compact form needs six digits of time
        {"x120240305_140709", "none"},        // the year may not follow a digit
        {"2024-13-05.pdf", "none"},
        {"2024-03-00.pdf", "none"},
        {"2024-03-32", "none"},
        {"2100-01-01", "none"},
        {"1899-12-31", "none"},
        {"2023-02-30", "2023-03-02 12:00:00"},  // carried by the calendar
        {"2024-03-05 at 25.00.00", "2024-03-06 01:00:00"},
        {"2024-13-05 2024-03-05", "none"},                                 // only the first match counts
        {"report 2024-13-05 IMG_20240305_140709", "2024-03-05 14:07:09"},  // then the compact one
        {"nota senza data.txt", "none"},
        {"", "none"},
        {"\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4-03-05", "none"},  // Arabic-Indic digits are not numbers
        {"\xFF\xFE"
         "2024-03-05\xC0",
         "2024-03-05 12:00:00"},  // invalid UTF-8 around a date
    };
    for (const auto& c : cases) EXPECT_EQ(romeText(date(c.name, "Europe/Rome")), c.expected) << c.name;
}

TEST(NameDateParser, DashedFormIsTriedFirstEvenWhenCompactComesEarlier) {
    EXPECT_EQ(romeText(date("20240101_101010 then 2023-06-07", "Europe/Rome")), "2023-06-07 12:00:00");
}

TEST(NameDateParser, ReadsTheNameInTheGivenTimeZone) {
    auto rome = date("2024-01-15 10.00.00", "Europe/Rome");
    auto york = date("2024-01-15 10.00.00", "America/New_York");
    ASSERT_TRUE(rome && york);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::hours>(*york - *rome).count(), 6);
    auto utc = date("2024-01-15 10.00.00", "UTC");
    ASSERT_TRUE(utc);
    EXPECT_EQ(qx::text::formatInstant(*utc), "2024-01-15 10:00:00.000");
}

TEST(NameDateParser, DaylightSavingGapsMoveForwardAndRepeatsTakeTheSummerInstant) {
    // 31 March 2024: Rome skips 02:00-03:00. 27 October 2024: 02:00-03:00 happens twice.
    EXPECT_EQ(qx::text::formatInstant(*date("2024-03-31 02.30.00", "Europe/Rome")), "2024-03-31 01:30:00.000");
    EXPECT_EQ(qx::text::formatInstant(*date("2024-10-27 02.30.00", "Europe/Rome")), "2024-10-27 00:30:00.000");
}

}  // namespace
