/*
 * Checks the file record's derived values: name, extension, URL, display date and embedding
 * vector, along with equality and the stored JSON form of its reasons. Missing or malformed
 * optional data leads to a fallback or an empty optional rather than an error.
 */
#include "QXIndex/FileRecord.h"

#include "SampleRecords.h"

#include <gtest/gtest.h>

using namespace qx;
using qxtest::instant;
using qxtest::sampleFile;

namespace {

TEST(FileRecord, MadeRecordHasNoIdAndDefaults) {
    FileRecord r =
        FileRecord::make("/a/b.pdf", "b.pdf", FileRecord::Status::failed, FileKind::photo, FileCategory::photos);
    EXPECT_FALSE(r.id);
    EXPECT_EQ(r.confidence, 0);
    EXPECT_EQ(r.embeddingKind, "text");
}

TEST(FileRecord, NameAndExtension) {
    struct Case {
        const char* path;
        const char* name;
        const char* extension;
    };
    // The extension is the part after the last dot, upper-cased beyond ASCII too. A leading dot
    // alone does not start one, so ".bashrc" has none.
    const Case cases[] = {
        {"/Users/a/Documenti/fattura.pdf", "fattura.pdf", "PDF"},
        {"/x/Fattura.pdf", "Fattura.pdf", "PDF"},
        {"/x/archivio.tar.gz", "archivio.tar.gz", "GZ"},
        {"/x/LEGGIMI", "LEGGIMI", ""},
        {"/x/.bashrc", ".bashrc", ""},
        {"/x/foto.jpég", "foto.jpég", "JPÉG"},
    };
    for (const Case& c : cases) {
        FileRecord r = sampleFile(c.path);
        EXPECT_EQ(r.name(), c.name) << c.path;
        EXPECT_EQ(r.fileExtension(), c.extension) << c.path;
    }
    // The percent sign is itself escaped to %25; left as it is, it would be read as the start of
    // an escape.
    EXPECT_EQ(sampleFile("/a b/c%.pdf").url(), "file:///a%20b/c%25.pdf");
}

TEST(FileRecord, DisplayDateFallsBackFromCaptureToMonthToFileDate) {
    const Calendar rome = Calendar::withTimeZone("Europe/Rome");
    FileRecord r = sampleFile("/a/x.pdf");
    r.captureDate = instant(1600000000);
    // Only year and month count: the 28th still gives the first of November, at midnight in the
    // calendar's zone. It has no effect until the capture date is cleared.
    r.docDate = "2023-11-28";
    EXPECT_EQ(r.displayDate(rome), instant(1600000000));
    r.captureDate.reset();
    const Instant november = instant(1698793200);  // 2023-11-01 00:00 in Rome (UTC+1)
    EXPECT_EQ(r.displayDate(rome), november);
    r.docDate = "2023-11";
    EXPECT_EQ(r.displayDate(rome), november);
    // None of these yields a valid month in ASCII digits, so the file's own date is used, just as
    // when docDate is absent.
    for (const char* notAMonth : {"2023", "novembre", "2023-13", "", "2023-1x", "２０２３-11"}) {
        r.docDate = notAMonth;
        EXPECT_EQ(r.displayDate(rome), r.fileDate) << notAMonth;
    }
    r.docDate.reset();
    EXPECT_EQ(r.displayDate(rome), r.fileDate);
}

TEST(FileRecord, VectorReadsWholeFloatsOnly) {
    FileRecord r = sampleFile("/a/x.pdf");
    EXPECT_FALSE(r.vector());
    // Three bytes are less than one 4-byte float, so the vector is present but empty, unlike the
    // missing one above.
    r.embedding = std::vector<uint8_t>{1, 2, 3};
    ASSERT_TRUE(r.vector());
    EXPECT_TRUE(r.vector()->empty());
    std::vector<float> floats(256);
    // Multiples of 0.5 in this range are exact in a float, so the comparison below can use plain
    // equality.
    for (size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<float>(i) * 0.5f - 3.0f;
    r.embedding = FileRecord::encode(floats);
    EXPECT_EQ(r.embedding->size(), 1024u);
    // 1026 bytes hold 256 whole floats and two spare bytes, which are ignored.
    r.embedding->push_back(7);
    r.embedding->push_back(9);
    EXPECT_EQ(*r.vector(), floats);
    EXPECT_TRUE(FileRecord::encode({}).empty());
}

TEST(FileRecord, EqualityCoversEveryField) {
    FileRecord a = sampleFile("/a/x.pdf");
    a.reasons = {"uno", "due"};
    FileRecord b = a;
    EXPECT_EQ(a, b);
    b.confidence = 0.5;
    EXPECT_NE(a, b);
    // Resets the copy so that the next inequality comes from the reasons alone.
    b = a;
    b.reasons[1] = "tre";
    EXPECT_NE(a, b);
    ProjectRecord p{1, "Casa", 0, std::nullopt};
    ProjectRecord q{1, "Lavoro", 0, std::nullopt};
    EXPECT_NE(p, q);
    // Equal records must hash alike, or unordered containers would fail to find them.
    EXPECT_EQ(std::hash<ProjectRecord>{}(p), std::hash<ProjectRecord>{}(ProjectRecord{1, "Casa", 0, std::nullopt}));
}

TEST(FileRecord, ReasonsEscapeSlashesAndReadBack) {
    EXPECT_EQ(encodeReasons({}), "[]");
    const std::vector<std::string> reasons{"Cartella Documenti/Fatture/2024", "virgolette \"qui\""};
    const std::string stored = encodeReasons(reasons);
    EXPECT_EQ(stored, R"(["Cartella Documenti\/Fatture\/2024","virgolette \"qui\""])");
    EXPECT_EQ(decodeReasons(stored), reasons);
    // One element of the wrong type rejects the whole list; it is not skipped to return the rest.
    EXPECT_FALSE(decodeReasons(R"({"a":1})"));
    EXPECT_FALSE(decodeReasons(R"(["a",2])"));
    EXPECT_FALSE(decodeReasons("non json"));
}

}  // namespace
