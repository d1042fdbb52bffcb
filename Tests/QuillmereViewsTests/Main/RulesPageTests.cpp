// The rules page over the real library: rules added from the phrase editor, refused
// templates, switched off and on, deleted.
#include "QuillmereViewsTests/PagesFixture.h"

#include "QuillmereApp/Design/Controls/PillButton.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Main/RuleRow.h"
#include "QuillmereApp/Main/RuleTemplate.h"
#include "QuillmereApp/Main/RulesPage.h"

#include "Support/ViewSnapshots.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>

using namespace qxapp;
using namespace qxapp::pagestest;

namespace {

// Adds a direct reading of the library to the page fixture, so that what was saved can be compared
// with what the page and the model show.
class RulesPageTest : public PagesTest {
protected:
    // A read that fails gives an empty list, so a test that expects rules stops at its size check.
    std::vector<qx::RuleRecord> stored() {
        auto rules = model->library().rules();
        return rules ? *rules : std::vector<qx::RuleRecord>{};
    }
};

// Takes two rules from creation to deletion and checks the library beside the page's rows, because
// a row could change on screen without the change being saved.
TEST_F(RulesPageTest, AddSwitchAndDelete) {
    auto& m = started();
    RulesPage page(m);
    EXPECT_TRUE(page.showsNoRulesNote());
    EXPECT_EQ(page.categoryPicker()->currentText(), "Fatture e ricevute");
    EXPECT_EQ(page.templateField()->text(), "Documenti/Fatture/{anno}");
    EXPECT_EQ(page.caption()->fullText(), "Puoi usare {anno}, {mese}, {luogo}, {fonte}. Le cartelle sono dentro " +
                                              AppSettings::practiceFolder() + ".");
    page.resize(900, 620);
    saveSnapshots(&page, "rules-page");

    // Saves the category and template the page starts with; the second rule then gets its own
    // values, so the two can be told apart.
    page.addButton()->click();
    page.categoryPicker()->setCurrentIndex(2);
    page.templateField()->setText("Foto/{anno}/{luogo}");
    page.addButton()->click();
    auto rules = stored();
    ASSERT_EQ(rules.size(), 2u);
    ASSERT_EQ(page.rows().size(), 2u);
    EXPECT_FALSE(page.showsNoRulesNote());
    for (const auto& rule : rules) {
        EXPECT_EQ(rule.kind, qx::RuleRecord::Kind::destination);
        EXPECT_TRUE(rule.enabled);
        EXPECT_FALSE(rule.docType);
        EXPECT_FALSE(rule.olderThanDays);
    }
    // Searches the whole list, so the test doesn't depend on the order in which the library
    // returns the rules.
    const bool photosThere = std::any_of(rules.begin(), rules.end(), [](const qx::RuleRecord& r) {
        return r.category == qx::FileCategory::photos && r.folderTemplate == "Foto/{anno}/{luogo}";
    });
    EXPECT_TRUE(photosThere);

    RuleRow* first = page.rows()[0];
    // The id is copied before the click and the row is found again through it afterwards, so
    // nothing relies on the old row pointer once the rules have changed.
    const auto id = first->rule().id;
    first->enabledSwitch()->click();
    rules = stored();
    auto switched = std::find_if(rules.begin(), rules.end(), [&](const auto& r) { return r.id == id; });
    ASSERT_NE(switched, rules.end());
    EXPECT_FALSE(switched->enabled);
    ASSERT_EQ(page.rows().size(), 2u);
    // The size check above guarantees two rows, so if the first isn't the one switched, the second
    // must be.
    RuleRow* offRow = page.rows()[0]->rule().id == id ? page.rows()[0] : page.rows()[1];
    EXPECT_NE(offRow->graphicsEffect(), nullptr) << "drawn at half opacity";
    // A rule that is off stays in the model's list; deleting is what takes it out.
    EXPECT_EQ(m.rules().size(), 2u);

    offRow->deleteButton()->click();
    rules = stored();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_NE(rules[0].id, id);
    EXPECT_EQ(page.rows().size(), 1u);
}

// A template must name a folder inside the destination root.
TEST_F(RulesPageTest, UnusableTemplatesAreRefusedAndNeverStored) {
    auto& m = started();
    RulesPage page(m);
    // Covers blank text, an absolute path, a home path and climbs with \"..\". \"Documenti/../..\"
    // goes one folder down and two up, so it ends above the root, and the last case hides its
    // climb between blanks.
    for (const char* bad : {"", "   ", "/etc/Fatture", "~/Fatture", "..", "Documenti/../..", "Fatture/ .. /x"}) {
        page.templateField()->setText(QString::fromUtf8(bad));
        EXPECT_FALSE(page.addRule()) << bad;
        EXPECT_TRUE(page.message()) << bad;
    }
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(RuleTemplate::problem(QStringLiteral("Documenti/Fatture/{anno}")), std::nullopt);
    EXPECT_EQ(RuleTemplate::problem(QStringLiteral("Documenti/..fatture")), std::nullopt) << "a name, not a climb";

    page.templateField()->setText("Documenti/Fatture/{anno}");
    EXPECT_TRUE(page.addRule());
    EXPECT_EQ(page.message(), std::nullopt) << "the sentence goes with the next good save";

    // Stored rules whose template would be refused today (from an older version) are still
    // switched off and on, and deleted: only writing a template is judged.
    for (const char* kept : {"", "../fuori"}) {
        // A copy, because deleteRule changes the model's rules while the loop is still walking
        // through them.
        const std::vector<qx::RuleRecord> before = m.rules();
        for (const auto& r : before) {
            if (r.folderTemplate != "Documenti/Fatture/{anno}") m.deleteRule(r);
        }
        qx::RuleRecord old;
        old.category = qx::FileCategory::documents;
        old.folderTemplate = kept;
        old.enabled = true;
        // Saving straight to the library goes round the page's check of the template, which would
        // refuse both values. The refresh then brings the rule to the model and to the page's
        // rows.
        ASSERT_TRUE(m.library().save(old));
        m.refresh();
        ASSERT_EQ(page.rows().size(), 2u) << kept;
        // Looks the row up on every call, since a click may replace the rows. The good rule saved
        // above is the other of the two, so comparing the template is enough.
        auto oldRow = [&] { return page.rows()[0]->rule().folderTemplate == kept ? page.rows()[0] : page.rows()[1]; };
        oldRow()->enabledSwitch()->click();
        EXPECT_EQ(page.message(), std::nullopt) << kept;
        EXPECT_FALSE(oldRow()->enabledSwitch()->isChecked()) << kept;
        EXPECT_FALSE(oldRow()->rule().enabled) << "stored off: " << kept;
        oldRow()->enabledSwitch()->click();
        EXPECT_TRUE(oldRow()->rule().enabled) << "stored on again: " << kept;
        oldRow()->deleteButton()->click();
        EXPECT_EQ(page.rows().size(), 1u) << "deleted: " << kept;
    }
}

// Needs no page or library, as the name depends on the category alone. A rule without a category
// and one for other files read the same.
TEST(RuleRow, CategoryNames) {
    EXPECT_EQ(RuleRow::categoryName(qx::FileCategory::invoices), "fatture e ricevute");
    EXPECT_EQ(RuleRow::categoryName(qx::FileCategory::screenshots), "screenshot");
    EXPECT_EQ(RuleRow::categoryName(std::nullopt), "altri file");
    EXPECT_EQ(RuleRow::categoryName(qx::FileCategory::other), "altri file");
}

}  // namespace
