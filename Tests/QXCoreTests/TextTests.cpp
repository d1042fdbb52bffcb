/*
 * Checks the text helpers on input where bytes, code points and visible characters differ, then
 * the text forms of instants, UUIDs and small numbers. The parsers give an empty optional on bad
 * input, and the round trips compare the parsed value with the one first written.
 */
#include "QXCore/Text.h"
#include "QXCore/Uuid.h"

#include <gtest/gtest.h>

using namespace qx;

namespace {

TEST(Text, GraphemesCountUserPerceivedCharacters) {
    EXPECT_EQ(text::graphemeCount("abc"), 3u);
    EXPECT_EQ(text::graphemeCount("e\xCC\x81"), 1u);                                     // e + combining acute
    EXPECT_EQ(text::graphemeCount("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"), 1u);  // ZWJ sequence
    EXPECT_EQ(text::graphemePrefix("città", 4), "citt");
    EXPECT_EQ(text::graphemePrefix("ab", 10), "ab");
    // Counts are in graphemes, not bytes: the two characters of "tà" take three bytes.
    EXPECT_EQ(text::graphemeSuffix("città", 2), "tà");
}

TEST(Text, NfcAndCase) {
    EXPECT_TRUE(text::canonicallyEqual("a\xCC\x80", "\xC3\xA0"));
    // İ lower-cases to i plus a combining dot above, so two bytes become three and the result can
    // be longer than the input.
    EXPECT_EQ(text::lowercased("ÀBC İ"), "àbc i\xCC\x87");
    EXPECT_EQ(text::trimmed("  \n ciao \t"), "ciao");
    EXPECT_FALSE(text::isValidUtf8("\xC3"));
    EXPECT_TRUE(text::isValidUtf8("àé"));
}

TEST(Text, InstantsRoundTripAsSortableText) {
    // 1700000000 seconds and 123 milliseconds. The text is in UTC with fixed-width fields from
    // year down to millisecond, so sorting it as text sorts by time.
    const Instant date = Instant(std::chrono::milliseconds(1700000000123LL));
    EXPECT_EQ(text::formatInstant(date), "2023-11-14 22:13:20.123");
    EXPECT_EQ(text::parseInstant("2023-11-14 22:13:20.123"), date);
    EXPECT_FALSE(text::parseInstant("2023-13-14 22:13:20"));
    EXPECT_FALSE(text::parseInstant("yesterday"));
}

TEST(Uuid, UpperCaseTextRoundTrips) {
    Uuid id = Uuid::random();
    std::string t = id.text();
    EXPECT_EQ(t.size(), 36u);
    for (char c : t) EXPECT_FALSE(c >= 'a' && c <= 'z');
    EXPECT_EQ(Uuid::parse(t), id);
    EXPECT_FALSE(Uuid::parse("not-a-uuid"));
    EXPECT_NE(Uuid::random(), id);
}

TEST(Text, NumbersAreAsciiDigitsAlone) {
    struct Case {
        const char* text;
        std::optional<int> number;
    };
    const Case cases[] = {
        {"0", 0},
        {"2024", 2024},
        {"007", 7},
        {"999999999", 999999999},
        {"", std::nullopt},
        {"1000000000", std::nullopt},  // ten digits could overflow
        {"-3", std::nullopt},
        {"+3", std::nullopt},
        {" 3", std::nullopt},
        {"3 ", std::nullopt},
        {"3.0", std::nullopt},
        {"\xD9\xA3", std::nullopt},      // Arabic-Indic three
        {"\xEF\xBC\x93", std::nullopt},  // full-width three
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qx::text::asciiNumber(c.text), c.number) << c.text;
        // Only "1000000000" needs the second condition: it is all digits yet has no number. The
        // empty text counts as neither.
        EXPECT_EQ(qx::text::isAsciiDigits(c.text), c.number.has_value() || std::string_view(c.text).size() > 9)
            << c.text;
    }
}

}  // namespace
