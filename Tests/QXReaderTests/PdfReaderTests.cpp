/*
 * Builds small PDFs in a temporary folder, reads them back through PdfReader and checks the text,
 * the page and text limits and the size of the drawn first page. Two helpers serve the
 * comparisons: one makes numbered page texts, the other keeps just the lines with words, so the
 * page separators don't matter. Locked, damaged, empty and missing files go through the same calls
 * and must come back as an unopened, empty result.
 */
#include "QXReader/PdfReader.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

namespace PdfReader = qx::PdfReader;

std::vector<std::string> pageTexts(int count) {
    std::vector<std::string> pages;
    for (int i = 1; i <= count; ++i) pages.push_back("Pagina " + std::to_string(i));
    return pages;
}

// The lines with text, in order; poppler ends each page with a form feed of its own.
std::vector<std::string> textLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find_first_not_of(" \f") != std::string::npos) lines.push_back(line);
    return lines;
}

using Lines = std::vector<std::string>;

TEST(PdfReader, TextComesPageByPageUpToThePageLimit) {
    qxtest::TempFolder temp;
    const auto path = temp.write("quattro.pdf", qxtest::pdfWithPages(pageTexts(4)));

    const auto two = PdfReader::read(path, 10'000, 64, 2);
    EXPECT_TRUE(two.opened);
    EXPECT_EQ(textLines(two.text), (Lines{"Pagina 1", "Pagina 2"}));
    EXPECT_TRUE(two.text.ends_with("\n"));

    const auto all = PdfReader::read(path, 10'000, 64, 10);
    EXPECT_EQ(textLines(all.text), (Lines{"Pagina 1", "Pagina 2", "Pagina 3", "Pagina 4"}));

    // Past the text limit no further page is read.
    const auto limited = PdfReader::read(path, 5, 64, 10);
    // "Pagina 1" has 8 characters, more than the limit of 5, and still comes back whole: the limit
    // stops the next page, it does not cut the one already read.
    EXPECT_EQ(textLines(limited.text), (Lines{"Pagina 1"}));
}

TEST(PdfReader, FirstPageIsDrawnOnlyWhenItsTextIsShort) {
    qxtest::TempFolder temp;
    const auto path = temp.write("breve.pdf", qxtest::pdfWithPages({"Ricevuta numero 12"}));

    // The A4 page (595 x 842 points) is scaled up so that its longer side is 1000 pixels.
    const auto drawn = PdfReader::read(path, 10'000, 1000, 3, 40);
    ASSERT_TRUE(drawn.firstPage);
    EXPECT_TRUE(drawn.firstPage->isValid());
    EXPECT_EQ(drawn.firstPage->height, 1000);
    // The integer division gives 706 (exactly 706.65), so the tolerance of 1 accepts a width
    // rounded either way.
    EXPECT_NEAR(drawn.firstPage->width, 1000 * 595 / 842, 1);

    // The page text has 18 characters: below the 40 given above, so the page was drawn, but not
    // below 5, so here the picture is left out and the text stays.
    const auto skipped = PdfReader::read(path, 10'000, 1000, 3, 5);
    EXPECT_FALSE(skipped.firstPage);
    EXPECT_EQ(textLines(skipped.text), (Lines{"Ricevuta numero 12"}));

    const auto rendered = PdfReader::renderFirstPage(path, 300);
    ASSERT_TRUE(rendered);
    EXPECT_EQ(rendered->height, 300);
}

TEST(PdfReader, LockedBrokenAndMissingFilesGiveNothing) {
    qxtest::TempFolder temp;
    const std::string good = qxtest::pdfWithPages({"Documento integro"});
    const std::pair<const char*, std::string> cases[] = {
        {"cifrato.pdf", qxtest::encryptedPdf()},
        {"spazzatura.pdf", std::string(4096, '\x9A')},
        {"vuoto.pdf", ""},
        {"troncato.pdf", good.substr(0, good.size() / 3)},
    };
    for (const auto& [name, bytes] : cases) {
        const auto path = temp.write(name, bytes);
        const auto content = PdfReader::read(path, 10'000, 256);
        EXPECT_FALSE(content.opened) << name;
        EXPECT_EQ(content.text, "") << name;
        EXPECT_FALSE(content.firstPage) << name;
        EXPECT_FALSE(PdfReader::renderFirstPage(path, 256)) << name;
    }
    EXPECT_FALSE(PdfReader::read(temp / "assente.pdf", 10'000, 256).opened);
}

}  // namespace
