// The screenshots as the visual test: the application renders its ten pictures from a seeded
// library in the test's home and quits by itself; each picture is compared with the
// committed reference, the places that show dates or times left out. Run with
// QX_UPDATE_REFERENCES=1 to write new references (look at them before committing).
#include "QuillmereViewsTests/App/ApplicationProcess.h"

#include "QuillmereApp/App/Snapshots.h"

#include "QXIndex/Library.h"

#include <QImage>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace qxtest {

using namespace qxapp;
namespace {

namespace fs = std::filesystem;

// Builds the instant in UTC, since sys_days counts days from the epoch in UTC. With the default
// hour of 10 it falls on the same calendar day in zones from UTC-10 to UTC+13, so a date made from
// it does not slip by one with the machine's zone.
qx::Instant day(int year, int month, int dayOfMonth, int hour = 10) {
    using namespace std::chrono;
    return sys_days(std::chrono::year(year) / month / dayOfMonth) + hours(hour);
}

// Creates the parent folders first, because std::ofstream does not make them and would just fail
// to open. The stream is a temporary, so the file is written and closed when the statement ends.
// The text is nine bytes long, which is the byteSize that seed() gives each record.
void touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "contenuto";
}

// A small library: three proposals waiting, a few read files that the sample query finds,
// two projects and a rule.
void seed() {
    const std::string root = home();
    auto opened = qx::Library::standard();
    // ASSERT_TRUE returns from the function it stands in, which is why seed() has to stay void. It
    // also stops the dereference below from running on a failed result.
    ASSERT_TRUE(opened) << opened.error().message;
    // The first star unwraps the result and the second the pointer inside it. The reference is
    // valid as long as opened is, so both stay in this scope.
    qx::Library& library = **opened;
    // One row of the table below. A null source or proposed leaves the record's field unset, and
    // confidence is read only when proposed is not null.
    struct Sample {
        const char* path;
        qx::FileRecord::Status status;
        qx::FileKind kind;
        std::optional<qx::DocumentType> type;
        const char* source;
        const char* proposed;
        double confidence;
        qx::Instant date;
    };
    // The first two rows are already read and share the source Google. The other three carry a
    // proposed name with falling confidence, 0.93, 0.88 and 0.71.
    const Sample samples[] = {
        {"/Downloads/fattura-google-aprile.pdf", qx::FileRecord::Status::indexed, qx::FileKind::document,
         qx::DocumentType::invoice, "Google", nullptr, 0, day(2023, 4, 12)},
        {"/Documents/Fatture/2023/google-cloud-2023-04.pdf", qx::FileRecord::Status::indexed, qx::FileKind::document,
         qx::DocumentType::invoice, "Google", nullptr, 0, day(2023, 4, 30)},
        {"/Downloads/scan0001.pdf", qx::FileRecord::Status::proposed, qx::FileKind::document, qx::DocumentType::invoice,
         "Enel Energia", "2024-03_enel-energia_fattura.pdf", 0.93, day(2024, 3, 2)},
        {"/Downloads/IMG_4821.jpg", qx::FileRecord::Status::proposed, qx::FileKind::photo, std::nullopt, nullptr,
         "2024-02_siena_piazza-del-campo.jpg", 0.88, day(2024, 2, 18)},
        {"/Desktop/Screenshot 2024-03-05 alle 09.12.png", qx::FileRecord::Status::proposed, qx::FileKind::screenshot,
         std::nullopt, nullptr, "2024-03_conferma-prenotazione-treno.png", 0.71, day(2024, 3, 5)},
    };
    for (const Sample& sample : samples) {
        // Joined as strings on purpose: the sample paths start with a slash, and fs::path's
        // operator / would drop the root in front of an absolute path.
        const std::string path = root + sample.path;
        touch(path);
        const auto category = qx::categoryOf(sample.kind, sample.type);
        auto record =
            qx::FileRecord::make(path, fs::path(path).filename().string(), sample.status, sample.kind, category);
        record.docType = sample.type;
        if (sample.source) record.source = sample.source;
        if (sample.type) record.docDate = "2023-04";
        record.fileDate = sample.date;
        record.addedDate = sample.date;
        record.details = "fattura servizi cloud";
        record.summary = "Fattura di Google per i servizi cloud di aprile 2023.";
        record.text = "Google Cloud fattura aprile 2023 importo totale";
        // Only the three waiting samples get a name, folder, confidence and reasons. The proposed
        // folder is written into the record but not created on disk here.
        if (sample.proposed) {
            record.proposedName = sample.proposed;
            record.proposedFolder = root + "/Quillmere-Prova/Documenti";
            record.confidence = sample.confidence;
            record.reasons = {"Data letta nel documento", "Mittente riconosciuto"};
        }
        record.byteSize = 9;
        ASSERT_TRUE(library.upsert(record));
    }
    // std::pair deduces const char* for both names, whatever their length, so the two pairs have
    // one type and can stand in the same braced list.
    for (auto [name, colour] : {std::pair{"Casa", 0}, std::pair{"Viaggio a Siena", 1}}) {
        qx::ProjectRecord project;
        project.name = name;
        project.colorIndex = colour;
        ASSERT_TRUE(library.save(project));
    }
    qx::RuleRecord rule;
    rule.category = qx::FileCategory::invoices;
    rule.folderTemplate = "Documenti/Fatture/{anno}";
    ASSERT_TRUE(library.save(rule));

    QSettings store(QStringLiteral("Quillmere"), QStringLiteral("Quillmere"));
    store.setValue("onboardingDone", true);
    store.setValue("organizeEnabled", true);
    store.setValue("searchFolders", QStringList{QString::fromStdString(root + "/Documents"),
                                                QString::fromStdString(root + "/Downloads")});
    // Writes the settings out at once. The application is a separate process started after seed()
    // and cannot see values held in this object's memory.
    store.sync();
}

// Places that show dates, which may read differently as time passes ("apr 2023" against a
// later "today"): the meta lines of the three results and the detail's date.
std::vector<QRect> masks(const QString& name) {
    // The prefix matches every picture whose name starts so, light or dark; the others are
    // compared whole. The rectangles are fixed pixel positions: the first covers x 260 to 639 and
    // y 360 to 383, so a change of layout on this page means moving them too.
    if (!name.startsWith("1-ricerca-")) return {};
    return {QRect(260, 360, 380, 24), QRect(260, 472, 380, 24), QRect(260, 550, 380, 24), QRect(700, 528, 380, 26)};
}

// Two measures because each misses something: the mean shows a slight shift over the whole
// picture, the share of far pixels shows a small spot that changed strongly and would vanish in
// the mean.
struct Difference {
    double meanDelta = 0;    // mean of the largest channel difference
    double farFraction = 0;  // share of pixels differing by more than 48 in some channel
};

// Walks the pixels of a and reads b at the same places, so b must be at least as large; the test
// checks for equal sizes first. For the colours (10, 20, 30) and (12, 80, 30) the delta is 60, the
// largest of 2, 60 and 0: it adds 60 to the total and one far pixel. A delta of exactly 48 is not
// far.
Difference compare(const QImage& a, const QImage& b, const std::vector<QRect>& masked) {
    Difference difference;
    int64_t counted = 0, far = 0;
    double total = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            bool skip = false;
            for (const QRect& mask : masked) skip = skip || mask.contains(x, y);
            if (skip) continue;
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int delta =
                std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
            total += delta;
            far += delta > 48;
            ++counted;
        }
    }
    // With an empty picture or one masked all over nothing is counted; the check avoids a division
    // by zero and leaves both measures at 0.
    if (counted) {
        difference.meanDelta = total / double(counted);
        difference.farFraction = double(far) / double(counted);
    }
    return difference;
}

// Averages the grey value, 0 to 255, of every second pixel in every second row. The divisor fits
// even sizes: a 4 by 4 picture has four pixels visited and 2 * 2 = 4 as divisor.
double meanLightness(const QImage& image) {
    double total = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) total += qGray(image.pixel(x, y));
    }
    return total / (double(image.width() / 2) * double(image.height() / 2));
}

using SnapshotsTest = AppTest;

// Seeds the home, lets the application write its pictures, checks their names, sizes and
// lightness, and only then compares them with the references or replaces these.
TEST_F(SnapshotsTest, TenPicturesLightThenDarkMatchTheReferences) {
    seed();
    // Outside the home, so that the onboarding's folder list does not show the pictures.
    QTemporaryDir output;
    ASSERT_TRUE(output.isValid());
    const QString folder = output.path() + "/snapshots";
    QProcess application;
    // The environment must be set before start(), since a running process no longer takes it up.
    application.setProcessEnvironment(applicationEnvironment("offscreen"));
    application.start(QStringLiteral(QX_QUILLMERE_BINARY), {"--snapshots", folder});
    ASSERT_TRUE(application.waitForStarted(5000));
    ASSERT_TRUE(application.waitForFinished(120000)) << "the run did not end by itself";
    EXPECT_EQ(application.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(application.exitCode(), 0);

    const QStringList names = Snapshots::fileNames();
    ASSERT_EQ(names.size(), 10);
    QStringList sorted = names;
    sorted.sort();
    // Both lists are in name order, so a missing picture and an extra one fail alike. The sorting
    // is done on a copy because the order of names itself pairs light with dark below.
    EXPECT_EQ(QDir(folder).entryList({"*.png"}, QDir::Files, QDir::Name), sorted);
    const QString references = QStringLiteral(QX_VIEW_TEST_SOURCE_DIR) + "/App/reference";
    const bool update = qEnvironmentVariable("QX_UPDATE_REFERENCES") == u"1";
    // The first five names are the light pictures and each dark one stands five places later: i =
    // 2 pairs names[2] with names[7]. The last pair is the toast, which has a canvas of its own.
    for (int i = 0; i < 5; ++i) {
        const QImage light(folder + "/" + names[i]);
        const QImage dark(folder + "/" + names[i + 5]);
        ASSERT_FALSE(light.isNull()) << names[i].toStdString();
        ASSERT_FALSE(dark.isNull()) << names[i + 5].toStdString();
        const QSize size = i == 4 ? Snapshots::toastCanvas : Snapshots::canvas;
        EXPECT_EQ(light.size(), size) << names[i].toStdString();
        EXPECT_EQ(dark.size(), size) << names[i + 5].toStdString();
        EXPECT_LT(meanLightness(dark), meanLightness(light)) << names[i].toStdString();
    }
    for (const QString& name : names) {
        // Both sides are brought to the same format without alpha, so that the comparison sees
        // only colour.
        const QImage picture = QImage(folder + "/" + name).convertToFormat(QImage::Format_RGB32);
        const QString referencePath = references + "/" + name;
        // The new reference is written and the comparison skipped, but the checks above on names,
        // sizes and lightness have already run on these pictures.
        if (update) {
            QDir().mkpath(references);
            ASSERT_TRUE(picture.save(referencePath));
            continue;
        }
        const QImage reference = QImage(referencePath).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(reference.isNull()) << "no reference for " << name.toStdString();
        ASSERT_EQ(reference.size(), picture.size()) << name.toStdString();
        const Difference difference = compare(picture, reference, masks(name));
        EXPECT_LT(difference.meanDelta, 1.5) << name.toStdString();
        // Fewer than 3 pixels in 1000 may be far off: with 700,000 pixels counted, 2,100 are
        // already too many.
        EXPECT_LT(difference.farFraction, 0.003) << name.toStdString();
    }
}

}  // namespace
}  // namespace qxtest
