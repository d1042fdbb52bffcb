// The history page over the real journal and mover: grouping by day, day titles, the undo of
// one row and of a whole day (after the confirmation).
#include "QuillmereViewsTests/PagesFixture.h"

#include "QuillmereApp/Design/Controls/PillButton.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Main/HistoryListModel.h"
#include "QuillmereApp/Main/HistoryPage.h"
#include "QuillmereApp/Main/HistoryRowDelegate.h"
#include "QuillmereApp/Main/HistoryUndoButtons.h"
#include "QuillmereApp/Shared/UndoLastAction.h"

#include "Support/ViewSnapshots.h"

#include <QAction>
#include <QListView>
#include <QMenu>
#include <QTest>

using namespace qxapp;
using namespace qxapp::pagestest;
using namespace std::chrono_literals;

namespace {

using Status = qx::JournalEntry::Status;

// Exercises the history page over a model that really moves files: accepted proposals enter the
// journal, the page lists them by day, and an undo is judged by where the files are afterwards.
// List rows include the day headers, so row 0 is a header and the newest entry is row 1. Buttons
// are looked up at the place the delegate reserves for them and pressed through real mouse and key
// events. Each test starts the model before opening the page, and drains pending events before it
// looks at the result.
class HistoryPageTest : public PagesTest {
protected:
    // The page needs a size, and its pending events handled, before rows have a position on
    // screen; buttonOf() relies on that.
    std::unique_ptr<HistoryPage> open() {
        auto page = std::make_unique<HistoryPage>(*model, dialogs);
        page->resize(900, 700);
        page->show();
        drainEvents();
        return page;
    }
    // The real button over list row `row`, where the delegate places it.
    PillButton* buttonOf(HistoryPage& page, int row) {
        QListView* list = page.list();
        const QRect rect = list->visualRect(page.listModel()->index(row));
        const QRect button = HistoryRowDelegate::buttonRect(rect, page.listModel()->row(row).entry);
        // An undone entry has an empty rectangle, so null here means the row offers no button.
        if (button.isEmpty()) return nullptr;
        // visualRect() and childAt() both work in viewport coordinates, so the centre needs no
        // conversion. The cast gives null if some other widget lies there.
        return qobject_cast<PillButton*>(list->viewport()->childAt(button.center()));
    }
    // Clicks the button of list row `row`.
    void clickRow(HistoryPage& page, int row) {
        PillButton* button = buttonOf(page, row);
        // This stops the helper before a null button is clicked, but the calling test continues.
        ASSERT_TRUE(button && button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
    }
};

// A fixed moment replaces the clock, so the weekday names and the today and yesterday labels come
// out the same on any date.
TEST_F(HistoryPageTest, EntriesAreGroupedByDayNewestFirstWithoutHiddenStates) {
    started();
    const auto calendar = qx::Calendar::current();                    // the zone Fmt writes dates in
    const qx::Instant now = calendar.instant(2025, 3, 14, 18, 0, 0);  // a Friday
    std::vector<qx::JournalEntry> history;
    // Builds an entry whose two paths share one name. The name later identifies the entry, as the
    // random id can't be predicted.
    auto add = [&](const char* name, qx::Instant date, Status status, std::string reason = "Proposta accettata") {
        qx::JournalEntry e;
        e.id = qx::Uuid::random();
        e.date = date;
        e.fromPath = std::string("/in/") + name;
        e.toPath = std::string("/out/") + name;
        e.status = status;
        e.reason = std::move(reason);
        history.push_back(e);
    };
    // As the model keeps them: newest first.
    add("oggi-b", now - 1h, Status::done);
    add("oggi-a", now - 1h, Status::undone);
    // Planned and failed entries must not be listed: nothing was moved that the user could take
    // back.
    add("pianificato", now - 2h, Status::planned);
    add("fallito", now - 3h, Status::failed);
    // Twenty hours before 18:00 on the 14th is 22:00 on the 13th. Grouping goes by calendar day,
    // so this is yesterday although less than 24 hours have passed.
    add("ieri", now - 20h, Status::done);
    // This entry is done like the one before it and is left out for its reason alone, since it
    // records an undo. Of the seven entries, four remain.
    add("annullamento", now - 21h, Status::done, "Annullamento");
    add("martedi", now - 72h, Status::done);

    auto groups = HistoryListModel::groups(history, calendar);
    // Fatal, because the label checks below index all three groups.
    ASSERT_EQ(groups.size(), 3u);
    std::vector<std::string> names;
    // Flattening the groups checks the order of days and the order within a day in one comparison;
    // substr(4) removes the leading "/in/".
    for (const auto& g : groups)
        for (const auto& e : g.entries) names.push_back(e.fromPath.substr(4));
    EXPECT_EQ(names, (std::vector<std::string>{"oggi-b", "oggi-a", "ieri", "martedi"}))
        << "equal dates keep the history's order";

    EXPECT_EQ(HistoryPage::label(groups[0].day, now, calendar), "Oggi · venerdì 14 marzo");
    EXPECT_EQ(HistoryPage::label(groups[1].day, now, calendar), "Ieri · giovedì 13 marzo");
    // Only today and yesterday get a relative word. An older day starts with its capitalised
    // weekday, and its short form gives the date with the year instead.
    EXPECT_EQ(HistoryPage::label(groups[2].day, now, calendar), "Martedì 11 marzo");
    EXPECT_EQ(HistoryPage::shortLabel(groups[0].day, now, calendar), "Oggi");
    EXPECT_EQ(HistoryPage::shortLabel(groups[1].day, now, calendar), "Ieri");
    EXPECT_EQ(HistoryPage::shortLabel(groups[2].day, now, calendar), "11 mar 2025");
}

// With no entries the day button still names today, while its menu has no days to offer and the
// day undo is disabled.
TEST_F(HistoryPageTest, AnEmptyHistoryShowsTheEmptyStateAndNothingToUndo) {
    started();
    auto page = open();
    EXPECT_TRUE(page->showsEmptyState());
    EXPECT_EQ(page->dayButton()->text(), "Oggi");
    EXPECT_TRUE(page->dayMenu()->actions().isEmpty());
    EXPECT_FALSE(page->undoDayButton()->isEnabled());
}

TEST_F(HistoryPageTest, ARowUndoesItsMoveAndThenReadsAnnullato) {
    auto& m = started();
    auto a = propose(inbox, "a.pdf", documents(), "uno");
    auto b = propose(inbox, "b.pdf", documents(), "due");
    m.refresh();
    // accept() answers nullopt when the move succeeded. The order matters: b is accepted after a,
    // which makes it the newest entry and puts it on row 1.
    ASSERT_EQ(m.accept(a, std::nullopt, qx::Uuid::random(), false), std::nullopt);
    ASSERT_EQ(m.accept(b, std::nullopt, qx::Uuid::random(), false), std::nullopt);
    // An entry of three days ago, already settled, for the day menu.
    journalEntry("/x/vecchio.pdf", documents() + "/vecchio.pdf", std::chrono::system_clock::now() - 72h);
    m.refresh();

    auto page = open();
    ASSERT_FALSE(page->showsEmptyState());
    auto* rows = page->listModel();
    // From the top: today's header, b, a, the older day's header, and the old entry.
    ASSERT_EQ(rows->rowCount(), 5);  // two days, three entries
    EXPECT_TRUE(rows->row(0).isHeader);
    EXPECT_EQ(rows->row(1).outcome, "due.pdf") << "newest first";
    EXPECT_EQ(rows->row(1).oldName, "b.pdf");
    EXPECT_EQ(rows->row(1).place, "Documenti");
    EXPECT_EQ(page->dayMenu()->actions().size(), 2);
    EXPECT_TRUE(page->undoDayButton()->isEnabled());

    // The row's button is a real one: reached with Tab, named with the old name, pressed by
    // the space bar with its pressed state shown while the key is down.
    PillButton* undo = buttonOf(*page, 1);
    ASSERT_TRUE(undo);
    EXPECT_EQ(undo->text(), "Annulla");
    EXPECT_EQ(undo->accessibleName(), "Annulla b.pdf");
    EXPECT_TRUE(undo->focusPolicy() & Qt::TabFocus);
    ASSERT_TRUE(buttonOf(*page, 2));
    EXPECT_EQ(buttonOf(*page, 2)->accessibleName(), "Annulla a.pdf");
    // Rows 1, 2 and 4 have a button; the two headers have none.
    EXPECT_EQ(page->undoButtons()->shown().size(), 3u) << "one per entry on screen";
    saveSnapshots(page.get(), "history-page");
    // Press and release are sent separately so the pressed state can be seen between them. The
    // button acts on release, and the events drained afterwards let the page catch up.
    QTest::keyPress(undo, Qt::Key_Space);
    EXPECT_TRUE(undo->isDown());
    QTest::keyRelease(undo, Qt::Key_Space);
    EXPECT_FALSE(undo->isDown());
    drainEvents();
    EXPECT_TRUE(fs::exists(b.path));
    EXPECT_FALSE(fs::exists(a.path)) << "only that row";
    // The undone entry keeps its row and only its status changes, so a is still on row 2 for the
    // click further down.
    EXPECT_EQ(rows->row(1).entry.status, Status::undone);
    EXPECT_TRUE(HistoryRowDelegate::buttonRect(QRect(0, 0, 900, 60), rows->row(1).entry).isEmpty());
    EXPECT_EQ(page->undoButtons()->shown().size(), 2u) << "an undone row has no button";
    // The library follows the file back: its record is found under the original path and is a
    // proposal again.
    EXPECT_EQ(row(b.path)->status, qx::FileRecord::Status::proposed);

    // A click on the next row's button undoes that one.
    clickRow(*page, 2);
    EXPECT_TRUE(fs::exists(a.path));
}

// The footer names the key of the window's undo action, and that action undoes the newest move.
TEST_F(HistoryPageTest, TheFooterNamesTheKeyOfTheWindowsUndoAction) {
    auto& m = started();
    auto a = propose(inbox, "a.pdf", documents(), "uno");
    auto b = propose(inbox, "b.pdf", documents(), "due");
    m.refresh();
    ASSERT_EQ(m.accept(a, std::nullopt, qx::Uuid::random(), false), std::nullopt);
    ASSERT_EQ(m.accept(b, std::nullopt, qx::Uuid::random(), false), std::nullopt);
    auto page = open();

    QAction* undoLast = UndoLastAction::of(m);
    EXPECT_EQ(UndoLastAction::of(m), undoLast) << "one action for the menu and the page";
    QStringList texts;
    // Searches all labels under the page, so the test doesn't depend on where the footer sits in
    // the layout.
    for (const TextLabel* label : page->findChildren<TextLabel*>()) texts << label->fullText();
    EXPECT_TRUE(texts.contains(QStringLiteral("Ctrl+Alt+Z annulla l'ultima azione"))) << texts.join(u'|').toStdString();

    // Triggering the action directly tests what it does without needing keyboard focus or a
    // delivered shortcut.
    undoLast->trigger();
    drainEvents();
    EXPECT_TRUE(fs::exists(b.path)) << "the newest move is undone";
    EXPECT_FALSE(fs::exists(a.path));
}

// Three files are moved today and one entry is three days old, with a real file at its
// destination. An undo that ignored the day would therefore visibly move that file too.
TEST_F(HistoryPageTest, TheDayUndoAsksFirstAndUndoesOnlyThatDay) {
    auto& m = started();
    std::vector<qx::FileRecord> today;
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) today.push_back(propose(inbox, name, documents(), name));
    m.refresh();
    for (const auto& r : today) ASSERT_EQ(m.accept(r, std::nullopt, qx::Uuid::random(), false), std::nullopt);
    const std::string oldFile = documents() + "/vecchio.pdf";
    writeOldFile(oldFile);
    journalEntry(inHome("vecchio.pdf"), oldFile, std::chrono::system_clock::now() - 72h);
    m.refresh();
    auto page = open();

    // A single refusal is queued, so the day undo has to ask exactly one question and then stop.
    dialogs.answers = {false};
    page->undoDayButton()->click();
    ASSERT_EQ(dialogs.questions.size(), 1u);
    // Only the start and end of the title are compared, because the date between them depends on
    // the day the test runs.
    EXPECT_TRUE(dialogs.questions[0].title.startsWith("Annullare tutte le azioni di Oggi · "));
    EXPECT_TRUE(dialogs.questions[0].title.endsWith("?"));
    EXPECT_EQ(dialogs.questions[0].message, "I file tornano dove e come erano.");
    EXPECT_EQ(dialogs.questions[0].action, "Annulla la giornata");
    // r.path is where the file was before the move, so its absence shows the move still stands.
    for (const auto& r : today) EXPECT_FALSE(fs::exists(r.path)) << "cancelled: nothing undone";

    // The day the user read is the day undone, even if the page changes meanwhile.
    dialogs.answers = {true};
    // This runs while the question is open and switches the page to the older day. The day to undo
    // has to be fixed before asking; if it were read after the answer, the old file would move and
    // today's would stay.
    dialogs.duringDialog = [&] { page->setDay(std::chrono::system_clock::now() - 72h); };
    page->undoDayButton()->click();
    for (const auto& r : today) EXPECT_TRUE(fs::exists(r.path));
    EXPECT_TRUE(fs::exists(oldFile)) << "another day stays";

    // The callback left the page on the older day, so today is selected again before its button is
    // checked.
    page->setDay(std::chrono::system_clock::now());
    EXPECT_FALSE(page->undoDayButton()->isEnabled()) << "nothing done is left today";
    EXPECT_FALSE(page->showsEmptyState()) << "the undone rows stay listed";
}

}  // namespace
