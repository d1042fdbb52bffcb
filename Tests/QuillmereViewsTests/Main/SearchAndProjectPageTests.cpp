// The search page (its own model, chips, pills, sections, detail, context menu and project
// membership, catalogue hits included) and the project page (reading, opening, removing).
#include "QuillmereApp/Design/Controls/FilterPill.h"
#include "QuillmereApp/Design/Controls/PageHeader.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Main/ProjectPage.h"
#include "QuillmereApp/Main/SearchPage.h"
#include "QuillmereApp/Shared/FileDetailPane.h"
#include "QuillmereApp/Shared/Search/CategoryBar.h"
#include "QuillmereApp/QuickSearch/QuickSearchModel.h"
#include "QuillmereApp/Shared/Search/ResultList.h"

#include "Support/SeededLibrary.h"
#include "Support/ViewSnapshots.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

using namespace qxapp;
using namespace qxtest;

namespace {

// A separator would show up here as an empty text, so comparing the whole list also proves that
// the menu has none.
QStringList titles(QMenu* menu) {
    QStringList out;
    for (QAction* action : menu->actions()) out << action->text();
    return out;
}

// The full texts of a page's header (its title and subtitle).
QStringList headerTexts(QWidget* page) {
    QStringList out;
    // The page must hold a PageHeader: findChild gives null without one, and the result is used at
    // once.
    for (TextLabel* label : page->findChild<PageHeader*>()->findChildren<TextLabel*>()) out << label->fullText();
    return out;
}

// Looks at the menu's own entries, not inside submenus, and gives null when no text matches
// exactly.
QAction* action(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
        if (a->text() == text) return a;
    }
    return nullptr;
}

// Starts each test from a seeded library. The order in SetUp matters: make() builds the model that
// seedLibrary() then fills.
class PagesTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        make();
        seeded = seedLibrary(*model, home());
    }

    // Finds the new project's id by its name, so a test should use a name once: with two alike,
    // the first in the list is returned. ASSERT macros can't be used in a function that returns a
    // value, so a missing project is recorded as a failure and 0 comes back.
    int64_t addProject(const std::string& name) {
        model->addProject(name);
        for (const auto& p : model->projects()) {
            if (p.name == name) return *p.id;
        }
        ADD_FAILURE() << "project not stored";
        return 0;
    }
    // Types the text as a user would, moves the fake clock past the debounce so that the search
    // needn't wait in real time, then waits for it to end and lets the page catch up. The keys add
    // to what the field already holds, so it should be empty on entry.
    void search(SearchPage& page, const QString& text) {
        QTest::keyClicks(page.field(), text);
        fakes.clock->advance(QuickSearchModel::debounce);
        EXPECT_TRUE(spinUntil([&] { return !page.model().isSearching(); }));
        drainEvents();
    }

    // The records put in the library; their ids and paths serve as the expected values in the
    // tests.
    SeededLibrary seeded;
};

TEST_F(PagesTest, SearchPageShowsThePromptThenResultsChipsAndTheSelectedFile) {
    SearchPage page(*model);
    page.resize(1000, 700);
    page.show();
    EXPECT_TRUE(page.showsPrompt());
    page.model().setQuery(QStringLiteral("  "));
    EXPECT_FALSE(page.showsPrompt()) << "blanks show the empty list, not the prompt";
    EXPECT_EQ(page.results()->rows().size(), 0);
    EXPECT_FALSE(page.detail()->file());

    // Takes the two blanks out again, so the words typed next start from an empty query.
    page.model().setQuery(QString());
    search(page, QStringLiteral("foto siena"));
    ASSERT_FALSE(page.model().hits().empty());
    EXPECT_EQ(page.model().filters().size(), 2u);
    ASSERT_TRUE(page.detail()->file());
    EXPECT_EQ(page.detail()->file()->path, page.model().visibleHits().front().file.path);
    for (int i = 0; i < page.results()->rows().size(); ++i)
        EXPECT_FALSE(page.results()->rows().row(i).shortcutNumber) << "no numbers on the page";

    // Jumping to a collapsed section opens it, selects its first hit and shows it.
    page.model().toggleSection(QuickSearchModel::photos);
    page.jumpToSection(QuickSearchModel::photos);
    EXPECT_FALSE(page.model().collapsed().count(QuickSearchModel::photos));
    EXPECT_EQ(page.detail()->file()->path, seeded.duomo.path);

    // Return in the list opens the selection; the page remembers nothing.
    page.results()->setFocus();
    QTest::keyClick(page.results(), Qt::Key_Return);
    // Comparing the whole list proves that the file was opened once and that nothing else was.
    EXPECT_EQ(fakes.desktop->opened, std::vector<std::string>{seeded.duomo.path});
    EXPECT_TRUE(page.model().recentQueries().isEmpty());
    saveSnapshots(&page, "search-page");
}

// The chips and the pills act on the page's own model when clicked: a category chip jumps to
// its section, a filter pill takes its filter out and a second click puts it back.
TEST_F(PagesTest, ChipsJumpToTheirSectionAndPillsToggleTheirFilter) {
    SearchPage page(*model);
    page.resize(1000, 700);
    page.show();
    search(page, QStringLiteral("foto siena"));
    // The section has to be closed before the click, or finding it open afterwards would prove
    // nothing.
    page.model().toggleSection(QuickSearchModel::photos);
    CategoryChip* photos = nullptr;
    for (CategoryChip* chip : page.categoryBar()->chips()) {
        // Chips are matched by title, and the same constant names the section in the model, which
        // ties the chip to the section it should open.
        if (chip->title() == QuickSearchModel::photos) photos = chip;
    }
    ASSERT_TRUE(photos);
    QTest::mouseClick(photos, Qt::LeftButton);
    drainEvents();
    EXPECT_FALSE(page.model().collapsed().count(QuickSearchModel::photos));
    ASSERT_TRUE(page.detail()->file());
    EXPECT_EQ(page.detail()->file()->path, seeded.duomo.path);

    ASSERT_FALSE(page.model().filters().empty());
    // A copy, because the click changes the filters and a reference into the list might not
    // outlive that.
    const std::string label = page.model().filters().front().label;
    // Searches again on every call, since a click may rebuild the pills. value(0) gives null when
    // there are none, so the assertions can report it instead of reading past the end.
    auto firstPill = [&] { return page.findChildren<FilterPill*>().value(0); };
    ASSERT_TRUE(firstPill());
    EXPECT_EQ(firstPill()->focusPolicy(), Qt::TabFocus) << "on the page the pills are reached with Tab";
    QTest::mouseClick(firstPill(), Qt::LeftButton);
    drainEvents();
    EXPECT_TRUE(page.model().removed().count(label));
    ASSERT_TRUE(firstPill());
    QTest::mouseClick(firstPill(), Qt::LeftButton);
    drainEvents();
    EXPECT_FALSE(page.model().removed().count(label));
}

// Builds the menu before and after a project exists. The first comparison covers the whole menu,
// so it also shows that the project entry is absent, not just disabled.
TEST_F(PagesTest, ContextMenuOffersProjectsOnlyWhenThereAreSome) {
    SearchPage page(*model);
    search(page, QStringLiteral("contratto"));
    const std::set<int64_t> ids{*seeded.contract.id};
    // The menu is made without a parent, so no other widget will delete it and the test has to own
    // it.
    std::unique_ptr<QMenu> menu(page.contextMenu(ids, nullptr));
    EXPECT_EQ(titles(menu.get()), (QStringList{QStringLiteral("Apri"), QStringLiteral("Mostra nella cartella"),
                                               QStringLiteral("Copia il file")}));
    action(menu.get(), QStringLiteral("Copia il file"))->trigger();
    EXPECT_EQ(fakes.desktop->copied, std::vector<std::string>{seeded.contract.path});
    // An id that matches no hit gives a menu without entries, not a null pointer.
    std::unique_ptr<QMenu> none(page.contextMenu({12345}, nullptr));
    EXPECT_TRUE(none->actions().isEmpty());

    const int64_t casa = addProject("Casa");
    // The menu is asked for again because the earlier one was built when there were no projects.
    std::unique_ptr<QMenu> withProjects(page.contextMenu(ids, nullptr));
    QAction* add = action(withProjects.get(), QStringLiteral("Aggiungi al progetto"));
    ASSERT_TRUE(add && add->menu());
    ASSERT_EQ(add->menu()->actions().size(), 1);
    // Casa is the one project, so the submenu's single entry must stand for it.
    add->menu()->actions().front()->trigger();
    auto members = model->files(casa);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members.front().path, seeded.contract.path);
}

// A file known to the catalogue but not to the library has no row that a project could refer to.
// Joining must therefore store it first, which shows as a negative id on the hit and a positive
// one on the member.
TEST_F(PagesTest, ACatalogueHitIsStoredBeforeJoiningAProject) {
    const std::string loose = inHome("Documenti/preventivo-cucina.pdf");
    // The file is really written to disk as well as listed in the fake catalogue, because a file
    // that isn't there can't be stored, as the end of the test shows.
    writeOldFile(loose, "preventivo");
    fakes.catalog->items = {CatalogItem{loose, false, false, 1, false, false}};
    const int64_t casa = addProject("Casa");
    SearchPage page(*model);
    search(page, QStringLiteral("preventivo"));
    std::optional<qx::SearchHit> hit;
    for (const auto& h : page.model().hits()) {
        // Copies the hit, so it stays usable whatever later happens to the model's list.
        if (h.file.path == loose) hit = h;
    }
    ASSERT_TRUE(hit);
    EXPECT_LT(hit->id(), 0) << "the library does not hold it";
    std::unique_ptr<QMenu> menu(page.contextMenu({hit->id()}, nullptr));
    action(menu.get(), QStringLiteral("Aggiungi al progetto"))->menu()->actions().front()->trigger();
    auto members = model->files(casa);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members.front().path, loose);
    // A missing id counts as 0 and fails the check just as a negative one would.
    EXPECT_GT(members.front().id.value_or(0), 0);
    EXPECT_FALSE(model->lastError());

    // A hit whose file has gone cannot be stored: the user is told, nothing joins.
    fs::remove(loose);
    qx::FileRecord gone = hit->file;
    // The other fields still come from a real hit, so the path, which this test never writes, is
    // what makes storing fail.
    gone.path = inHome("Documenti/sparito.pdf");
    model->addToProject(gone, casa);
    EXPECT_TRUE(model->lastError());
    EXPECT_EQ(model->files(casa).size(), 1u);
}

// Follows a project from empty to two files and back to one, using the page's own menu and list
// for removing and opening.
TEST_F(PagesTest, ProjectPageListsReadsAgainAndRemoves) {
    const int64_t casa = addProject("Casa");
    ProjectPage empty(*model, casa);
    EXPECT_TRUE(empty.showsEmptyState());
    EXPECT_TRUE(empty.findChild<PageHeader*>());

    model->addToProject(seeded.contract, casa);
    model->addToProject(seeded.duomo, casa);
    ProjectPage page(*model, casa);
    page.resize(800, 500);
    page.show();
    ASSERT_EQ(page.rows().size(), 2);
    EXPECT_FALSE(page.showsEmptyState());
    EXPECT_FALSE(page.rows().row(0).isHeader) << "a project's list has no sections";
    saveSnapshots(&page, "project-page");

    // The menu of a row that is not selected acts on that row.
    const int64_t duomo = *seeded.duomo.id;
    std::unique_ptr<QMenu> menu(page.contextMenu({duomo}, nullptr));
    EXPECT_EQ(titles(menu.get()), (QStringList{QStringLiteral("Apri"), QStringLiteral("Mostra nella cartella"),
                                               QStringLiteral("Togli dal progetto")}));
    action(menu.get(), QStringLiteral("Togli dal progetto"))->trigger();
    // No events are drained after the trigger, so the page has to drop the row within the removal
    // itself.
    ASSERT_EQ(page.rows().size(), 1);
    EXPECT_EQ(page.rows().row(0).hit.file.path, seeded.contract.path);
    EXPECT_EQ(page.files().size(), 1u);

    // A record without a library id changes nothing.
    qx::FileRecord unstored = seeded.contract;
    unstored.id.reset();
    page.removeFromProject(unstored);
    EXPECT_EQ(page.rows().size(), 1);

    // A scroll area gets its mouse events through the viewport, so the click is sent there, at the
    // centre of the row found by its file id.
    QTest::mouseClick(page.list()->viewport(), Qt::LeftButton, {}, page.list()->rowRect(*seeded.contract.id).center());
    EXPECT_EQ(page.selection(), seeded.contract.id);
    QTest::keyClick(page.list(), Qt::Key_Return);
    EXPECT_EQ(fakes.desktop->opened, std::vector<std::string>{seeded.contract.path});
}

// With three files, four presses of Down go from no selection to index 0, 1, 2 and then 2 again;
// Up leads back to 1, the file that Return opens.
TEST_F(PagesTest, ProjectPageArrowsMoveTheSelectionClampedAndReturnOpensIt) {
    const int64_t casa = addProject("Casa");
    for (const auto* record : {&seeded.contract, &seeded.duomo, &seeded.campo}) model->addToProject(*record, casa);
    ProjectPage page(*model, casa);
    page.resize(800, 500);
    page.show();
    // The page is given the focus, but the keys go to whichever widget ends up with it, so the
    // test holds even if the page hands the focus on to a child.
    page.setFocus();
    drainEvents();
    ASSERT_EQ(page.rows().size(), 3);
    const auto ids = page.rows().hitIDs();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(page.selection(), ids[0]) << "the first arrow selects the first file";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(page.selection(), ids[2]) << "clamped at the last";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(page.selection(), ids[1]);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(fakes.desktop->opened.size(), 1u);
    // The list has no header rows, so row 1 and ids[1] are the same file.
    EXPECT_EQ(fakes.desktop->opened.front(), page.rows().row(1).hit.file.path);
}

TEST_F(PagesTest, ProjectPageTitleAndCountFollowTheLibrary) {
    const int64_t casa = addProject("Casa al mare");
    model->addToProject(seeded.contract, casa);
    ProjectPage page(*model, casa);
    const QStringList shown = headerTexts(&page);
    EXPECT_TRUE(shown.contains(QStringLiteral("Casa al mare")));
    EXPECT_TRUE(shown.contains(QStringLiteral("1 file · aggiungili dalla ricerca con il tasto destro")));

    // No project has this id. The page must still build, with a general title, a count of 0 and
    // the empty state.
    ProjectPage unknown(*model, 999);
    const QStringList unknownTexts = headerTexts(&unknown);
    EXPECT_TRUE(unknownTexts.contains(QStringLiteral("Progetto")));
    EXPECT_TRUE(unknownTexts.contains(QStringLiteral("0 file · aggiungili dalla ricerca con il tasto destro")));
    EXPECT_TRUE(unknown.showsEmptyState());
}

}  // namespace
