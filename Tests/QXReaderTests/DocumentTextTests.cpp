/*
 * These tests turn word-processor files into plain text and check the child process runner used
 * for outside programs. Most build a small container in a temporary folder, pass it to
 * documentText with an explicit format and compare the exact text, where no value means the file
 * could not be read as that format. Others set size caps, deep nesting, odd file names and endless
 * programs against the limits that keep extraction bounded.
 */
#include "QXReader/ChildProcess.h"
#include "QXReader/DocumentText.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(DocumentText, DocxParagraphsTabsAndBreaks) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    auto path = temp / "lettera.docx";
    // The w:tab inside w:tabs only defines a tab stop and must print nothing, while the one inside
    // a run prints a tab. Runs join without a gap, so the space before "cliente" comes from the
    // text itself. Deleted text is dropped, but its paragraph still ends with a line break, hence
    // the two breaks at the end of the expected text.
    qxtest::writeFile(
        path, qxtest::docx(
                  "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
                  "<w:r><w:t>Gentile</w:t></w:r><w:r><w:t xml:space=\"preserve\"> cliente,</w:t></w:r></w:p>"
                  "<w:p><w:r><w:t>Importo</w:t><w:tab/><w:t>120 \xE2\x82\xAC</w:t><w:br/><w:t>Grazie</w:t></w:r></w:p>"
                  "<w:p><w:del><w:r><w:delText>cancellato</w:delText></w:r></w:del></w:p>"));
    EXPECT_EQ(qx::documentText(path, qx::DocumentFormat::docx),
              std::optional<std::string>("Gentile cliente,\nImporto\t120 \xE2\x82\xAC\nGrazie\n\n"));
}

TEST(DocumentText, OdtCollapsesWhiteSpaceAndKeepsExplicitSpaces) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    auto path = temp / "verbale.odt";
    // Plain white space, line breaks included, shrinks to one space, even just before the span.
    // Only text:s keeps repeated spaces: a count of 3 gives the three before "ore".
    qxtest::writeFile(path, qxtest::odt("<text:h>Verbale</text:h>"
                                        "<text:p>Riunione   del\n <text:span>5 marzo</text:span><text:s "
                                        "text:c=\"3\"/>ore<text:tab/>10<text:line-break/>fine</text:p>"));
    EXPECT_EQ(qx::documentText(path, qx::DocumentFormat::odt),
              std::optional<std::string>("Verbale\nRiunione del 5 marzo   ore\t10\nfine\n"));
}

TEST(DocumentText, CompressionBombIsReadOnlyUpToTheCap) {
    // Some 40 MB of XML that compresses to a fraction of a megabyte.
    std::string paragraphs;
    const std::string one = "<w:p><w:r><w:t>bomba bomba bomba bomba</w:t></w:r></w:p>";
    paragraphs.reserve(40u << 20);
    while (paragraphs.size() < (40u << 20)) paragraphs += one;
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    auto path = temp / "bomba.docx";
    qxtest::writeFile(path, qxtest::docx(paragraphs));
    // Confirms that the fixture is small on disk although it unpacks to 40 MiB, so a limit on file
    // size alone would not notice it.
    ASSERT_LT(std::filesystem::file_size(path), 2u << 20);
    qx::DocumentLimits limits;
    // Both caps take effect. One paragraph is 56 bytes of XML and yields 24 bytes of text, so 1
    // MiB of XML holds about 18,700 paragraphs, or some 449,000 bytes of text, well past the
    // output cap. The XML is cut off mid-document, and the text read so far must still be
    // returned.
    limits.maxXmlBytes = 1u << 20;
    limits.maxOutputBytes = 100000;
    auto text = qx::documentText(path, qx::DocumentFormat::docx, limits);
    ASSERT_TRUE(text);
    EXPECT_LE(text->size(), limits.maxOutputBytes);
    EXPECT_EQ(text->substr(0, 12), "bomba bomba ");
}

TEST(DocumentText, BrokenContainersGiveNothing) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    struct Case {
        const char* name;
        std::string bytes;
        qx::DocumentFormat format;
    };
    // Each row breaks a different step: no archive at all, an empty file, an archive without the
    // expected entry, an entry that is not XML, an archive that has lost its directory at the end,
    // and RTF without its opening mark. All must give no value rather than an empty string.
    const Case cases[] = {
        {"junk.docx", std::string(3000, '\x07'), qx::DocumentFormat::docx},
        {"empty.odt", "", qx::DocumentFormat::odt},
        {"nodoc.docx", qxtest::zipArchive({{"other.xml", "<a/>"}}), qx::DocumentFormat::docx},
        {"notxml.odt", qxtest::zipArchive({{"content.xml", "\x01\x02 not xml"}}), qx::DocumentFormat::odt},
        {"truncated.docx", qxtest::docx("<w:p><w:r><w:t>x</w:t></w:r></w:p>").substr(0, 60), qx::DocumentFormat::docx},
        {"plain.rtf", "just text", qx::DocumentFormat::rtf},
    };
    for (const auto& c : cases) {
        qxtest::writeFile(temp / c.name, c.bytes);
        EXPECT_EQ(qx::documentText(temp / c.name, c.format), std::nullopt) << c.name;
    }
    EXPECT_EQ(qx::documentText(temp / "missing.docx", qx::DocumentFormat::docx), std::nullopt);
}

TEST(DocumentText, DeeplyNestedXmlDoesNotExhaustTheStack) {
    std::string xml = "<w:document><w:body><w:p>";
    // A reader that calls itself for each level would need 100,000 nested stack frames here. The
    // closing tags match, so the XML is well formed and depth is the only difficulty.
    for (int i = 0; i < 100000; ++i) xml += "<w:r>";
    xml += "<w:t>fondo</w:t>";
    for (int i = 0; i < 100000; ++i) xml += "</w:r>";
    xml += "</w:p></w:body></w:document>";
    auto text = qx::docxXmlText(xml);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "fondo\n");
}

TEST(DocumentText, RtfFileThroughTheExtractor) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    qxtest::writeFile(temp / "nota.rtf", "{\\rtf1\\ansi Nota\\par spesa}");
    EXPECT_EQ(qx::documentText(temp / "nota.rtf", qx::DocumentFormat::rtf), std::optional<std::string>("Nota\nspesa"));
}

TEST(DocumentText, DocGoesThroughCatdocWithoutAShell) {
    // catdoc prints files that are not Word documents as text; a name full of shell syntax
    // must reach it as one argument.
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    // A shell would split this name at the semicolon, run touch and expand $(id).
    auto path = temp / "-n; touch pwned $(id).doc";
    qxtest::writeFile(path, "Preventivo lavori\n");
    auto text = qx::documentText(path, qx::DocumentFormat::doc);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Preventivo lavori"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(temp / "pwned"));
    // A relative "pwned" would appear in the working directory, not next to the document, so both
    // places are checked.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(ChildProcess, StopsAtTheTimeLimitAndTheOutputCap) {
    auto start = std::chrono::steady_clock::now();
    // The program would run for 30 seconds, so only the time limit can end it early. The 10-second
    // bound leaves room for a slow machine and still proves that the child was not waited for.
    auto slow = qx::runProcess({"sleep", "30"}, std::chrono::milliseconds(200), 1024);
    ASSERT_TRUE(slow);
    EXPECT_TRUE(slow->timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    // "yes" prints for ever, so the output cap has to end it. The output must hold exactly 4096
    // bytes, not a whole last chunk.
    auto flood = qx::runProcess({"yes"}, std::chrono::seconds(20), 4096);
    ASSERT_TRUE(flood);
    EXPECT_TRUE(flood->truncated);
    EXPECT_EQ(flood->output.size(), 4096u);

    // "a b" stays one argument and "$HOME" stays literal, which shows that no shell stands in
    // between.
    auto echo = qx::runProcess({"echo", "a b", "$HOME"}, std::chrono::seconds(20), 4096);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->exitStatus, 0);
    EXPECT_EQ(echo->output, "a b $HOME\n");

    auto failing = qx::runProcess({"false"}, std::chrono::seconds(20), 16);
    ASSERT_TRUE(failing);
    EXPECT_EQ(failing->exitStatus, 1);

    // A program that can't be started gives no result, unlike "false" above, which runs and
    // reports status 1.
    EXPECT_FALSE(qx::runProcess({"no-such-program-quillmere"}, std::chrono::seconds(1), 16));
}

}  // namespace
