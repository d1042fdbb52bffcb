// The indexing banner's texts and visibility, and the file detail pane's facts and actions.
#include "Support/AppModelTestSupport.h"
#include "Support/ViewImage.h"

#include "QuillmereApp/Design/Controls/PillButton.h"
#include "QuillmereApp/Design/Controls/ProgressLine.h"
#include "QuillmereApp/Design/Controls/TabularText.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Shared/FileDetailPane.h"
#include "QuillmereApp/Shared/FileThumbnail.h"
#include "QuillmereApp/Shared/IndexingBanner.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

namespace qxapp {
namespace {

using qxtest::spinUntil;

// Starts with a space because it is joined to the sentence with the time left.
const QString firstRun = QStringLiteral(
    " Succede una volta sola: poi leggo solo i file nuovi. Puoi usare il computer "
    "normalmente; le proposte compaiono qui man mano.");

// The time left is the files still to read times the seconds for each one. Minutes are rounded up,
// and from sixty on the text changes to hours.
TEST(IndexingBanner, TimeLeftReadsInMinutesThenHours) {
    qxtest::app();
    struct Case {
        int done, total;
        double perFile;
        const char* eta;
    };
    // 61 seconds round up to 2 minutes, and 3541 seconds round up to 60 minutes, which reads as 1
    // hour. 90 files at 60 seconds give 1,5 with the Italian comma, and 340 less 40 files at 2
    // seconds give 600 seconds, 10 minutes. More files done than there are, and a speed that is
    // negative, infinite or not a number, all fall back to less than a minute.
    const Case cases[] = {
        {0, 0, 2.0, "meno di un minuto"},       {12, 10, 5.0, "meno di un minuto"},
        {0, 60, 1.0, "circa 1 minuto"},         {0, 61, 1.0, "circa 2 minuti"},
        {0, 3540, 1.0, "circa 59 minuti"},      {0, 3541, 1.0, "circa 1 ore"},
        {0, 90, 60.0, "circa 1,5 ore"},         {0, 120, 60.0, "circa 2 ore"},
        {40, 340, 2.0, "circa 10 minuti"},      {0, 10, std::nan(""), "meno di un minuto"},
        {0, 10, INFINITY, "meno di un minuto"}, {0, 10, -3.0, "meno di un minuto"},
        {-5, 10, 1.0, "meno di un minuto"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IndexingBanner::eta({c.done, c.total, c.perFile}), QString::fromUtf8(c.eta))
            << c.done << "/" << c.total;
    // Each number here is finite, but the product is too big for a double and becomes infinite. It
    // still has to read as a long time, unlike the infinite `perFile` in the table.
    EXPECT_TRUE(IndexingBanner::eta({0, std::numeric_limits<int>::max(), 1e300}).startsWith(QStringLiteral("circa ")));
}

// The title speaks of a first reading when the flag is set or when the total is above 500. The
// rows with 501 and 500 files stand on the two sides of that limit.
TEST(IndexingBanner, TitleDetailAndAnnouncementFollowTheFirstReading) {
    const IndexingProgress p{40, 340, 2.0};
    EXPECT_EQ(IndexingBanner::title(p, true), QStringLiteral("Prima lettura dei tuoi file"));
    EXPECT_EQ(IndexingBanner::title({0, 501, 1}, false), QStringLiteral("Prima lettura dei tuoi file"));
    EXPECT_EQ(IndexingBanner::title({0, 500, 1}, false), QStringLiteral("Leggo i file nuovi"));
    // The third argument asks for the compact form, which leaves out the explanation of the first
    // run. The time opens the sentence here, so it takes a capital letter that `eta` itself does
    // not give.
    EXPECT_EQ(IndexingBanner::detail(p, true, false), QStringLiteral("Circa 10 minuti.") + firstRun);
    EXPECT_EQ(IndexingBanner::detail(p, true, true), QStringLiteral("Circa 10 minuti."));
    EXPECT_EQ(IndexingBanner::detail({0, 0, 1}, false, false), QStringLiteral("Meno di un minuto."));
    EXPECT_EQ(IndexingBanner::accessibleText(p, true),
              QStringLiteral("Prima lettura in corso: 40 file su 340, circa 10 minuti"));
    // Only the flag chooses these words: with 501 files and no flag the title says first reading,
    // while the spoken text does not.
    EXPECT_EQ(IndexingBanner::accessibleText({0, 501, 0}, false),
              QStringLiteral("Lettura in corso: 0 file su 501, meno di un minuto"));
    EXPECT_EQ(IndexingBanner::count(p), QStringLiteral("40 di 340")) << "no grouping";
    // 2000 done of 1500 is shown as 1500, so the count agrees with a full bar.
    EXPECT_EQ(IndexingBanner::count({2000, 1500, 1}), QStringLiteral("1500 di 1500")) << "never past the total";
}

TEST(IndexingBanner, TheBarNeverDividesByZeroNorRunsPastItsEnd) {
    qxtest::app();
    IndexingBanner banner;
    banner.setProgress(IndexingProgress{0, 0, 1}, false);
    // With no files at all, 0 of 0 has to give an empty bar and not the NaN that the division
    // would yield.
    EXPECT_DOUBLE_EQ(banner.bar()->fraction(), 0.0);
    banner.setProgress(IndexingProgress{12, 10, 1}, false);
    // 12 of 10 would be 1.2, and the bar stops at 1.
    EXPECT_DOUBLE_EQ(banner.bar()->fraction(), 1.0);
    banner.setProgress(IndexingProgress{40, 340, 1}, false);
    EXPECT_NEAR(banner.bar()->fraction(), 40.0 / 340, 1e-9);
    // NaN needs a case of its own: every ordered comparison with it is false, so a plain clamp
    // could let it through.
    EXPECT_DOUBLE_EQ(ProgressLine::clampedFraction(std::nan(""), 10), 0.0);
}

// A model that indexes: models installed, onboarding done, one watched folder.
class BannerWithModel : public qxtest::ModelTest {
protected:
    // Models and settings are in place before a test calls `make()`, so the model finds them when
    // it is built.
    void SetUp() override {
        ModelTest::SetUp();
        qxtest::installModel(qx::ModelCatalog::embedder);
        qxtest::installModel(qx::ModelCatalog::describer);
        set("onboardingDone", true);
        set("organizeEnabled", true);
        set("watchedFolders", QStringList{QString::fromStdString(inbox)});
    }
};

// Reports progress straight to the indexing control, so no file has to be read for the banners to
// appear, change and go away.
TEST_F(BannerWithModel, ShownExactlyWhileTheModelPublishesProgress) {
    auto& m = make();
    m.start();
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    // Both banners pass to `page` when they are added to its layout, and `page` deletes them at
    // the end of the test.
    auto& banner = *new IndexingBanner(m);
    auto& compact = *new IndexingBanner(m, true);
    column->addWidget(&banner);
    column->addWidget(&compact);
    page.resize(444, 400);
    page.show();
    qxtest::drainEvents();
    // The page is shown but nothing has been reported yet, so the banner keeps itself hidden
    // inside a visible parent.
    EXPECT_FALSE(banner.isVisible());
    m.indexingControl().pipelineReported({40, 340, 2.0});
    // The report may reach the banner later, through the event loop. Once this banner is visible,
    // its texts and the compact one's are read without a further wait.
    ASSERT_TRUE(spinUntil([&] { return banner.isVisible(); }));
    EXPECT_EQ(banner.titleLabel()->fullText(), QStringLiteral("Prima lettura dei tuoi file"));
    EXPECT_EQ(banner.countLabel()->fullText(), QStringLiteral("40 di 340"));
    EXPECT_EQ(banner.detailLabel()->fullText(), QStringLiteral("Circa 10 minuti.") + firstRun);
    EXPECT_EQ(compact.detailLabel()->fullText(), QStringLiteral("Circa 10 minuti."));
    EXPECT_EQ(banner.accessibleName(), QStringLiteral("Prima lettura in corso: 40 file su 340, circa 10 minuti"));
    // The detail wraps and is never cut: the banner's height leaves room for all its lines.
    EXPECT_GE(banner.heightForWidth(420), banner.detailLabel()->heightForWidth(420 - 24) + 24);

    // All files done counts as the end of the progress: nothing else tells the banners to hide.
    m.indexingControl().pipelineReported({340, 340, 2.0});
    ASSERT_TRUE(spinUntil([&] { return !banner.isVisible(); }));
    EXPECT_FALSE(compact.isVisible());
}

class DetailPane : public qxtest::ModelTest {
protected:
    // Stands in for the desktop and writes each call down with its path, in order, so that one
    // comparison checks what was called, on which file and how often. Copies are not recorded.
    struct Desktop final : DesktopService {
        std::vector<std::string> calls;
        void open(const std::string& path) override { calls.push_back("open " + path); }
        void reveal(const std::string& path) override { calls.push_back("reveal " + path); }
        void copyFile(const std::string&) override {}
    };

    // Takes the place of `make()` in tests that look at the desktop calls. The recorder has to be
    // in the factory before the model is built from it, and the fixture keeps its own pointer so
    // that the test can read the calls later.
    AppModel& makeWithDesktop() {
        auto factory = fakes.factory();
        factory.desktop = desktop;
        model = std::make_unique<AppModel>(factory);
        return *model;
    }

    // Writes a real file in the Fatture folder under `practice` and returns an accepted record for
    // it. Tests change the copy they get to reach the other cases.
    qx::FileRecord file(const std::string& name) {
        const std::string path = practice + "/Fatture/" + name;
        qxtest::writeFile(path);
        auto r = qx::FileRecord::make(path, name, qx::FileRecord::Status::accepted, qx::FileKind::document,
                                      qx::FileCategory::invoices);
        r.fileDate = qx::Instant(std::chrono::hours(24 * 19785));
        return r;
    }

    // Keeps the row names only, so a test can check which rows appear and in what order without
    // fixing their values.
    static std::vector<QString> labels(const std::vector<std::pair<QString, QString>>& facts) {
        std::vector<QString> out;
        for (const auto& fact : facts) out.push_back(fact.first);
        return out;
    }

    std::shared_ptr<Desktop> desktop = std::make_shared<Desktop>();
};

// Starts from a plain record with two rows and changes one field at a time, so each difference in
// the rows has a single cause.
TEST_F(DetailPane, FactsFollowTheRecord) {
    const QString root = QString::fromStdString(practice);
    auto plain = file("a.pdf");
    auto facts = FileDetailPane::facts(plain, root);
    EXPECT_EQ(labels(facts), (std::vector<QString>{"Dove", "Data"}));
    // The folder is given relative to the root and without the file's name: only Fatture is left
    // of the whole path.
    EXPECT_EQ(facts[0].second, QStringLiteral("Fatture"));

    auto sent = plain;
    sent.source = "Enel";
    // The sender's row goes between Dove and Data, which is why it is looked for at index 1.
    EXPECT_EQ(FileDetailPane::facts(sent, root)[1], std::pair(QStringLiteral("Da"), QStringLiteral("Enel")));
    sent.details = "bolletta luce";
    // Details do not get a row of their own: they join the sender's value after a middle dot.
    EXPECT_EQ(FileDetailPane::facts(sent, root)[1].second, QStringLiteral("Enel · bolletta luce"));

    auto proposed = file("scan.pdf");
    proposed.status = qx::FileRecord::Status::proposed;
    proposed.proposedName = "scan.pdf";
    EXPECT_EQ(labels(FileDetailPane::facts(proposed, root)), (std::vector<QString>{"Dove", "Data"}))
        << "a proposed name equal to the current one is not shown";
    proposed.proposedName = "2024-04_enel_bolletta.pdf";
    EXPECT_EQ(labels(FileDetailPane::facts(proposed, root)), (std::vector<QString>{"Dove", "Data", "Nome proposto"}));
    // The different name is still in the record, but it is only worth showing while the file waits
    // as a proposal. Once accepted, the row goes.
    proposed.status = qx::FileRecord::Status::accepted;
    EXPECT_EQ(labels(FileDetailPane::facts(proposed, root)), (std::vector<QString>{"Dove", "Data"}));

    auto renamed = file("2024-04_enel.pdf");
    renamed.originalName = "Scansione 42.pdf";
    // The former name comes last, after the usual rows.
    EXPECT_EQ(FileDetailPane::facts(renamed, root).back(),
              std::pair(QStringLiteral("Nome prima"), QStringLiteral("Scansione 42.pdf")));

    const std::string folder = practice + "/Progetti";
    // The directory is really made on disk. The record itself only says `other` for kind and
    // category, and the pane still has to call it a folder.
    std::filesystem::create_directories(folder);
    auto asFolder = qx::FileRecord::make(folder, "Progetti", qx::FileRecord::Status::indexed, qx::FileKind::other,
                                         qx::FileCategory::other);
    EXPECT_EQ(FileDetailPane::facts(asFolder, root)[1], std::pair(QStringLiteral("Tipo"), QStringLiteral("Cartella")));
    EXPECT_EQ(FileDetailPane::facts(asFolder, root).size(), 2u) << "no Data row for a folder";
}

TEST_F(DetailPane, EmptyWithoutAFileAndBothActionsReportAfterCallingTheModel) {
    auto& m = makeWithDesktop();
    FileDetailPane pane(m);
    pane.resize(320, 600);
    pane.show();
    qxtest::drainEvents();
    // Labels may exist before a file is set, so the test asks whether they are visible and not
    // whether there are any.
    for (auto* label : pane.findChildren<QLabel*>()) EXPECT_FALSE(label->isVisible()) << label->text().toStdString();
    for (auto* button : pane.findChildren<PillButton*>()) EXPECT_FALSE(button->isVisible());
    const QImage empty = qxtest::render(pane);
    // The middle of the 320 by 600 pane has to show the bare background.
    EXPECT_TRUE(qxtest::near(empty.pixel(160, 300), Palette::surfaceAlt()));

    auto record = file("a.pdf");
    // These values are long on purpose: the name does not fit on one line and the sender with its
    // details does not fit on two, which the checks on the cut text below depend on.
    record.originalName = "un nome di prima davvero molto lungo che non entra in una riga sola.pdf";
    record.source = "Azienda Energetica Municipale";
    record.details = "bolletta della luce e del gas del secondo bimestre con conguaglio e rateizzazione";
    pane.setFile(record);
    qxtest::drainEvents();
    QSignalSpy opened(&pane, &FileDetailPane::opened);
    auto buttons = pane.findChildren<PillButton*>();
    // The buttons are taken by position from here on, so the test stops if there are not exactly
    // two.
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Apri"));
    EXPECT_EQ(buttons[0]->kind(), PillButton::Kind::filled);
    EXPECT_EQ(buttons[1]->text(), QStringLiteral("Mostra nella cartella"));
    EXPECT_EQ(buttons[1]->kind(), PillButton::Kind::neutral);
    EXPECT_EQ(buttons[0]->height(), 32);
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    // The picture is a button named after the file; pressing it opens the file.
    auto* picture = pane.findChild<FileThumbnail*>();
    ASSERT_NE(picture, nullptr);
    QAccessibleInterface* announced = QAccessible::queryAccessibleInterface(picture);
    ASSERT_NE(announced, nullptr);
    EXPECT_EQ(announced->role(), QAccessible::Button);
    EXPECT_EQ(announced->text(QAccessible::Name), QStringLiteral("Anteprima di a.pdf"));
    ASSERT_NE(announced->actionInterface(), nullptr);
    // The press comes through the accessibility interface, as a screen reader would send it, and
    // must have the same effect as the double click after it.
    announced->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTest::mouseDClick(picture, Qt::LeftButton);
    // Four actions, four signals: the two buttons, the accessible press and the double click.
    // Showing the file in its folder sends `opened` as well, and the double click counts once.
    EXPECT_EQ(opened.count(), 4);
    EXPECT_EQ(desktop->calls, (std::vector<std::string>{"open " + record.path, "reveal " + record.path,
                                                        "open " + record.path, "open " + record.path}));

    // The former name keeps to one line and is struck through.
    TextLabel* former = nullptr;
    // The label is searched by its full text, since `text()` holds only the shortened form that is
    // drawn.
    for (auto* label : pane.findChildren<TextLabel*>())
        if (label->fullText() == QString::fromStdString(record.originalName)) former = label;
    ASSERT_NE(former, nullptr);
    EXPECT_TRUE(former->font().strikeOut());
    EXPECT_EQ(former->text().count(u'\n'), 0);
    EXPECT_TRUE(former->text().endsWith(u'…'));
    // The label has to end at least 22 short of the pane's width of 320, so the long name cannot
    // push it into the margin.
    EXPECT_LE(former->geometry().right(), 320 - 22);

    // A long value wraps onto a second line and is cut after it.
    TextLabel* from = nullptr;
    for (auto* label : pane.findChildren<TextLabel*>())
        if (label->fullText().startsWith(QStringLiteral("Azienda"))) from = label;
    ASSERT_NE(from, nullptr);
    // The drawn text carries its own line feeds, so one of them means two lines.
    EXPECT_EQ(from->text().count(u'\n'), 1);
    EXPECT_TRUE(from->text().endsWith(u'…'));
    // The other flags are masked out: only selection with the mouse is required.
    EXPECT_EQ(from->textInteractionFlags() & Qt::TextSelectableByMouse, Qt::TextSelectableByMouse);

    // Taking the file away has to bring back the empty state in the same pane, after it has shown
    // a file.
    pane.setFile(std::nullopt);
    qxtest::drainEvents();
    for (auto* button : pane.findChildren<PillButton*>()) EXPECT_FALSE(button->isVisible());
}

}  // namespace
}  // namespace qxapp
