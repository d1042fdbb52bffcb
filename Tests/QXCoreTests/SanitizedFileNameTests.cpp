/*
 * Checks how a wanted file name becomes a single path component of at most 240 bytes. A table
 * fixes exact results for separators, control characters, leading dots and blanks, and long names;
 * the later tests build names from multibyte text and check properties of the cut instead.
 */
#include "QXCore/FileMover.h"
#include "QXCore/Text.h"

#include <gtest/gtest.h>

using qx::FileMover;

namespace {

TEST(SanitizedFileName, Cases) {
    struct Case {
        std::string in;
        std::string out;
    };
    // With ".pdf" this makes 300 bytes, and the expected cut keeps the 4-byte extension and
    // shortens the base to 236. The 25-letter extension in the table is not kept: that name is cut
    // like plain text.
    const std::string longBase(300 - 4, 'a');
    const Case cases[] = {
        {"a/b:c", "a-b-c"},
        {"  ..hidden.txt ", "hidden.txt"},
        {"...", "file"},
        {"", "file"},
        {"../../etc/passwd", "-..-etc-passwd"},
        {"/", "-"},
        {"nome\nriga.pdf", "nome-riga.pdf"},
        {std::string("a\0b.pdf", 7), "a-b.pdf"},
        {"tab\there\x7f.pdf", "tab-here-.pdf"},
        {"c1\xC2\x85x.pdf", "c1-x.pdf"},
        {"bad\xFF.pdf", "bad\xEF\xBF\xBD.pdf"},  // invalid UTF-8 becomes U+FFFD, never a raw byte
        {longBase + ".pdf", std::string(236, 'a') + ".pdf"},
        {std::string(275, 'b') + "." + std::string(25, 'x'), std::string(240, 'b')},
        {std::string(240, 'c'), std::string(240, 'c')},
        {std::string(241, 'c'), std::string(240, 'c')},
        {". .name", "name"},
        {".\u3000x.pdf", "x.pdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(FileMover::sanitizedFileName(c.in), c.out) << c.in;
}

TEST(SanitizedFileName, CutsWholeCharactersOnly) {
    std::string accented;
    for (int i = 0; i < 150; ++i) accented += "\xC3\xA0";  // à, 2 bytes each
    std::string name = FileMover::sanitizedFileName(accented + ".pdf");
    EXPECT_LE(name.size(), 240u);
    EXPECT_TRUE(qx::text::isValidUtf8(name));
    EXPECT_TRUE(name.ends_with(".pdf"));
    // 118 two-byte letters exactly fill the 236 bytes left beside ".pdf".
    EXPECT_EQ(name.size(), 236u + 4u);
    std::string decomposed;
    for (int i = 0; i < 100; ++i) decomposed += "e\xCC\x81";  // e + combining acute, 3 bytes
    std::string cut = FileMover::sanitizedFileName(decomposed);
    EXPECT_EQ(cut.size() % 3, 0u);  // never half of a character
    EXPECT_LE(cut.size(), 240u);
}

TEST(SanitizedFileName, OneLetterUnderManyCombiningMarksKeepsALetter) {
    // A legal 255-byte name: "a" and 127 combining grave accents (2 bytes each), one grapheme.
    std::string name = "a";
    // 1 + 127 × 2 = 255 bytes in one grapheme, so cutting at grapheme boundaries alone would leave
    // nothing within 240 bytes.
    for (int i = 0; i < 127; ++i) name += "\xCC\x80";
    for (const std::string& in : {name, name + ".pdf"}) {
        const std::string out = FileMover::sanitizedFileName(in);
        EXPECT_FALSE(out.empty());
        EXPECT_EQ(out.front(), 'a');
        EXPECT_LE(out.size(), 240u);
        EXPECT_TRUE(qx::text::isValidUtf8(out));
    }
}

}  // namespace
