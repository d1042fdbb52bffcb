/*
 * Feeds short RTF strings to plainText and compares the UTF-8 text that comes back: control words,
 * code pages, Unicode escapes, skipped groups and binary runs. Data that isn't RTF must give no
 * value rather than an empty text, and very deep or long input must stay within the reader's
 * limits.
 */
#include "QXReader/RtfReader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qx::RtfReader::plainText;

TEST(RtfReader, PlainTextOfCommonConstructs) {
    struct Case {
        const char* rtf;
        const char* text;
    };
    const Case cases[] = {
        {"{\\rtf1\\ansi Hello\\par World}", "Hello\nWorld"},
        {"{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}{\\colortbl;\\red0\\green0\\blue0;}\\f0 Testo}", "Testo"},
        {"{\\rtf1\\ansi\\ansicpg1252 Citt\\'e0 e perch\\'e9}", "Citt\xC3\xA0 e perch\xC3\xA9"},
        {"{\\rtf1\\ansi \\uc1\\u8364?5 \\u-3?}",
         "\xE2\x82\xAC"
         "5 \xEF\xBF\xBD"},  // € then U+FFFD
        {"{\\rtf1 a\\tab b\\line c}", "a\tb\nc"},
        {"{\\rtf1 \\{braces\\} and \\\\}", "{braces} and \\"},
        {"{\\rtf1 {\\*\\generator Writer;}{\\info{\\title Secret}}Visible}", "Visible"},
        {"{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt Link}}}", "Link"},
        {"{\\rtf1 {\\pict\\pngblip 89504e47}After}", "After"},
        {"{\\rtf1 \\uc2\\u12354\\'82\\'a0x}", "\xE3\x81\x82x"},                       // two fallback bytes skipped
        {"{\\rtf1 \\u55357?\\u56832?}", "\xF0\x9F\x98\x80"},                          // surrogate pair
        {"{\\rtf1 a\\bin4 {}}}b}", "ab"},                                             // binary run jumped over
        {"{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}", "\xD0\x9F\xD1\x80\xD0\xB8"},  // Cyrillic code page
        {"{\\rtf1 unterminated \\'4", "unterminated "},
    };
    for (const auto& c : cases) EXPECT_EQ(plainText(c.rtf), std::optional<std::string>(c.text)) << c.rtf;
}

TEST(RtfReader, RejectsDataThatIsNotRtf) {
    EXPECT_EQ(plainText("Hello"), std::nullopt);
    EXPECT_EQ(plainText(""), std::nullopt);
}

TEST(RtfReader, DeepNestingAndHugeInputStayBounded) {
    // 200,000 nested groups: the stack stops at its limit and the inner text is skipped.
    std::string deep = "{\\rtf1 start" + std::string(200000, '{') + "inner" + std::string(200000, '}') + " end}";
    auto text = plainText(deep);
    // Going past the nesting limit is not a failure: the text outside the skipped groups is still
    // returned.
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("inner"), std::string::npos);
    EXPECT_NE(text->find("start"), std::string::npos);
    // Finding "end" shows that the closing braces of skipped groups are counted too. Otherwise the
    // reader would lose its place and drop what follows.
    EXPECT_NE(text->find("end"), std::string::npos);

    std::string longText = "{\\rtf1 " + std::string(100000, 'x') + "\\'e0}";
    auto capped = plainText(longText, 1000);
    ASSERT_TRUE(capped);
    EXPECT_LE(capped->size(), 1000u);
}

}  // namespace
