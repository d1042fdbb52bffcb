// The arrivals queue driven from the keyboard over the real app model and mover: accept,
// rename, another folder, keep, accept all safe; the refused names; the paused state.
#include "QuillmereViewsTests/PagesFixture.h"

#include "QuillmereApp/Arrivals/ArrivalCard.h"
#include "QuillmereApp/Arrivals/ArrivalsView.h"
#include "QuillmereApp/Arrivals/HintedPillButton.h"
#include "QuillmereApp/Design/Controls/Spinner.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Shared/ThumbnailCache.h"

#include "Support/ViewSnapshots.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

using namespace qxapp;
using namespace qxapp::pagestest;

namespace {

// Fixture for tests that press keys in a real window. A test calls queue() once to get the view,
// then compares the files on disk, the model and the view's own state after each key.
class ArrivalsViewTest : public PagesTest {
protected:
    // A started model with `count` proposals and a shown, active compact queue.
    ArrivalsView& queue(int count) {
        // The model must be started before proposals are added and before the view is built on it.
        // The records keep the paths from before any move, which is what inInbox() looks up later.
        started();
        records = fillQueue(count);
        view = std::make_unique<ArrivalsView>(*model, true, dialogs);
        view->show();
        view->activateWindow();
        // Keyboard focus exists only in an active window; without this wait the hasFocus() checks
        // could fail for no fault of the view.
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        return *view;
    }
    void TearDown() override {
        // The view was built on the fixture's model, so it is destroyed before the base class
        // takes its own things down.
        view.reset();
        PagesTest::TearDown();
    }
    std::string movedTo(const std::string& name) const { return documents() + "/" + name; }
    // Looks at the original path, so it turns false once the file has been moved or renamed. The
    // index must be below the count given to queue().
    bool inInbox(int i) const { return fs::exists(records[size_t(i)].path); }

    std::vector<qx::FileRecord> records;
    std::unique_ptr<ArrivalsView> view;
};

// Covers the preview first and the accept after it, since the second part needs the first record
// back on the card.
TEST_F(ArrivalsViewTest, ReturnAcceptsTheFirstAndTheNextBecomesCurrent) {
    auto& v = queue(3);
    // The preview turns a spinner until its picture arrives, then shows the picture alone.
    Spinner* spinner = v.card()->previewSpinner();
    // Emptying the cache and going to another record and back makes the card ask again for a
    // picture that is not in memory. No events run in between, so the spinner can still be seen at
    // the check.
    ThumbnailCache::shared().clear();
    v.card()->setRecord(records[2]);
    v.card()->setRecord(records[0]);
    EXPECT_TRUE(spinner->isVisible()) << "a picture not in memory is on its way";
    const QRect preview(0, 0, v.card()->width(), ArrivalCard::defaultPreviewHeight);
    EXPECT_TRUE(preview.contains(spinner->geometry()));
    ASSERT_TRUE(ThumbnailCache::shared().waitForIdle());
    // An idle cache means the loading is over, not that the card has been told; the event loop has
    // to turn until the spinner hides.
    EXPECT_TRUE(spinUntil([&] { return spinner->isHidden(); })) << "the picture (or the icon) arrived";
    EXPECT_EQ(v.countLabel()->fullText(), "3 file nuovi · 1 di 3");
    // The file on the card is not among the upcoming ones, and the names come without their
    // extension.
    EXPECT_EQ(v.upcomingNames(), (std::vector<QString>{"documento-1", "documento-2"}));

    // keyClick delivers the key before it returns and the move is done within it, so the disk can
    // be checked at once without waiting.
    QTest::keyClick(&v, Qt::Key_Return);
    EXPECT_TRUE(fs::exists(movedTo("documento-0.pdf")));
    EXPECT_FALSE(inInbox(0));
    EXPECT_TRUE(inInbox(1));
    EXPECT_EQ(v.message(), std::nullopt);
    ASSERT_TRUE(model->toast());
    EXPECT_EQ(model->toast()->title, "File sistemato");
    EXPECT_EQ(v.card()->record().id, records[1].id);
    EXPECT_EQ(v.countLabel()->fullText(), "2 file nuovi · 1 di 2");
}

// Return in the name field saves the typed name and nothing else: passed on to the queue it
// would also accept the next arrival, which the user has not seen.
TEST_F(ArrivalsViewTest, TabRenamesAndReturnInTheFieldSavesOnlyThatFile) {
    auto& v = queue(3);
    saveSnapshots(&v, "arrivals-queue");
    QTest::keyClick(&v, Qt::Key_Tab);
    ASSERT_TRUE(v.isEditing());
    QLineEdit* field = v.card()->nameField();
    EXPECT_EQ(field->text(), "documento-0");
    EXPECT_TRUE(field->hasFocus());
    // What the user types into is on screen: the card keeps its height and the field lies
    // whole inside the card and inside the window.
    QApplication::processEvents();
    ArrivalCard* card = v.card();
    EXPECT_GT(card->height(), ArrivalCard::defaultPreviewHeight);
    EXPECT_TRUE(card->isVisible() && field->isVisible());
    // The field's rectangle is moved into the card's coordinates, because geometry() is relative
    // to the direct parent, which need not be the card. contains() then asks for the whole
    // rectangle, not for an overlap.
    const QRect inCard(field->mapTo(card, QPoint(0, 0)), field->size());
    EXPECT_GT(inCard.height(), 10);
    EXPECT_TRUE(card->rect().contains(inCard))
        << "field " << inCard.y() << "+" << inCard.height() << " in a card of " << card->height();
    const QRect inWindow(field->mapTo(&v, QPoint(0, 0)), field->size());
    EXPECT_TRUE(v.rect().contains(inWindow));
    EXPECT_FALSE(field->visibleRegion().isEmpty()) << "nothing covers the field";
    saveSnapshots(&v, "arrivals-renaming");
    EXPECT_EQ(v.editButton()->word(), "Salva");
    EXPECT_FALSE(v.acceptAllButton()->isEnabled()) << "no accept-all while renaming";

    // The blanks and the tab around the name are trimmed and the extension is put back: the file
    // ends as "fattura affitto marzo.pdf" though no extension was typed.
    field->setText("  fattura affitto marzo\t");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(v.isEditing()) << v.message().value_or("").toStdString();
    EXPECT_TRUE(fs::exists(movedTo("fattura affitto marzo.pdf")));
    EXPECT_TRUE(inInbox(1)) << "the next arrival stays where it was";
    EXPECT_EQ(model->arrivals().size(), 2u);
    EXPECT_EQ(v.card()->record().id, records[1].id);
    EXPECT_TRUE(v.hasFocus()) << "the keys go back to the queue";

    // Tab in the field stays in the field, with Maiusc too; Escape leaves without saving.
    QTest::keyClick(&v, Qt::Key_Tab);
    // Qt normally moves the focus on with Tab and back with Shift+Tab, which would leave the field
    // half edited; here both must leave the focus where it is.
    QTest::keyClick(v.card()->nameField(), Qt::Key_Tab);
    QTest::keyClick(v.card()->nameField(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(v.isEditing());
    EXPECT_TRUE(v.card()->nameField()->hasFocus());
    QTest::keyClick(v.card()->nameField(), Qt::Key_Escape);
    EXPECT_FALSE(v.isEditing());
    EXPECT_TRUE(inInbox(1));
}

// Clearing the field is not an error: nothing typed means the proposal stands. A field holding
// only spaces is refused instead, as the next test shows.
TEST_F(ArrivalsViewTest, AnEmptyFieldAcceptsTheProposedName) {
    auto& v = queue(1);
    QTest::keyClick(&v, Qt::Key_Tab);
    v.card()->nameField()->clear();
    v.acceptButton()->click();  // "Accetta" while editing saves the edit
    EXPECT_TRUE(fs::exists(movedTo("documento-0.pdf")));
}

TEST_F(ArrivalsViewTest, UnusableNamesAreRefusedAndNothingMoves) {
    auto& v = queue(2);
    // Each row is a typed text and the exact message it must give. The two rows with dots alone
    // show that the check comes after trimming, since " .. " gets the same answer as a bare name
    // of dots.
    const struct {
        QString typed;
        QString message;
    } cases[] = {
        {"Documenti/fattura", "Il nome non può contenere «/»: scrivi solo il nome del file."},
        {"../../fattura", "Il nome non può contenere «/»: scrivi solo il nome del file."},
        {".", "«.» e «..» non sono nomi di file."},
        {" .. ", "«.» e «..» non sono nomi di file."},
        {"   ", "Il nome non può essere fatto solo di spazi."},
        {"\n", "Il nome non può essere fatto solo di spazi."},
        {QString("fat") + QChar(0) + "tura", "Il nome contiene un carattere non valido."},
    };
    for (const auto& c : cases) {
        // Tab opens the field on the first round only; a refused name leaves it open, so later
        // rounds type straight into it.
        if (!v.isEditing()) QTest::keyClick(&v, Qt::Key_Tab);
        v.card()->nameField()->setText(c.typed);
        QTest::keyClick(v.card()->nameField(), Qt::Key_Return);
        EXPECT_EQ(v.message(), c.message) << c.typed.toStdString();
        EXPECT_TRUE(v.isEditing()) << "the user can mend the name";
        EXPECT_TRUE(inInbox(0));
        EXPECT_TRUE(inInbox(1));
        EXPECT_TRUE(model->history().empty());
    }
    EXPECT_FALSE(fs::exists(practice + "/Documenti/fattura")) << "nothing written outside the file's folder";
}

// Keeping changes the status of the record and takes it off the queue, but moves nothing, so the
// history gets no entry.
TEST_F(ArrivalsViewTest, BackspaceKeepsTheFileWhereItIs) {
    auto& v = queue(2);
    QTest::keyClick(&v, Qt::Key_Backspace);
    EXPECT_TRUE(inInbox(0));
    EXPECT_EQ(row(records[0].path)->status, qx::FileRecord::Status::kept);
    EXPECT_EQ(v.card()->record().id, records[1].id);
    EXPECT_TRUE(model->history().empty());
}

// The folder chooser runs its own event loop, during which the model's lists may change.
TEST_F(ArrivalsViewTest, CtrlRightChangesTheFolderOfTheFileThatWasShown) {
    auto& v = queue(2);
    const std::string chosen = practice + "/Archivio";
    fs::create_directories(chosen);
    dialogs.folders.push_back(QString::fromStdString(chosen));
    // Runs while the chooser is open and puts another proposal into the model's list. The chosen
    // folder must still go to the file that was on the card when the key was pressed, not to
    // whatever is first afterwards.
    dialogs.duringDialog = [&] {
        propose(inbox, "arrivato-adesso.pdf", documents(), "nuovo");
        model->refresh();
    };
    QTest::keyClick(&v, Qt::Key_Right, Qt::ControlModifier);
    ASSERT_EQ(dialogs.folderRequests.size(), 1u);
    EXPECT_EQ(dialogs.folderRequests[0].startFolder.toStdString(), documents());
    EXPECT_EQ(dialogs.folderRequests[0].prompt, "Usa questa cartella");
    EXPECT_EQ(row(records[0].path)->proposedFolder, chosen);
    // The second file keeps its folder, which shows that the choice touched one record only.
    EXPECT_EQ(row(records[1].path)->proposedFolder, documents());
    EXPECT_EQ(v.card()->record().proposedFolder, chosen) << "the card shows the new folder";

    // A cancelled chooser and a refused folder change nothing.
    dialogs.duringDialog = nullptr;
    // The answers are used in the order they were added: the first click gets the cancel, the
    // second the folder that the model refuses. Only the refusal leaves an error text.
    dialogs.folders.push_back(std::nullopt);
    dialogs.folders.push_back(QString::fromStdString(inHome(".config")));
    v.card()->changeButton()->click();
    v.card()->changeButton()->click();
    EXPECT_EQ(row(records[0].path)->proposedFolder, chosen);
    EXPECT_EQ(model->lastError(), "Questa cartella non si può usare.");
}

// Of four proposals three are safe, hence the 3 on the button and in the toast. The unsafe one
// stays and becomes current, and with no safe ones left the button hides.
TEST_F(ArrivalsViewTest, CtrlShiftAAcceptsTheSafeOnesInOneBatch) {
    auto& v = queue(4);  // the third is below the safe confidence
    EXPECT_EQ(v.acceptAllButton()->text(), "Accetta tutti e 3 i sicuri · Ctrl+Maiusc+A");
    QTest::keyClick(&v, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(inInbox(0));
    EXPECT_FALSE(inInbox(1));
    EXPECT_TRUE(inInbox(2));
    EXPECT_FALSE(inInbox(3));
    ASSERT_TRUE(model->toast());
    EXPECT_EQ(model->toast()->title, "3 file sistemati");
    EXPECT_EQ(v.card()->record().id, records[2].id);
    EXPECT_TRUE(v.acceptAllButton()->isHidden());
}

TEST_F(ArrivalsViewTest, ARefusedAcceptShowsWhyUntilAnotherFileIsFirst) {
    // Starts empty because this test needs its own proposals: the first aims at a folder outside
    // the practice one and is refused, the second is there to take its place.
    auto& v = queue(0);
    auto outside = propose(inbox, "fuori.pdf", inHome("Documents"), "fuori");
    propose(inbox, "dopo.pdf", documents(), "dopo");
    model->refresh();
    QTest::keyClick(&v, Qt::Key_Return);
    ASSERT_TRUE(v.message());
    // Only the beginning is compared, since the folder named after it changes with the test's
    // home.
    EXPECT_TRUE(v.message()->startsWith("Modalità prova: sposto solo dentro "));
    EXPECT_FALSE(v.messageLabel()->isHidden());
    EXPECT_TRUE(fs::exists(outside.path));
    // The message belongs to the refused file, so keeping that file and moving on to the next one
    // clears it.
    QTest::keyClick(&v, Qt::Key_Backspace);
    EXPECT_EQ(v.message(), std::nullopt);
}

// With organising off the queue is hidden: no key may act on a file the user cannot see.
TEST_F(ArrivalsViewTest, WhilePausedNoKeyTouchesAFile) {
    auto& v = queue(2);
    model->settings().setOrganizeEnabled(false);
    ASSERT_TRUE(v.showsPaused());
    QTest::keyClick(&v, Qt::Key_Return);
    QTest::keyClick(&v, Qt::Key_Backspace);
    QTest::keyClick(&v, Qt::Key_Tab);
    QTest::keyClick(&v, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(v.isEditing());
    EXPECT_TRUE(inInbox(0));
    EXPECT_EQ(row(records[0].path)->status, qx::FileRecord::Status::proposed);
    EXPECT_EQ(model->arrivals().size(), 2u);

    // The same key works again once organising is back on, so it was the pause that stopped it
    // before and not a view that had lost its keys.
    model->settings().setOrganizeEnabled(true);
    EXPECT_FALSE(v.showsPaused());
    QTest::keyClick(&v, Qt::Key_Return);
    EXPECT_FALSE(inInbox(0));
}

// With nothing on the card Return has nothing to accept and Tab nothing to rename: neither may
// open the field or leave a message.
TEST_F(ArrivalsViewTest, EmptyQueueShowsTheEmptyStateAndKeysDoNothing) {
    auto& v = queue(0);
    EXPECT_TRUE(v.showsEmpty());
    EXPECT_TRUE(v.countLabel()->isHidden());
    QTest::keyClick(&v, Qt::Key_Return);
    QTest::keyClick(&v, Qt::Key_Tab);
    EXPECT_FALSE(v.isEditing());
    EXPECT_EQ(v.message(), std::nullopt);
}

}  // namespace
