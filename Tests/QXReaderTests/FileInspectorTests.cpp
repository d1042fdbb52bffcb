/*
 * These tests inspect real files, written to a temporary folder, and compare the guessed kind,
 * text, thumbnail, pixel size and facts such as date, place and download host. The inspector's
 * three arguments are the text limit in characters, the longest side of the thumbnail and a switch
 * for recognising text in pictures. Damaged, locked, oversized or odd files must still give a
 * result with less in it; only a missing file is an error. Static helpers for dates, hosts, tags
 * and kinds are also called directly with tables of cases.
 */
#include "QXReader/FileInspector.h"

#include "Fixtures.h"
#include "QXCore/Text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using qx::ContentType;
using qx::FileInspector;
using qx::FileKind;
using qx::Place;

qx::Inspection inspected(const FileInspector& reader, const std::filesystem::path& path) {
    // A failure is recorded but does not stop the test: the caller gets a default Inspection, and
    // its own checks go on to show what is missing. The move avoids copying the text and pixels.
    auto result = reader.inspect(path);
    EXPECT_TRUE(result) << path << ": " << (result ? "" : result.error().message);
    return result ? std::move(*result) : qx::Inspection{};
}

bool contains(const std::string& haystack, const std::string& needle) {
    // Both sides are lowercased, so a check on recognised text does not depend on its capitals.
    return qx::text::lowercased(haystack).find(qx::text::lowercased(needle)) != std::string::npos;
}

// ---- images ---------------------------------------------------------------------------------

TEST(FileInspectorImages, PhotoWithCameraDateAndGpsGetsTheNearestTown) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    auto path = temp / "Firenze/IMG_20230704_101500.jpg";  // the folder town must not win over GPS
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(qxtest::saveImage(qxtest::markedImage(320, 240), path));
    // 43 degrees 19' 5" is 43 + 19/60 + 5/3600 = 43.318 north, and 11 degrees 19' 50" is 11.331
    // east, which is Siena. Exif.Image.DateTime holds a later date on purpose: the capture date
    // must come from DateTimeOriginal.
    qxtest::setExif(path, {{"Exif.Image.Model", "Pixel 8"},
                           {"Exif.Photo.DateTimeOriginal", "2023:07:04 10:15:00"},
                           {"Exif.Image.DateTime", "2023:08:01 00:00:00"},
                           {"Exif.GPSInfo.GPSLatitudeRef", "N"},
                           {"Exif.GPSInfo.GPSLatitude", "43/1 19/1 5/1"},
                           {"Exif.GPSInfo.GPSLongitudeRef", "E"},
                           {"Exif.GPSInfo.GPSLongitude", "11/1 19/1 50/1"}});
    auto result = inspected(FileInspector(4000, 160, true), path);
    EXPECT_EQ(result.guessedKind, FileKind::photo);
    EXPECT_EQ(result.facts.camera, std::optional<std::string>("Pixel 8"));
    EXPECT_EQ(result.facts.captureDate, FileInspector::exifDate("2023:07:04 10:15:00"));
    ASSERT_TRUE(result.facts.place);
    EXPECT_EQ(result.facts.place->city, "Siena");
    EXPECT_FALSE(result.facts.placeFromFolder);
    EXPECT_EQ(result.pixelSize, (qx::PixelSize{320, 240}));
    ASSERT_TRUE(result.image);
    // The longer side, 320, shrinks to 160, so the factor is 0.5 and 240 becomes 120. Pixels are
    // three bytes each with no padding at the end of a row, 57,600 bytes in all.
    EXPECT_EQ(result.image->width, 160);
    EXPECT_EQ(result.image->height, 120);
    EXPECT_EQ(result.image->pixels.size(), 160u * 120 * 3);
    EXPECT_TRUE(result.text.empty());
}

TEST(FileInspectorImages, ThumbnailFollowsTheOrientationTag) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    auto path = temp / "ruotata.jpg";
    ASSERT_TRUE(qxtest::saveImage(qxtest::markedImage(400, 200), path));
    qxtest::setExif(path, {{"Exif.Image.Orientation", "6"}});  // rotate 90 degrees clockwise to display
    // Turned for display, the 400 x 200 picture is 200 x 400. Its longer side then shrinks from
    // 400 to 100, which gives 50 x 100; scaling without turning would give 100 x 50.
    auto result = inspected(FileInspector(4000, 100, false), path);
    ASSERT_TRUE(result.image);
    EXPECT_EQ(result.image->width, 50);
    EXPECT_EQ(result.image->height, 100);
    // The bright top-left mark ends up top-right once turned clockwise.
    EXPECT_GT(qxtest::quarterBrightness(*result.image, 1), qxtest::quarterBrightness(*result.image, 0) + 40);
    EXPECT_EQ(result.pixelSize, (qx::PixelSize{400, 200}));  // as stored
}

TEST(FileInspectorImages, FolderTownWhenGpsIsMissingFarOrAbsurd) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    struct Case {
        const char* name;
        std::map<std::string, std::string> gps;
    };
    // Each row defeats GPS in its own way: no tags, open ocean with no town in range, a zero
    // denominator, a latitude of 500 degrees, and a single number where degrees, minutes and
    // seconds belong. In each case the place must come from the folder "Firenze 2019".
    const Case cases[] = {
        {"no-gps.jpg", {}},
        {"ocean.jpg",
         {{"Exif.GPSInfo.GPSLatitude", "0/1 0/1 0/1"},
          {"Exif.GPSInfo.GPSLongitude", "160/1 0/1 0/1"},
          {"Exif.GPSInfo.GPSLongitudeRef", "W"}}},
        {"zero-denominator.jpg",
         {{"Exif.GPSInfo.GPSLatitude", "43/0 0/1 0/1"}, {"Exif.GPSInfo.GPSLongitude", "11/1 0/1 0/1"}}},
        {"off-globe.jpg",
         {{"Exif.GPSInfo.GPSLatitude", "500/1 0/1 0/1"}, {"Exif.GPSInfo.GPSLongitude", "11/1 0/1 0/1"}}},
        {"one-value.jpg", {{"Exif.GPSInfo.GPSLatitude", "43/1"}, {"Exif.GPSInfo.GPSLongitude", "4000000000/1"}}},
    };
    for (const auto& c : cases) {
        auto path = temp / (std::string("Vacanze/Firenze 2019/") + c.name);
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(qxtest::saveImage(qxtest::markedImage(64, 48), path));
        if (!c.gps.empty()) qxtest::setExif(path, c.gps);
        auto result = inspected(FileInspector(4000, 64, false), path);
        ASSERT_TRUE(result.facts.place) << c.name;
        // The country is compared instead of the city, whose name depends on the language: Firenze
        // or Florence.
        EXPECT_EQ(result.facts.place->countryCode, "IT") << c.name;
        EXPECT_TRUE(result.facts.placeFromFolder) << c.name;
        EXPECT_EQ(result.guessedKind, FileKind::photo) << c.name;  // a JPEG without camera data
    }
}

TEST(FileInspectorImages, ScreenshotTextIsRecognised) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    auto path = temp / "Schermata 2024-05-02 alle 10.11.12.png";
    ASSERT_TRUE(qxtest::saveImage(qxtest::textImage("Fattura numero 4521\nTotale da pagare 120 euro"), path));
    auto result = inspected(FileInspector(4000, 768, true), path);
    EXPECT_EQ(result.guessedKind, FileKind::screenshot);
    EXPECT_TRUE(contains(result.text, "Fattura")) << result.text;
    EXPECT_TRUE(contains(result.text, "4521")) << result.text;
    EXPECT_TRUE(contains(result.text, "pagare")) << result.text;
    EXPECT_NE(result.text.find('\n'), std::string::npos) << "lines are joined with a line break";
    ASSERT_TRUE(result.facts.nameDate);

    // The same picture with recognition switched off must give no text but still a thumbnail, so
    // the two do not depend on each other.
    auto quiet = inspected(FileInspector(2000, 64, false), path);
    EXPECT_TRUE(quiet.text.empty());
    ASSERT_TRUE(quiet.image);
    EXPECT_LE(std::max(quiet.image->width, quiet.image->height), 64);
}

TEST(FileInspectorImages, KindFromNameCameraAndType) {
    struct Case {
        const char* name;
        bool camera;
        ContentType type;
        FileKind kind;
    };
    // The rules apply in order. A screenshot name wins even over camera data; next, camera data
    // makes a photo, even of a PNG; then a PNG without it counts as a screenshot, and the other
    // types here as photos. Names match in any case and in several languages, and bytes that are
    // not UTF-8 must do no harm. The French name is split in two because a hex escape would
    // otherwise take the "c" of "cran" as another digit.
    const Case cases[] = {
        {"SCHERMATA 2024.jpg", true, ContentType::jpeg, FileKind::screenshot},
        {"Screen Shot 2019-01-01.png", false, ContentType::png, FileKind::screenshot},
        {"Bildschirmfoto.heic", true, ContentType::heic, FileKind::screenshot},
        {"Capture d\xE2\x80\x99\xC3\xA9"
         "cran.png",
         false, ContentType::png, FileKind::screenshot},
        {"Captura de pantalla.jpg", false, ContentType::jpeg, FileKind::screenshot},
        {"IMG_0001.png", true, ContentType::png, FileKind::photo},
        {"diagramma.png", false, ContentType::png, FileKind::screenshot},
        {"foto.jpg", false, ContentType::jpeg, FileKind::photo},
        {"\xFF\xFE.gif", false, ContentType::gif, FileKind::photo},
    };
    for (const auto& c : cases) EXPECT_EQ(FileInspector::guessImageKind(c.name, c.camera, c.type), c.kind) << c.name;
}

TEST(FileInspectorImages, PngWithCaptureDateIsAPhoto) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    auto path = temp / "export.png";
    ASSERT_TRUE(qxtest::saveImage(qxtest::markedImage(40, 30), path));
    // The capture date is the only tag, with no camera model, and that is enough to turn a PNG
    // from screenshot to photo.
    qxtest::setExif(path, {{"Exif.Photo.DateTimeOriginal", "2022:12:24 18:00:00"}});
    auto result = inspected(FileInspector(4000, 64, false), path);
    EXPECT_EQ(result.guessedKind, FileKind::photo);
    EXPECT_TRUE(result.facts.captureDate);
}

TEST(FileInspectorImages, HeicPhotoIsReadWithItsMetadata) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    auto jpeg = temp / "source.jpg";
    ASSERT_TRUE(qxtest::saveImage(qxtest::markedImage(128, 96), jpeg));
    // The tags are written to the JPEG before conversion, so the checks below also need them to
    // survive in the HEIC file. 41 degrees 53' 30" north and 12 degrees 29' east is Rome.
    qxtest::setExif(jpeg, {{"Exif.Image.Model", "iPhone 15"},
                           {"Exif.Photo.DateTimeOriginal", "2024:08:15 09:30:00"},
                           {"Exif.GPSInfo.GPSLatitude", "41/1 53/1 30/1"},
                           {"Exif.GPSInfo.GPSLongitude", "12/1 29/1 0/1"}});
    auto path = temp / "IMG_1234.heic";
    // Encoding HEIC needs an encoder that may not be installed, so its absence skips the test
    // rather than failing it.
    if (!qxtest::convertImage(jpeg, path)) GTEST_SKIP() << "libheif has no encoder here";
    auto result = inspected(FileInspector(4000, 64, false), path);
    EXPECT_EQ(result.guessedKind, FileKind::photo);
    EXPECT_EQ(result.pixelSize, (qx::PixelSize{128, 96}));
    ASSERT_TRUE(result.image);
    EXPECT_EQ(result.image->width, 64);
    EXPECT_EQ(result.facts.camera, std::optional<std::string>("iPhone 15"));
    EXPECT_EQ(result.facts.captureDate, FileInspector::exifDate("2024:08:15 09:30:00"));
    ASSERT_TRUE(result.facts.place);
    EXPECT_EQ(result.facts.place->countryCode, "IT");
}

// A PNG whose header claims 20,000 x 20,000 pixels over a few bytes of data.
std::string lyingPng(uint32_t side) {
    // PNG stores numbers with the highest byte first: 20,000 is 0x4E20 and becomes 00 00 4E 20.
    // Each cast keeps the lowest eight bits.
    auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    // Builds one chunk: data length, type, data, checksum. The checksum covers the type and data
    // but not the length. It has to be right, or a decoder could reject the header before it ever
    // looks at the claimed size.
    auto chunk = [&](const std::string& type, const std::string& data) {
        uint32_t crc = 0xFFFFFFFFu;
        for (unsigned char c : type + data) {
            crc ^= c;
            // 0u - (crc & 1) is all ones when the lowest bit is set and zero otherwise, so the
            // polynomial is mixed in only for a set bit, without a branch.
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
        return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc ^ 0xFFFFFFFFu);
    };
    // After the two sides come bit depth 8 and colour type 2, which is RGB, then three zero bytes.
    // The length 5 must be given, since a string built from the bare literal would end at the
    // first zero.
    std::string ihdr = be32(side) + be32(side) + std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
           chunk("IDAT", std::string("\x78\x9c\x63\x00\x00", 5)) + chunk("IEND", "");
}

TEST(FileInspectorImages, BrokenAndGiantImagesDegrade) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    qxtest::writeFile(temp / "gigante.png", lyingPng(20000));
    // The first bytes are those of a JPEG, so the file is recognised as one, and only decoding can
    // discover the junk behind them.
    qxtest::writeFile(temp / "rotta.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(500, '\x11'));
    qxtest::writeFile(temp / "vuota.png", "");
    ASSERT_TRUE(qxtest::saveImage(qxtest::markedImage(64, 48), temp / "vera.jpg"));
    std::filesystem::rename(temp / "vera.jpg", temp / "travestita.png");  // JPEG bytes, PNG name

    const FileInspector reader(4000, 512, false);
    auto giant = inspected(reader, temp / "gigante.png");
    // The size comes from the header, so it is known even though 400 million pixels are too many
    // to decode. With no camera data the PNG name still makes it a screenshot.
    EXPECT_EQ(giant.pixelSize, (qx::PixelSize{20000, 20000}));
    EXPECT_FALSE(giant.image);
    EXPECT_EQ(giant.guessedKind, FileKind::screenshot);
    EXPECT_TRUE(giant.text.empty());

    for (const char* name : {"rotta.jpg", "vuota.png"}) {
        auto broken = inspected(reader, temp / name);
        EXPECT_FALSE(broken.image) << name;
        EXPECT_FALSE(broken.facts.camera) << name;
        EXPECT_TRUE(broken.text.empty()) << name;
    }
    // Decoding goes by the bytes, so the JPEG inside still gives a thumbnail. The kind goes by the
    // name.
    auto disguised = inspected(reader, temp / "travestita.png");
    ASSERT_TRUE(disguised.image);
    EXPECT_EQ(disguised.guessedKind, FileKind::screenshot);  // named PNG, no camera data
}

TEST(FileInspectorImages, GiantJpegIsShrunkWhileDecoding) {
    // Past the pixel limit only JPEG, which decodes straight to a fraction of its size, still
    // gets a thumbnail.
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    // 11,000 x 10,000 is 110 million pixels. Scaling the longer side to 256 means a factor of
    // about 43, so a decoder that can shrink as it reads never needs the full picture in memory.
    ASSERT_TRUE(qxtest::saveFlatImage(11000, 10000, temp / "panorama.jpg"));
    auto result = inspected(FileInspector(4000, 256, false), temp / "panorama.jpg");
    EXPECT_EQ(result.pixelSize, (qx::PixelSize{11000, 10000}));
    ASSERT_TRUE(result.image);
    EXPECT_EQ(result.image->width, 256);
}

// ---- PDFs -----------------------------------------------------------------------------------

TEST(FileInspectorPdf, TextPdfHasTextAndNoImage) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    auto path = temp / "bolletta.pdf";
    qxtest::writeFile(path,
                      qxtest::pdfWithPages({"Bolletta luce e gas\nPeriodo marzo aprile 2024\nTotale 84,20 euro"}));
    auto result = inspected(FileInspector(4000, 256, true), path);
    EXPECT_EQ(result.guessedKind, FileKind::document);
    EXPECT_TRUE(contains(result.text, "Bolletta luce e gas")) << result.text;
    EXPECT_TRUE(contains(result.text, "84,20")) << result.text;
    // The page already has enough text, so no page image is kept, unlike the one-word PDF further
    // down.
    EXPECT_FALSE(result.image);
    EXPECT_FALSE(result.pixelSize);
    EXPECT_FALSE(result.facts.place);
}

TEST(FileInspectorPdf, ReadsAtMostThreePagesAndStopsAtTheTextLimit) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    std::vector<std::string> pages;
    // Each page carries its own number, which lets the text show exactly which pages were read.
    for (int i = 1; i <= 5; ++i) pages.push_back("Pagina numero " + std::to_string(i) + " del documento di prova");
    qxtest::writeFile(temp / "cinque.pdf", qxtest::pdfWithPages(pages));
    auto five = inspected(FileInspector(4000, 64, false), temp / "cinque.pdf");
    EXPECT_TRUE(contains(five.text, "Pagina numero 3"));
    EXPECT_FALSE(contains(five.text, "Pagina numero 4"));

    // A first page longer than the limit ends the reading after page 1.
    auto limited = inspected(FileInspector(20, 64, false), temp / "cinque.pdf");
    // The limit counts characters as a reader sees them, and the text is cut to exactly 20.
    // "Pagina numero 1" takes 15 of them, so it survives the cut.
    EXPECT_EQ(qx::text::graphemeCount(limited.text), 20u);
    EXPECT_TRUE(contains(limited.text, "Pagina numero 1"));
}

TEST(FileInspectorPdf, NearlyEmptyPdfKeepsItsPageImage) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    auto path = temp / "breve.pdf";
    qxtest::writeFile(path, qxtest::pdfWithPages({"Ricevuta"}));
    auto result = inspected(FileInspector(4000, 200, false), path);
    // Eight characters are too few to describe the page, so its image is kept alongside the text.
    EXPECT_EQ(qx::text::trimmed(result.text), "Ricevuta");
    ASSERT_TRUE(result.image);
    EXPECT_EQ(result.image->height, 200);  // the longer side of a portrait page
    // A portrait A4 page is 595 x 842 points. At a height of 200 the width is 200 * 595 / 842 =
    // 141 in whole numbers, and the tolerance of 1 allows for rounding up or down.
    EXPECT_NEAR(result.image->width, 200 * 595 / 842, 1);
}

TEST(FileInspectorPdf, ScannedPdfIsRecognised) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    auto path = temp / "scansione.pdf";
    // The page holds only a picture of the words, so there is no text to extract and any text
    // found must come from recognition.
    qxtest::writeFile(path,
                      qxtest::pdfWithImage(qxtest::textImage("Contratto di locazione\nCanone mensile 750 euro", 150)));
    auto result = inspected(FileInspector(4000, 256, true), path);
    EXPECT_EQ(result.guessedKind, FileKind::document);
    EXPECT_TRUE(contains(result.text, "locazione")) << result.text;
    EXPECT_TRUE(contains(result.text, "750")) << result.text;
    EXPECT_FALSE(result.image);  // the recognised text is longer than 39 characters

    // Without recognition there is no text at all, so the page image is what remains to show the
    // content.
    auto unread = inspected(FileInspector(4000, 256, false), path);
    EXPECT_TRUE(unread.text.empty());
    EXPECT_TRUE(unread.image);
}

TEST(FileInspectorPdf, BrokenAndLockedPdfsGiveAnEmptyDocument) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    const std::string good = qxtest::pdfWithPages({"Documento integro con abbastanza testo da leggere"});
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The rows cover a locked file, noise, an empty file, one cut to a third and one that ends
    // before its cross-reference table. The last two keep some page data that a tolerant reader
    // may recover, so the loop checks the kind and that nothing secret appears, but does not
    // demand empty text.
    const Case cases[] = {
        {"cifrato.pdf", qxtest::encryptedPdf()},
        {"spazzatura.pdf", std::string(4096, '\x9A')},
        {"vuoto.pdf", ""},
        {"troncato.pdf", good.substr(0, good.size() / 3)},
        {"senza-xref.pdf", good.substr(0, good.find("xref"))},
    };
    for (const auto& c : cases) {
        qxtest::writeFile(temp / c.name, c.bytes);
        auto result = inspected(FileInspector(4000, 128, true), temp / c.name);
        EXPECT_EQ(result.guessedKind, FileKind::document) << c.name;
        EXPECT_FALSE(contains(result.text, "Segreto")) << c.name;
    }
}

// ---- text and documents ---------------------------------------------------------------------

TEST(FileInspectorText, TextFormatsAndEncodings) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    struct Case {
        const char* name;
        std::string bytes;
        FileKind kind;
        std::string text;
    };
    // Text is decoded by its bytes. A byte order mark selects UTF-16 or is dropped, and bytes that
    // can't be UTF-8 are read as Latin-1. In "cut.txt" only the last character is incomplete, so
    // it becomes a replacement mark and the file does not turn into Latin-1. Stray NULs are
    // removed, but the ELF header followed by zeros counts as binary. An empty text file and a
    // false RTF give kind other, while the broken PDF without an extension is still a document
    // with no text.
    const Case cases[] = {
        {"nota.txt", "Comprare il pane\n", FileKind::document, "Comprare il pane\n"},
        {"LEGGIMI.MD", "# Titolo\n", FileKind::document, "# Titolo\n"},
        {"dati.json", "{\"a\": 1}", FileKind::document, "{\"a\": 1}"},
        {"main.cpp", "int main() {}\n", FileKind::document, "int main() {}\n"},
        {"nul.txt", std::string("prima riga\0seconda riga\0terza", 29), FileKind::document,
         "prima rigaseconda rigaterza"},
        {"latin1.txt", "Citt\xE0 e perch\xE9", FileKind::document, "Citt\xC3\xA0 e perch\xC3\xA9"},
        {"utf16.txt",
         std::string("\xFF\xFE"
                     "C\0i\0a\0o\0",
                     10),
         FileKind::document, "Ciao"},
        {"bom.txt", "\xEF\xBB\xBFSalve", FileKind::document, "Salve"},
        {"cut.txt", "caff\xC3", FileKind::document, "caff\xEF\xBF\xBD"},
        {"binario.txt",
         std::string("\x7F"
                     "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0\x01\0\0\0",
                     24) +
             std::string(200, '\0'),
         FileKind::other, ""},
        {"vuoto.txt", "", FileKind::other, ""},
        {"pagina.html", "<p>A&amp;B</p><script>var x = '<b>';</script>", FileKind::document, " A&B "},
        {"archivio.xyz", "testo qualsiasi", FileKind::other, ""},         // unknown type: not read
        {"senza-estensione", "%PDF-1.4 broken", FileKind::document, ""},  // recognised as a PDF
        {"lettera.rtf", "{\\rtf1\\ansi Caro Mario\\par saluti}", FileKind::document, "Caro Mario\nsaluti"},
        {"finto.rtf", "non rtf", FileKind::other, ""},
    };
    for (const auto& c : cases) {
        qxtest::writeFile(temp / c.name, c.bytes);
        // The text limit is far above every sample, so the comparison below sees the whole decoded
        // text, white space included.
        auto result = inspected(FileInspector(4000, 64, false), temp / c.name);
        EXPECT_EQ(result.guessedKind, c.kind) << c.name;
        EXPECT_EQ(result.text, c.text) << c.name;
        EXPECT_FALSE(result.image) << c.name;
    }
}

TEST(FileInspectorText, OfficeDocuments) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    qxtest::writeFile(temp / "offerta.docx", qxtest::docx("<w:p><w:r><w:t>Offerta commerciale</w:t></w:r></w:p>"));
    // The capital extension must lead to the same converter as ".odt".
    qxtest::writeFile(temp / "verbale.ODT", qxtest::odt("<text:p>Verbale assemblea</text:p>"));
    const FileInspector reader(4000, 64, false);
    EXPECT_EQ(inspected(reader, temp / "offerta.docx").text, "Offerta commerciale\n");
    EXPECT_EQ(inspected(reader, temp / "verbale.ODT").text, "Verbale assemblea\n");
    EXPECT_EQ(inspected(reader, temp / "offerta.docx").guessedKind, FileKind::document);

    // Past 20,000,000 bytes a document is not converted at all; plain text is still read.
    for (const char* name : {"enorme.docx", "enorme.txt"}) {
        qxtest::writeFile(temp / name, "x");
        // Extending the one-byte file sets its size without writing data, so the test gets
        // 30,000,000 bytes at almost no cost in time or disk space.
        ASSERT_EQ(::truncate((temp / name).c_str(), 30'000'000), 0);
    }
    auto hugeDocx = inspected(reader, temp / "enorme.docx");
    EXPECT_EQ(hugeDocx.guessedKind, FileKind::other);
    EXPECT_TRUE(hugeDocx.text.empty());
    // A sparse text file is NUL bytes: binary, so not text.
    EXPECT_EQ(inspected(reader, temp / "enorme.txt").guessedKind, FileKind::other);
}

TEST(FileInspectorText, LongTextIsReadFromItsHeadAndClippedByCharacters) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    std::string big;
    while (big.size() < 200000) big += "perch\xC3\xA9 ";
    qxtest::writeFile(temp / "lungo.txt", big);
    // The limit of 100,000 characters is above the 57,344 that the head can hold, so here it is
    // the byte bound that ends the text. As 65,536 is a multiple of 8, the cut falls between words
    // and splits no "é".
    auto result = inspected(FileInspector(100000, 64, false), temp / "lungo.txt");
    // Only the first 65,536 bytes are read: 8,192 words "perché " of 8 bytes each.
    EXPECT_EQ(qx::text::graphemeCount(result.text), 8192u * 7);
    auto clipped = inspected(FileInspector(10, 64, false), temp / "lungo.txt");
    // Six characters, a space and three more make ten, although they take eleven bytes. Cutting by
    // bytes would lose the last letter.
    EXPECT_EQ(clipped.text, "perch\xC3\xA9 per");

    const FileInspector three(3, 64, false);
    // The eight bytes are e, a two-byte combining accent, NUL, a, NUL, b, c. With the NULs gone,
    // the accented e counts as one character and a and b complete the three. If NULs were counted,
    // b would be lost. The explicit length is needed because the literal contains NULs.
    EXPECT_EQ(three.clip(std::string("e\xCC\x81"
                                     "\0a\0"
                                     "b"
                                     "c",
                                     8)),
              "e\xCC\x81"
              "ab");  // NULs first, then characters
}

// ---- facts and failures ---------------------------------------------------------------------

TEST(FileInspectorFacts, FileDateNameDateAndDownloadHost) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    auto path = temp / "IMG_20240305_140709 fattura.txt";
    qxtest::writeFile(path, "x");
    // The first entry is the access time and the second the modification time. Only the second has
    // half a second, so the ".500" expected below proves which of the two is used and that
    // fractions are kept.
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const std::string origin = "https://www.example.org/download?id=1";
    // Some file systems refuse user attributes. The outcome is stored rather than asserted, so the
    // date checks still run before the test is skipped.
    bool xattrs = ::setxattr(path.c_str(), "user.xdg.origin.url", origin.data(), origin.size(), 0) == 0;
    auto result = inspected(FileInspector(), path);
    EXPECT_EQ(qx::text::formatInstant(result.facts.fileDate), "2023-11-14 22:13:20.500");
    EXPECT_TRUE(result.facts.nameDate);
    EXPECT_FALSE(result.facts.captureDate);
    EXPECT_FALSE(result.facts.placeFromFolder);
    if (!xattrs) GTEST_SKIP() << "no user extended attributes on this file system";
    EXPECT_EQ(result.facts.downloadedFrom, std::optional<std::string>("example.org"));

    // The referrer is the second entry: it counts only when the origin is not a web address.
    const std::string referrer = "http://shop.example.com/";
    ASSERT_EQ(::setxattr(path.c_str(), "user.xdg.referrer.url", referrer.data(), referrer.size(), 0), 0);
    ASSERT_EQ(::setxattr(path.c_str(), "user.xdg.origin.url", "file:///x", 9, 0), 0);
    EXPECT_EQ(FileInspector::downloadedFrom(path), std::optional<std::string>("shop.example.com"));
}

TEST(FileInspectorFacts, HostOfTheFirstWebAddress) {
    using V = std::vector<std::string>;
    struct Case {
        V entries;
        std::optional<std::string> host;
    };
    const Case cases[] = {
        {{"file:///tmp/a", "https://www.comune.siena.it/x", "https://other.org"}, "comune.siena.it"},
        {{"ftp://a.b/c", "mailto:x@y"}, std::nullopt},
        {{"http:no-host", "https://late.org"}, std::nullopt},
        {{"https://user:pw@files.example.net:8443/p?q#f"}, "files.example.net"},
        {{"https://[2001:db8::1]/x"}, "2001:db8::1"},
        {{"https://www./x"}, ""},
        {{"https://bad host/x"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(FileInspector::hostOfFirstWebAddress(c.entries), c.host) << c.entries.size();
}

TEST(FileInspectorFacts, ExifDates) {
    // In early March, Rome is one hour ahead of UTC, so 14:07:09 becomes 13:07:09.
    EXPECT_EQ(qx::text::formatInstant(*FileInspector::exifDate("2024:03:05 14:07:09", "Europe/Rome")),
              "2024-03-05 13:07:09.000");
    // A time in the hour skipped by the clock change moves forward by the gap.
    EXPECT_EQ(qx::text::formatInstant(*FileInspector::exifDate("2024:03:31 02:30:00", "Europe/Rome")),
              "2024-03-31 01:30:00.000");
    // Zeros and blanks are how cameras fill in an unset clock. The others fail on separators,
    // length or range: 2023 had no 29 February, and hour 24 and minute 60 do not exist. "+4" is
    // listed because number parsers often accept a sign where two digits are required.
    for (const char* bad : {"0000:00:00 00:00:00", "2024-03-05 14:07:09", "2024:13:05 14:07:09",
                            "2024:03:05 14:07:09 extra", "", "    :  :     :  :  ", "2023:02:29 10:00:00",
                            "2024:03:05 24:00:00", "2024:03:05 14:60:09", "2024:03:05 +4:07:09"}) {
        EXPECT_EQ(FileInspector::exifDate(bad, "Europe/Rome"), std::nullopt) << bad;
    }
}

TEST(FileInspectorFacts, StripTags) {
    struct Case {
        const char* html;
        const char* text;
    };
    // A tag becomes a space, and runs of white space shrink to one. Script and style go with their
    // content, in any case, but an unclosed script loses only its tag, so the rest of the page is
    // not swallowed. The common entities are decoded, and an unknown one such as "&eacute;" stays
    // as written.
    const Case cases[] = {
        {"<p>A&amp;B</p><script>x</script>", " A&B "},
        {"<STYLE type=x>p{}</style>Ciao&nbsp;&lt;mondo&gt; &quot;q&quot; &#39;s&#39; &eacute;",
         " Ciao <mondo> \"q\" 's' &eacute;"},
        {"a\n\n\t b<br/>c", "a b c"},
        {"<script>never closed", " never closed"},
    };
    for (const auto& c : cases) EXPECT_EQ(FileInspector::stripTags(c.html), c.text) << c.html;
}

TEST(FileInspectorFacts, MissingFilesFailAndOddFilesDegrade) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    auto missing = FileInspector().inspect(temp / "sparito.pdf");
    ASSERT_FALSE(missing);
    // The system's error number is passed on, so a caller can tell a vanished file from other
    // failures.
    EXPECT_EQ(missing.error().code, ENOENT);

    // A FIFO never blocks the reader, whatever its name says.
    for (const char* name : {"coda.txt", "coda.pdf", "coda.png", "coda.docx"}) {
        // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so an
        // inspector that opened it in the plain way would hang the test. The four names lead to
        // four different readers.
        ASSERT_EQ(::mkfifo((temp / name).c_str(), 0600), 0);
        auto result = inspected(FileInspector(), temp / name);
        EXPECT_TRUE(result.text.empty()) << name;
        EXPECT_FALSE(result.image) << name;
    }
    // The open descriptor is what gets read: a FIFO handed over as one is seen for what it is.
    const int fifo = ::open((temp / "coda.png").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    auto fromFifo = FileInspector().inspectDescriptor(fifo, temp / "coda.png");
    ::close(fifo);
    ASSERT_TRUE(fromFifo);
    EXPECT_FALSE(fromFifo->image);
    // Pre-allocated downloads (all holes, or zeros up front) are unreadable, not decoded.
    for (const char* name : {"prenotato.pdf", "prenotato.jpg", "prenotato.png", "prenotato.heic", "prenotato.docx"}) {
        const int fd = ::open((temp / name).c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // Sets a size of 2 GiB without writing data, so reading gives only zeros. The cast comes
        // before the shift because 2 << 30 does not fit a 32-bit int.
        ASSERT_EQ(::ftruncate(fd, off_t(2) << 30), 0);
        ::close(fd);
        auto result = inspected(FileInspector(), temp / name);
        EXPECT_TRUE(result.text.empty()) << name;
        EXPECT_FALSE(result.image) << name;
        EXPECT_FALSE(result.pixelSize) << name;
    }
    // A complete PDF follows the 8,192 zeros, so the text is there to be found. It must stay
    // unread, because the zeros at the front decide.
    qxtest::writeFile(temp / "azzerato.pdf",
                      std::string(8192, '\0') + qxtest::pdfWithPages({"Testo nascosto dopo gli zeri"}));
    EXPECT_TRUE(inspected(FileInspector(), temp / "azzerato.pdf").text.empty());
    // A name that is not UTF-8 is read like any other.
    auto odd = temp / "\xFF\xFE 2024-03-05.txt";
    qxtest::writeFile(odd, "contenuto");
    // The bytes 0xFF 0xFE can't occur in UTF-8. The date after them must still be found, and the
    // path must come back byte for byte.
    auto result = inspected(FileInspector(), odd);
    EXPECT_EQ(result.text, "contenuto");
    EXPECT_TRUE(result.facts.nameDate);
    EXPECT_EQ(result.url, odd);
    EXPECT_FALSE(FileInspector::isOnlineOnly(odd));
}

TEST(FileInspectorFacts, ConcurrentInspectionsAgreeWithSerialOnes) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    qxtest::writeFile(temp / "a.pdf", qxtest::pdfWithPages({"Primo documento con testo sufficiente per la prova"}));
    qxtest::writeFile(temp / "b.docx", qxtest::docx("<w:p><w:r><w:t>Secondo documento</w:t></w:r></w:p>"));
    ASSERT_TRUE(qxtest::saveImage(qxtest::markedImage(200, 150), temp / "c.jpg"));
    qxtest::writeFile(temp / "d.rtf", "{\\rtf1 Quarto}");
    const std::vector<std::filesystem::path> files = {temp / "a.pdf", temp / "b.docx", temp / "c.jpg", temp / "d.rtf"};
    // All threads share this one const inspector, so the test covers state kept inside it as well
    // as in the libraries it calls.
    const FileInspector reader(4000, 96, false);
    std::vector<std::string> serial;
    // The serial results are collected first, while nothing else runs, and serve as the reference
    // for the threads.
    for (const auto& f : files) serial.push_back(inspected(reader, f).text);
    std::vector<std::future<bool>> runs;
    for (int t = 0; t < 8; ++t) {
        // std::launch::async forces a separate thread for each task. t is copied because the loop
        // changes it. The rest is captured by reference, which holds because the futures are
        // waited for before those locals go away.
        runs.push_back(std::async(std::launch::async, [&, t] {
            bool same = true;
            for (int round = 0; round < 5; ++round) {
                // Each thread starts on a different file, so different formats overlap: thread 3
                // in round 2 takes (3 + 2) % 4 = 1, the DOCX file. Five rounds take every thread
                // through all four files.
                size_t i = static_cast<size_t>(t + round) % files.size();
                auto r = reader.inspect(files[i]);
                // A failed inspection counts as a mismatch, and once false the flag stays false.
                // The result goes back through the future, so the check itself runs on the test's
                // own thread.
                same = same && r && r->text == serial[i];
            }
            return same;
        }));
    }
    for (auto& run : runs) EXPECT_TRUE(run.get());
}

// A card-sized picture: dark text on a light grey card with a dark edge.
qx::RgbImage card(const std::string& text) {
    qx::RgbImage image = qxtest::textImage(text, 90, 30);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // Rows follow each other without padding, three bytes per pixel. The cast makes the
            // index arithmetic run in size_t instead of int.
            uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3];
            const bool edge = x < 3 || y < 3 || x >= image.width - 3 || y >= image.height - 3;
            // White 255 becomes 215 and black stays 0, so the text keeps its contrast on a grey
            // card. Multiplying first matters: dividing first would give 0 for anything below 255.
            // The outer three pixels are set to 90 to form the edge.
            for (int c = 0; c < 3; ++c) p[c] = edge ? 90 : static_cast<uint8_t>(p[c] * 215 / 255);
        }
    }
    return image;
}

// A flatbed scan of a licence: the card fills a corner of an A4 page, in whatever way it was laid.
TEST(FileInspectorPdf, ScannedCardOnAWholePageIsRecognisedInAnyOrientation) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    const qx::RgbImage front = card("PATENTE DI GUIDA\nROSSI MARIO\nPALERMO 12.05.1980\nMINISTERO TRASPORTI");
    // Each round turns the card by another quarter, so the text lies upright, on either side or
    // upside down, while the page stays portrait.
    for (int turns : {0, 1, 2, 3}) {
        auto path = temp / ("patente-" + std::to_string(turns) + ".pdf");
        // 1240 x 1754 pixels is an A4 page at 150 dots per inch, a common scan size. The card
        // covers only part of it, so the text is small compared with the page.
        qxtest::writeFile(path, qxtest::pdfWithScan(qxtest::onWhitePage(front, 1240, 1754, 70, 90, turns)));
        auto result = inspected(FileInspector(4000, 512, true), path);
        // Only two words are required, in any letter case, so a misread digit or letter elsewhere
        // on the card does not fail the test. The message gives the turn and the text that was
        // read.
        EXPECT_TRUE(contains(result.text, "patente")) << turns << ": " << result.text;
        EXPECT_TRUE(contains(result.text, "rossi")) << turns << ": " << result.text;
    }
}

}  // namespace
