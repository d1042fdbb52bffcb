// Italian dates, numbers and sizes, folder trails, summary lines, date explanations and the
// folder memo.
#include "Support/AppTestEnvironment.h"

#include "QuillmereApp/Shared/Fmt.h"
#include "QuillmereApp/Shared/FolderMemo.h"

#include <QDateTime>
#include <QDir>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <filesystem>

namespace qxapp {
namespace {

namespace fs = std::filesystem;

// Compares formatted Italian text with exact expected strings, then checks the folder memo against
// real folders in a test home. Instants are built from local wall-clock time, so the expected days
// and hours hold in whatever time zone the tests run. Records made for the tests share one file
// date, 3 March 2024 at 09:41, and a test that needs another date sets the document or capture
// date over it. The memo is shared by the whole process, so its test clears it before the first
// question.
qx::Instant local(int y, int mo, int d, int h = 12, int mi = 0) {
    const QDateTime dt(QDate(y, mo, d), QTime(h, mi));
    return qx::Instant(std::chrono::milliseconds(dt.toMSecsSinceEpoch()));
}

// The path decides the folder trail, while kind and status decide the wording. The file date set
// here is what the summaries fall back on when a record has no better one.
qx::FileRecord record(const std::string& path, qx::FileKind kind = qx::FileKind::document,
                      qx::FileRecord::Status status = qx::FileRecord::Status::indexed) {
    auto r = qx::FileRecord::make(path, "", status, kind, qx::FileCategory::documents);
    r.fileDate = local(2024, 3, 3, 9, 41);
    return r;
}

TEST(Fmt, DatesNumbersAndSizesReadTheItalianWay) {
    const qx::Instant date = local(2024, 3, 3, 9, 41);
    EXPECT_EQ(Fmt::day(date), QStringLiteral("3 mar 2024"));
    EXPECT_EQ(Fmt::longDay(date), QStringLiteral("3 marzo 2024"));
    EXPECT_EQ(Fmt::time(date), QStringLiteral("09:41"));
    EXPECT_EQ(Fmt::monthYear(date), QStringLiteral("mar 2024"));
    EXPECT_EQ(Fmt::longMonthYear(date), QStringLiteral("marzo 2024"));
    EXPECT_EQ(Fmt::day(local(2023, 12, 25)), QStringLiteral("25 dic 2023"));

    // A dot groups the thousands even in four-digit numbers, and 999 is the last value without
    // one.
    EXPECT_EQ(Fmt::count(1234), QStringLiteral("1.234"));
    EXPECT_EQ(Fmt::count(12345), QStringLiteral("12.345"));
    EXPECT_EQ(Fmt::count(999), QStringLiteral("999"));

    // Units are powers of 1000. KB are rounded to whole numbers, so 1500 gives 2 KB; MB show one
    // decimal here and GB up to two, with trailing zeros dropped: 1'100'000'000 is 1,1 GB and not
    // 1,10.
    const std::pair<int64_t, const char*> sizes[] = {
        {0, "Zero KB"},
        {512, "512 byte"},
        {1500, "2 KB"},
        {12'345, "12 KB"},
        {1'200'000, "1,2 MB"},
        {1'000'000, "1 MB"},
        {3'450'000'000, "3,45 GB"},
        {1'100'000'000, "1,1 GB"},
    };
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(Fmt::fileSize(bytes), QString::fromUtf8(text)) << bytes;
}

TEST(Fmt, NamesNeverReadInAnotherOrderAndTooltipsAreNeverMarkup) {
    struct Case {
        QString stored, shown;
    };
    // Each direction control becomes one U+FFFD, so the name keeps its length and the change can
    // be seen. In the first case U+202E would make "fdp.exe" display as "exe.pdf", hiding the real
    // ending.
    const Case cases[] = {
        {QStringLiteral("fattura\u202Efdp.exe"), QStringLiteral("fattura\uFFFDfdp.exe")},
        {QStringLiteral("a\u202Ab\u202Bc\u202Cd\u202De"), QStringLiteral("a\uFFFDb\uFFFDc\uFFFDd\uFFFDe")},
        {QStringLiteral("\u2066x\u2067y\u2068z\u2069"), QStringLiteral("\uFFFDx\uFFFDy\uFFFDz\uFFFD")},
        {QStringLiteral("\u200Ea\u200Fb\u061Cc"), QStringLiteral("\uFFFDa\uFFFDb\uFFFDc")},
        // Right-to-left letters themselves and joiners are names, not tricks.
        {QStringLiteral("\u05D0\u05D1 \u0627\u0644 caf\u00E9\u200D.pdf"), QStringLiteral("\u05D0\u05D1 \u0627\u0644 caf\u00E9\u200D.pdf")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Fmt::name(c.stored), c.shown) << c.stored.toStdString();
        // The std::string overload must give the same result as the QString one.
        EXPECT_EQ(Fmt::name(c.stored.toStdString()), c.shown);
    }
    // The tooltip is loaded as HTML and read back as plain text. A tag that was not escaped would
    // vanish from the text and the comparison would fail.
    for (const QString text : {QStringLiteral("<img width=900 src=x>"), QStringLiteral("<b>a</b> & <i>b</i>"),
                               QStringLiteral("a  b\nc"), QStringLiteral("x\u202Eexe.pdf")}) {
        QTextDocument shown;
        shown.setHtml(Fmt::plainToolTip(text));
        // simplified() folds runs of blanks and line breaks on both sides, so only the words are
        // compared. Fmt::name() is applied to the expected side because tooltips replace direction
        // controls too.
        EXPECT_EQ(shown.toPlainText().simplified(), Fmt::name(text).simplified()) << text.toStdString();
    }
    EXPECT_TRUE(Fmt::plainToolTip(QString()).isEmpty());
}

TEST(Fmt, FolderTrailsCompareWholePathComponents) {
    const QString home = QStringLiteral("/home/al");
    struct Case {
        const char* path;
        std::optional<QString> root;
        const char* trail;
    };
    // Without a root, the home or the mount point is removed and at most the last three folders
    // remain: 1/2/3/4/5 gives "3 › 4 › 5". A root that does not contain the file is ignored and
    // the same rules apply, as with "/srv/none". "Downloads" is shown as "Download" wherever it
    // stands.
    const Case cases[] = {
        {"/home/al/Downloads/a.pdf", std::nullopt, "Download"},
        {"/home/al/a.pdf", std::nullopt, ""},
        {"/home/al/1/2/3/4/5/a.pdf", std::nullopt, "3 › 4 › 5"},
        {"/media/usb/Foto/2024/Siena/a.jpg", std::nullopt, "Foto › 2024 › Siena"},
        // Another user's home that merely begins with the same letters is not shortened.
        {"/home/alice/x/a.pdf", std::nullopt, "home › alice › x"},
        // Only a leading home is removed, never one in the middle of a path.
        {"/mnt/backup/home/al/Documenti/a.pdf", std::nullopt, "home › al › Documenti"},
        {"/home/al/Quillmere-Prova/Fatture/2024/a.pdf", QStringLiteral("/home/al/Quillmere-Prova"), "Fatture › 2024"},
        {"/home/al/Quillmere-Prova/a.pdf", QStringLiteral("/home/al/Quillmere-Prova/"), ""},
        // A root "/x/Doc" does not contain "/x/Documenti".
        {"/x/Documenti/Lavoro/a.pdf", QStringLiteral("/x/Doc"), "x › Documenti › Lavoro"},
        {"/home/al/Documenti/Downloads/a.pdf", QStringLiteral("/srv/none"), "Documenti › Download"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Fmt::folderTrail(QString::fromUtf8(c.path), c.root, home), QString::fromUtf8(c.trail)) << c.path;

    // The cases above pass a made-up home; this call leaves it out to check that the user's own
    // home is the default.
    const QString realHome = QDir::homePath();
    EXPECT_EQ(Fmt::folderTrail(realHome + QStringLiteral("/Downloads/a.pdf")), QStringLiteral("Download"));
    // trail() takes a folder and not a file, so the last component stays in the result.
    EXPECT_EQ(Fmt::trail(QStringLiteral("/r/Fatture/2024"), QStringLiteral("/r")), QStringLiteral("Fatture › 2024"));
    // The root itself has no trail. A null QString equals an empty one, so either result passes.
    EXPECT_EQ(Fmt::trail(QStringLiteral("/r"), QStringLiteral("/r")), QString());
}

TEST(Fmt, SummaryLinesAndDateExplanations) {
    const QString root = QStringLiteral("/r");
    auto proposed = record("/r/a.pdf", qx::FileKind::document, qx::FileRecord::Status::proposed);
    // The file lies directly in the root, so its trail is empty and the line begins with the
    // separator. The proposed status adds the closing words.
    EXPECT_EQ(Fmt::meta(proposed, root), QStringLiteral(" · 3 mar 2024 · non ancora ordinato"));
    auto filed = record("/r/Fatture/a.pdf");
    EXPECT_EQ(Fmt::meta(filed, root), QStringLiteral("Fatture · 3 mar 2024"));

    auto monthOnly = record("/r/a.pdf");
    // A document date without a day is shown as month and year, and it takes precedence over the
    // full file date.
    monthOnly.docDate = "2023-04";
    EXPECT_EQ(Fmt::shortDate(monthOnly), QStringLiteral("apr 2023"));
    EXPECT_EQ(Fmt::dateExplanation(monthOnly), QStringLiteral("aprile 2023 (letta nel documento)"));

    auto photo = record("/r/a.jpg", qx::FileKind::photo);
    // For a photo the capture date wins even when a document date is set as well, so July 2022 is
    // shown and not April 2023.
    photo.captureDate = local(2022, 7, 14);
    photo.docDate = "2023-04";
    EXPECT_EQ(Fmt::shortDate(photo), QStringLiteral("14 lug 2022"));
    EXPECT_EQ(Fmt::dateExplanation(photo), QStringLiteral("14 luglio 2022 (dallo scatto)"));

    auto screenshot = record("/r/Schermata.png", qx::FileKind::screenshot);
    // The screenshot has only the file date, the same one as the plain document below, but the
    // explanation names another source because of its kind.
    EXPECT_EQ(Fmt::dateExplanation(screenshot), QStringLiteral("3 marzo 2024 (dal nome del file)"));
    EXPECT_EQ(Fmt::dateExplanation(record("/r/a.pdf")), QStringLiteral("3 marzo 2024 (data del file)"));
}

class FolderMemoTest : public qxtest::AppTest {};

TEST_F(FolderMemoTest, RemembersTheFirstAnswerPerPathWithinItsBound) {
    // Answers from earlier tests in this process would otherwise count towards the size and could
    // hide a new lookup.
    FolderMemo::clearForTesting();
    const std::string folder = inHome("Progetti");
    fs::create_directories(folder);
    const auto asFolder = record(folder, qx::FileKind::other);
    EXPECT_TRUE(FolderMemo::isFolder(asFolder));
    // The folder is removed after the first question, so a true answer now can only come from the
    // memo.
    fs::remove_all(folder);
    EXPECT_TRUE(FolderMemo::isFolder(asFolder)) << "the first answer stays for the process";

    // A path that does not exist is answered with false, just like an ordinary file.
    EXPECT_FALSE(FolderMemo::isFolder(record(inHome("manca"))));
    qxtest::writeFile(inHome("nota.txt"));
    EXPECT_FALSE(FolderMemo::isFolder(record(inHome("nota.txt"))));

    const std::string app = inHome("Calcolatrice.app");
    // A real directory is created, so the false answer comes from the ".app" ending and not from a
    // missing path.
    fs::create_directories(app);
    EXPECT_FALSE(FolderMemo::isFolder(record(app))) << "an application is never a folder";
    EXPECT_FALSE(FolderMemo::remembers(QString::fromStdString(app))) << "and the disk is not asked";

    // Every path is different and there are 50 more than the capacity, so the memo has to drop or
    // refuse entries to stay within its bound.
    for (int i = 0; i < FolderMemo::capacity + 50; ++i)
        FolderMemo::isFolder(QStringLiteral("/nowhere/%1").arg(i), QString());
    EXPECT_LE(FolderMemo::size(), FolderMemo::capacity);
}

}  // namespace
}  // namespace qxapp
