/*
 * Checks the sidebar against a model that the tests change underneath it: which rows it lists,
 * their badges and colours, the field for a new project and the footer. Every test calls make()
 * first and then builds a Sidebar on that model. Most checks read the rows as data, not as pixels,
 * while the tests of the new project field send real key events. Where a result arrives through
 * the event loop, they spin until it is there instead of checking at once.
 */
#include "QuillmereViewsTests/App/ShellTestSupport.h"

#include <QTextDocument>

#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Main/Sidebar.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace qxtest {

using namespace qxapp;
namespace {

// Both helpers read the sidebar's rows as data, in the order shown, so tests can compare titles
// and badges without looking for widgets.
class SidebarTest : public ShellTest {
protected:
    QStringList titles(const Sidebar& sidebar) {
        QStringList out;
        for (const auto& row : sidebar.rows()) out << row.title;
        return out;
    }
    // Returns a copy of the first row with this title, or nothing. Projects may share a name, so
    // tests with such projects go through the sections instead.
    std::optional<Sidebar::Row> row(const Sidebar& sidebar, const QString& title) {
        for (const auto& r : sidebar.rows()) {
            if (r.title == title) return r;
        }
        return std::nullopt;
    }
};

TEST_F(SidebarTest, PagesFollowOrganisingAndTheirCounts) {
    make();
    // Four folders are set before the sidebar is built, and \"Dove cerco\" must show 4 from the
    // start.
    model->settings().setSearchFolderPaths({"/a", "/b", "/c", "/d"});
    Sidebar sidebar(*model);
    EXPECT_EQ(titles(sidebar), QStringList({"Cerca", "Cronologia", "Regole", "Dove cerco", "Progetti"}));
    EXPECT_EQ(row(sidebar, "Regole")->badge, 0);
    EXPECT_EQ(row(sidebar, "Dove cerco")->badge, 4);
    EXPECT_EQ(sidebar.section(), Section{Section::Kind::search});

    propose(inbox, "IMG_1.jpg", practice + "/Foto", "foto.jpg");
    propose(inbox, "IMG_2.jpg", practice + "/Foto", "foto-2.jpg");
    model->settings().setOrganizeEnabled(true);
    // The two proposals and the switch are in place before the refresh, after which the same
    // sidebar gains \"Arrivi\" with a badge of 2.
    model->refresh();
    EXPECT_EQ(titles(sidebar), QStringList({"Cerca", "Arrivi", "Cronologia", "Regole", "Dove cerco", "Progetti"}));
    EXPECT_EQ(row(sidebar, "Arrivi")->badge, 2);
    EXPECT_EQ(row(sidebar, "Arrivi")->section, Section{Section::Kind::arrivals});
}

// The colour number wraps round six colours: 7 gives index 1, 0 gives 0 and -1 gives 5. In C++ -1
// % 6 is -1, so a bare remainder would point before the start of the palette.
TEST_F(SidebarTest, ProjectsShowTheirColourModuloSixAndKeepTheirOwnIds) {
    make();
    storeProject("Casa", 7);
    storeProject("Casa", 0);
    storeProject("Zeta", -1);  // never made by the app; still one of the six colours
    Sidebar sidebar(*model);
    std::vector<Sidebar::Row> projects;
    for (const auto& r : sidebar.rows()) {
        if (r.section && r.section->kind == Section::Kind::project) projects.push_back(r);
    }
    ASSERT_EQ(projects.size(), 3u);
    const auto& colours = Palette::projectColors();
    EXPECT_EQ(projects[0].title, "Casa");
    EXPECT_EQ(projects[1].title, "Casa");
    EXPECT_NE(projects[0].section, projects[1].section);
    // A set, because the two projects share a name and the test doesn't fix which of them comes
    // first.
    std::set<QRgb> casa{projects[0].dot.rgb(), projects[1].dot.rgb()};
    EXPECT_EQ(casa, (std::set<QRgb>{colours[1].current().rgb(), colours[0].current().rgb()}));
    EXPECT_EQ(projects[2].dot.rgb(), colours[5].current().rgb());

    QSignalSpy changed(&sidebar, &Sidebar::sectionChanged);
    sidebar.setSection(projects[1].section);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(sidebar.section(), projects[1].section);
}

TEST_F(SidebarTest, ProjectNamesAreShownAsTheyAreNeverAsMarkupOrReordered) {
    make();
    // U+202E makes the text after it run from right to left, so the name would look as if it ended
    // in \"exe.pdf\". The row must show a visible replacement character in its place and keep the
    // tags as plain text.
    const QString name = QStringLiteral("<img width=900 src=x><b>Casa</b> fattura\u202Efdp.exe");
    storeProject(name.toStdString(), 0);
    Sidebar sidebar(*model);
    std::optional<Sidebar::Row> project;
    for (const auto& r : sidebar.rows()) {
        if (r.section && r.section->kind == Section::Kind::project) project = r;
    }
    ASSERT_TRUE(project);
    const QString shown = QStringLiteral("<img width=900 src=x><b>Casa</b> fattura\uFFFDfdp.exe");
    EXPECT_EQ(project->title, shown);
    // What the tooltip displays is the name's own characters, not an image or bold text.
    QTextDocument tip;
    // Reading the tooltip as HTML, as a rich text tooltip would be, gives the name back only if
    // its angle brackets were escaped.
    tip.setHtml(project->toolTip);
    EXPECT_EQ(tip.toPlainText(), shown);
}

TEST_F(SidebarTest, NewProjectIsTrimmedAndAnEmptyNameOnlyClosesTheField) {
    make();
    Sidebar sidebar(*model);
    sidebar.show();
    ASSERT_NE(sidebar.addProjectButton(), nullptr);
    EXPECT_EQ(sidebar.addProjectButton()->accessibleName(), "Nuovo progetto");

    sidebar.addProjectButton()->click();
    ASSERT_TRUE(sidebar.isAddingProject());
    ASSERT_NE(sidebar.newProjectField(), nullptr);
    EXPECT_EQ(sidebar.newProjectField()->placeholderText(), "Nome del progetto");
    // Spaces, a tab and a no-break space all count as blank, so Return closes the field and stores
    // nothing.
    QTest::keyClicks(sidebar.newProjectField(), QString::fromUtf8("  \t\u00a0"));
    QTest::keyClick(sidebar.newProjectField(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return !sidebar.isAddingProject(); }));
    EXPECT_TRUE(model->projects().empty());

    sidebar.beginNewProject();
    QTest::keyClicks(sidebar.newProjectField(), "  Viaggio a Siena  ");
    QTest::keyClick(sidebar.newProjectField(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return model->projects().size() == 1; }));
    EXPECT_EQ(model->projects()[0].name, "Viaggio a Siena");
    EXPECT_FALSE(sidebar.isAddingProject());
    EXPECT_TRUE(row(sidebar, "Viaggio a Siena").has_value());

    sidebar.beginNewProject();
    QTest::keyClicks(sidebar.newProjectField(), "Bozza");
    QTest::keyClick(sidebar.newProjectField(), Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return !sidebar.isAddingProject(); }));
    EXPECT_EQ(model->projects().size(), 1u);
    sidebar.beginNewProject();
    // The draft dropped with Escape must not come back when the field is opened again.
    EXPECT_TRUE(sidebar.newProjectField()->text().isEmpty());
}

TEST_F(SidebarTest, TheNewProjectFieldTakesTheKeysAndPlusIsReachedWithTab) {
    make();
    QWidget window;
    // The window is the parent and so deletes the sidebar; the test must not do it.
    auto* sidebar = new Sidebar(*model, &window);
    window.resize(260, 600);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // «+» is in the Tab chain after the pages, and shows that it has the focus.
    QToolButton* plus = sidebar->addProjectButton();
    // Focus policies are bit flags, so this also accepts one that allows clicks as well as Tab.
    EXPECT_NE(plus->focusPolicy() & Qt::TabFocus, 0);
    plus->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(plus->hasFocus());
    QTest::keyClick(plus, Qt::Key_Space);
    ASSERT_TRUE(sidebar->isAddingProject());
    // The first keys go into the field, not to the window.
    ASSERT_TRUE(spinUntil([&] { return sidebar->newProjectField() && sidebar->newProjectField()->hasFocus(); }));
    // Typing into the focused widget, not straight into the field, is what proves that the field
    // really took the keys.
    QTest::keyClicks(QApplication::focusWidget(), "Tesi");
    EXPECT_EQ(sidebar->newProjectField()->text(), "Tesi");
}

TEST_F(SidebarTest, FooterCountsFilesAndShowsIndexingProgress) {
    set(AppSettings::onboardingDoneKey, true);
    make();
    model->start();
    Sidebar sidebar(*model);
    EXPECT_EQ(sidebar.footerText(), QString::fromUtf8("Tutto su questo computer · 0 file"));
    EXPECT_TRUE(sidebar.indexingTitle().isEmpty());
    EXPECT_EQ(Sidebar::filesLine(12345), QString::fromUtf8("Tutto su questo computer · 12.345 file"));

    // The progress reported next stands for a run, so the test first makes sure that starting the
    // model asked for one.
    ASSERT_GE(model->indexingControl().lightIndexer().runsAsked(), 1u) << "search indexing started";
    // Even a report made of zeros counts as indexing under way: the title appears and the counts
    // read \"0 di 0\". It reaches the model through the event loop, hence the wait.
    model->indexingControl().lightReported(IndexingProgress{0, 0, 0});
    ASSERT_TRUE(spinUntil([&] { return model->indexing().has_value(); }));
    EXPECT_EQ(sidebar.indexingTitle(), "Prima lettura");
    EXPECT_EQ(sidebar.indexingCounts(), "0 di 0");
}

}  // namespace
}  // namespace qxtest
