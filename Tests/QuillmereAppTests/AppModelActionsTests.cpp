// File actions and undo through the real mover and library: accept, keep, change folder,
// accept all safe, undo of one move, a batch, a day and the newest move, across a restart.
#include "Support/AppModelTestSupport.h"

#include "QXCore/Calendar.h"

using namespace qxapp;
using namespace qxtest;

namespace {

// Each test starts a model over a practice folder, puts a file and its proposal in place with
// propose, calls one or more actions, then compares the disk, the library row, the journal history
// and the toast. These four must agree after an action, so a change that updates just one of them
// shows up here.
class ActionsTest : public ModelTest {
protected:
    AppModel& started() {
        auto& m = make();
        m.start();
        return m;
    }
    // Not created here: the first accepted move into it has to make the folder.
    std::string documents() const { return practice + "/Documenti"; }
};

TEST_F(ActionsTest, AcceptMovesJournalsUpdatesTheRowAndShowsTheToast) {
    auto& m = started();
    auto record = propose(inbox, "SCAN.PDF", documents(), "fattura-enel");
    m.refresh();
    const auto batch = qx::Uuid::random();

    // accept returns nothing on success and the text to show on refusal, so comparing with nullopt
    // checks that the move went through.
    EXPECT_EQ(m.accept(record, std::nullopt, batch, true), std::nullopt);
    // The proposed name has no extension and the original ends in .PDF; the moved file takes its
    // extension from the original, in lower case.
    const std::string moved = documents() + "/fattura-enel.pdf";
    EXPECT_TRUE(fs::exists(moved));
    EXPECT_FALSE(fs::exists(record.path));
    ASSERT_TRUE(row(moved));
    EXPECT_EQ(row(moved)->status, qx::FileRecord::Status::accepted);
    // The row keeps its id, so the move updates the existing record instead of adding a new one
    // for the new path.
    EXPECT_EQ(row(moved)->id, record.id);
    EXPECT_TRUE(m.arrivals().empty());
    ASSERT_EQ(m.history().size(), 1u);
    EXPECT_EQ(m.history()[0].batchID, batch);
    EXPECT_EQ(m.history()[0].reason, "Proposta accettata");
    ASSERT_TRUE(m.toast());
    EXPECT_EQ(m.toast()->title, "File sistemato");
    EXPECT_EQ(m.toast()->detail, "fattura-enel.pdf");
    EXPECT_EQ(m.toast()->batch, batch);
}

// The model's own actions update the search cache record by record, with no full reload:
// what a search returns afterwards must match the library all the same.
TEST_F(ActionsTest, SearchCacheFollowsAcceptKeepAndUndoWithoutAReload) {
    auto& m = started();
    auto accepted = propose(inbox, "scansione-alfa.pdf", documents(), "fattura-enel");
    auto kept = propose(inbox, "ricevuta-beta.pdf", documents(), "contratto-affitto");
    m.refresh();
    // Gives nothing when the search fails or finds any number of files but one, so an old entry
    // left in the cache beside the new one also fails the test.
    auto findOne = [&](const char* words) -> std::optional<qx::FileRecord> {
        auto hits = m.engine().search(m.engine().parse(words, std::chrono::system_clock::now()), std::nullopt, {}, 30);
        if (!hits || hits->size() != 1) return std::nullopt;
        return (*hits)[0].file;
    };

    ASSERT_EQ(m.accept(accepted, std::nullopt, qx::Uuid::random(), true), std::nullopt);
    m.keep(kept);
    // These words are in the proposed name and not in the original, so a hit shows the cache took
    // the new name.
    auto afterAccept = findOne("fattura enel");
    ASSERT_TRUE(afterAccept);
    EXPECT_EQ(afterAccept->path, documents() + "/fattura-enel.pdf");
    EXPECT_EQ(afterAccept->status, qx::FileRecord::Status::accepted);
    auto afterKeep = findOne("ricevuta beta");
    ASSERT_TRUE(afterKeep);
    EXPECT_EQ(afterKeep->status, qx::FileRecord::Status::kept);

    // keep moves nothing and so is not a move to undo: the newest one is still the accept made
    // before it.
    m.undoLast();
    auto afterUndo = findOne("scansione alfa");
    ASSERT_TRUE(afterUndo) << "the row is back under its first name";
    EXPECT_EQ(afterUndo->path, accepted.path);
    EXPECT_EQ(afterUndo->status, qx::FileRecord::Status::proposed);
}

TEST_F(ActionsTest, AcceptRefusesWithoutMovingAnything) {
    auto& m = started();
    const QString practiceText = "Modalità prova: sposto solo dentro " + QString::fromStdString(practice) + ".";
    // prepare runs inside the loop, right before its own accept, so each file is changed or
    // removed after the proposal was recorded. requeued tells whether the refusal must also ask
    // for the file to be read again.
    struct Case {
        const char* name;
        std::function<qx::FileRecord()> prepare;
        QString expectedPrefix;
        bool requeued;
    } cases[] = {
        {"outside-practice", [&] { return propose(inbox, "a.pdf", inHome("Documents"), "a.pdf"); }, practiceText,
         false},
        {"file-outside-practice", [&] { return propose(inHome("Downloads"), "b.pdf", documents(), "b.pdf"); },
         practiceText, false},
        {"changed-after-reading",
         [&] {
             auto r = propose(inbox, "c.pdf", documents(), "c.pdf");
             // One and a half seconds is past the tolerance of one second that the next test pins
             // down.
             fs::last_write_time(r.path, fs::last_write_time(r.path) + std::chrono::milliseconds(1500));
             return r;
         },
         "Il file è cambiato dopo la lettura: lo rileggo prima di spostarlo.", true},
        {"one-byte-bigger",
         [&] {
             auto r = propose(inbox, "d.pdf", documents(), "d.pdf");
             // The time is put back after the extra byte, so the size alone gives the change away.
             auto when = fs::last_write_time(r.path);
             std::ofstream(r.path, std::ios::app) << "!";
             fs::last_write_time(r.path, when);
             return r;
         },
         "Il file è cambiato dopo la lettura: lo rileggo prima di spostarlo.", true},
        {"gone",
         [&] {
             auto r = propose(inbox, "e.pdf", documents(), "e.pdf");
             fs::remove(r.path);
             return r;
         },
         "Il file non c'è più: ", false},
    };
    std::vector<std::string> reread;
    // The paths are gathered over all cases, which is why each pass compares the count with the
    // one taken before its accept.
    QObject::connect(&m.arrivalsQueue(), &ArrivalsQueue::rereadNeeded,
                     [&](const QString& path) { reread.push_back(path.toStdString()); });
    for (const auto& c : cases) {
        auto record = c.prepare();
        const size_t before = reread.size();
        auto error = m.accept(record, std::nullopt, qx::Uuid::random(), true);
        ASSERT_TRUE(error) << c.name;
        EXPECT_TRUE(error->startsWith(c.expectedPrefix)) << c.name << ": " << error->toStdString();
        EXPECT_EQ(m.lastError(), error) << c.name;
        // Pending events are run before counting, so a signal sent through the event loop is seen
        // too, also in the cases that expect none.
        drainEvents();
        EXPECT_EQ(reread.size() - before, c.requeued ? 1u : 0u) << c.name;
        if (c.requeued) EXPECT_EQ(reread.back(), record.path);
        // A refused file stays proposed, so it can be accepted later once the cause is gone.
        EXPECT_EQ(row(record.path)->status, qx::FileRecord::Status::proposed) << c.name;
    }
    EXPECT_FALSE(m.toast());
    EXPECT_TRUE(m.history().empty());
}

TEST_F(ActionsTest, ExactlyOneSecondNewerIsNoChangeAndThePracticeFolderItselfIsAllowed) {
    auto& m = started();
    // The destination is the practice folder itself and not a folder below it, so the check for
    // allowed places must include the root.
    auto record = propose(inbox, "a.pdf", practice, "a-ok.pdf");
    fs::last_write_time(record.path, fs::last_write_time(record.path) + std::chrono::seconds(1));
    EXPECT_EQ(m.accept(record, std::nullopt, qx::Uuid::random(), false), std::nullopt);
    EXPECT_TRUE(fs::exists(practice + "/a-ok.pdf"));
}

TEST_F(ActionsTest, AcceptingAFileAlreadyInPlaceMarksItAcceptedWithoutToast) {
    auto& m = started();
    // Source and destination are the same path, so there is nothing to move and only the status
    // changes.
    auto record = propose(inbox, "fattura.pdf", inbox, "fattura.pdf");
    EXPECT_EQ(m.accept(record, std::nullopt, qx::Uuid::random(), true), std::nullopt);
    EXPECT_EQ(row(record.path)->status, qx::FileRecord::Status::accepted);
    EXPECT_FALSE(m.toast());
}

TEST_F(ActionsTest, KeepAndChangeFolder) {
    auto& m = started();
    auto kept = propose(inbox, "a.pdf", documents(), "a.pdf");
    m.keep(kept);
    EXPECT_EQ(row(kept.path)->status, qx::FileRecord::Status::kept);
    EXPECT_TRUE(fs::exists(kept.path));

    auto other = propose(inbox, "b.pdf", documents(), "b.pdf");
    // The first folder is outside the practice folder; the second is inside it but has a name that
    // is not accepted as a destination.
    for (const std::string& bad : std::vector<std::string>{inHome("Documents"), practice + "/node_modules"}) {
        // Cleared on each pass, or the error of the first folder would hide a missing one for the
        // second.
        m.setLastError(std::nullopt);
        m.changeFolder(other, bad);
        EXPECT_EQ(m.lastError(), QStringLiteral("Questa cartella non si può usare.")) << bad;
        EXPECT_EQ(row(other.path)->proposedFolder, documents());
    }
    // The path is cleaned before it is stored: the trailing slash and dot go, so later comparisons
    // of folders see a single spelling.
    m.changeFolder(other, practice + "/Altro/./");
    EXPECT_EQ(row(other.path)->proposedFolder, practice + "/Altro");
    // Just one arrival is left, because the kept file no longer waits for a decision.
    ASSERT_EQ(m.arrivals().size(), 1u);
    EXPECT_EQ(m.arrivals()[0].proposedFolder, practice + "/Altro");
}

TEST_F(ActionsTest, AcceptAllSafeMovesTheSafeOnesInOneBatch) {
    auto& m = started();
    // Sits exactly on the threshold: 0.8 counts as safe and 0.79 below does not, so three of the
    // four proposals qualify.
    propose(inbox, "a.pdf", documents(), "a.pdf", 0.8);
    auto gone = propose(inbox, "b.pdf", documents(), "b.pdf", 0.95);
    propose(inbox, "c.pdf", documents(), "c.pdf", 0.9);
    propose(inbox, "d.pdf", documents(), "d.pdf", 0.79);
    // The file goes but its row stays, so it still counts as safe and fails only when its move is
    // tried. The other two must be moved all the same.
    fs::remove(gone.path);
    m.refresh();
    ASSERT_EQ(m.safeArrivals().size(), 3u);
    int arrivalsSignals = 0;
    // Connected after the refresh above, so the count covers the batch alone.
    QObject::connect(&m, &AppModel::arrivalsChanged, [&] { ++arrivalsSignals; });

    m.acceptAllSafe();
    EXPECT_EQ(arrivalsSignals, 1) << "one refresh for the whole batch";
    EXPECT_TRUE(fs::exists(documents() + "/a.pdf"));
    EXPECT_TRUE(fs::exists(documents() + "/c.pdf"));
    EXPECT_TRUE(fs::exists(inbox + "/d.pdf"));
    ASSERT_TRUE(m.toast());
    EXPECT_EQ(m.toast()->title, "2 file sistemati");
    EXPECT_EQ(m.toast()->detail, "Adesso");
    ASSERT_TRUE(m.lastError());
    EXPECT_TRUE(m.lastError()->startsWith("Il file non c'è più: "));
    // Two entries for three attempts: the failed move leaves nothing in the history, and both
    // successes share the batch that the toast carries for its undo.
    ASSERT_EQ(m.history().size(), 2u);
    EXPECT_EQ(m.history()[0].batchID, *m.toast()->batch);
    EXPECT_EQ(m.history()[1].batchID, *m.toast()->batch);

    // The toast's undo reverts the whole batch and takes the toast away.
    m.undoBatch(*m.toast()->batch);
    EXPECT_TRUE(fs::exists(inbox + "/a.pdf"));
    EXPECT_TRUE(fs::exists(inbox + "/c.pdf"));
    EXPECT_FALSE(m.toast());
    EXPECT_EQ(row(inbox + "/a.pdf")->status, qx::FileRecord::Status::proposed);
    // Four again: a and c are back, d never moved, and b is still a proposal although its file is
    // gone.
    EXPECT_EQ(m.arrivals().size(), 4u);
}

TEST_F(ActionsTest, AcceptAllSafeWithOneOrNoSuccess) {
    auto& m = started();
    // With no proposals at all the call must do nothing, and in particular not announce zero
    // files.
    m.acceptAllSafe();
    EXPECT_FALSE(m.toast());
    propose(inbox, "a.pdf", documents(), "a.pdf", 0.85);
    m.refresh();
    m.acceptAllSafe();
    ASSERT_TRUE(m.toast());
    EXPECT_EQ(m.toast()->title, "1 file sistemato");
}

TEST_F(ActionsTest, UndoOneMoveAndTheNewest) {
    auto& m = started();
    auto a = propose(inbox, "a.pdf", documents(), "a.pdf");
    auto b = propose(inbox, "b.pdf", documents(), "b.pdf");
    m.accept(a, std::nullopt, qx::Uuid::random(), false);
    m.accept(b, std::nullopt, qx::Uuid::random(), false);

    // Undo goes from the newest move back: b was accepted last, so it returns first and a stays
    // where it was moved.
    m.undoLast();
    EXPECT_TRUE(fs::exists(inbox + "/b.pdf"));
    EXPECT_TRUE(fs::exists(documents() + "/a.pdf"));
    EXPECT_EQ(row(inbox + "/b.pdf")->status, qx::FileRecord::Status::proposed);
    ASSERT_EQ(m.arrivals().size(), 1u);

    m.undoLast();
    EXPECT_TRUE(fs::exists(inbox + "/a.pdf"));
    // Cleared first, so an error seen after the third undo could only come from that call, which
    // has nothing to do and must stay silent.
    m.setLastError(std::nullopt);
    m.undoLast();  // nothing done is left
    EXPECT_FALSE(m.lastError());
    EXPECT_EQ(m.arrivals().size(), 2u);
}

TEST_F(ActionsTest, UndoOfAMoveWhoseRowIsGoneStillRestoresTheFile) {
    auto& m = started();
    auto a = propose(inbox, "a.pdf", documents(), "a.pdf");
    m.accept(a, std::nullopt, qx::Uuid::random(), false);
    // Without its library row the move is known from the journal alone, and that must be enough to
    // put the file back.
    ASSERT_TRUE(m.library().removeFile(documents() + "/a.pdf"));
    m.undo(m.history()[0]);
    EXPECT_TRUE(fs::exists(inbox + "/a.pdf"));
    EXPECT_FALSE(m.lastError());
}

TEST_F(ActionsTest, UndoDayTouchesOnlyThatDay) {
    auto& m = started();
    auto a = propose(inbox, "a.pdf", documents(), "a.pdf");
    m.accept(a, std::nullopt, qx::Uuid::random(), false);
    // A move of two days ago, stored as the journal would have it.
    auto old = propose(inbox, "old.pdf", documents(), "old.pdf");
    // The second move is done by hand, step by step as an accept would leave it, because the date
    // of a real one cannot be chosen.
    fs::create_directories(documents());
    fs::rename(old.path, documents() + "/old.pdf");
    ASSERT_TRUE(m.library().updatePath(old.path, documents() + "/old.pdf"));
    qx::JournalEntry entry;
    entry.id = qx::Uuid::random();
    entry.batchID = qx::Uuid::random();
    // Forty-eight hours back is never the same calendar day, even when the clocks change in
    // between.
    entry.date = std::chrono::system_clock::now() - std::chrono::hours(48);
    entry.fromPath = old.path;
    entry.toPath = documents() + "/old.pdf";
    entry.status = qx::JournalEntry::Status::done;
    entry.reason = "Proposta accettata";
    // Taken from the file at its new place, after the rename.
    entry.fileNumber = qx::FileMover::fileNumber(entry.toPath);
    ASSERT_TRUE(m.journal().save(entry));
    // The batch in this toast belongs to neither move, so it can be told apart from anything the
    // undo might set.
    Toast shown{qx::Uuid::random(), "File sistemato", "a.pdf", qx::Uuid::random()};
    m.setToast(shown);

    m.undoDay(std::chrono::system_clock::now());
    EXPECT_TRUE(fs::exists(inbox + "/a.pdf"));
    EXPECT_TRUE(fs::exists(documents() + "/old.pdf"));
    EXPECT_EQ(m.toast(), shown) << "undoing a day leaves the toast alone";

    // The same call with the date of the older entry now reaches the move that the first one had
    // to leave alone.
    m.undoDay(entry.date);
    EXPECT_TRUE(fs::exists(inbox + "/old.pdf"));
}

TEST_F(ActionsTest, UndoAfterARestart) {
    {
        // The inner scope ends the life of this reference before the model it refers to is
        // destroyed below.
        auto& m = started();
        auto a = propose(inbox, "a.pdf", documents(), "a.pdf");
        ASSERT_EQ(m.accept(a, std::nullopt, qx::Uuid::random(), true), std::nullopt);
    }
    // Everything held in memory goes away here, so the history of the next model has to come from
    // what was stored on disk.
    model.reset();
    auto& m = started();
    ASSERT_EQ(m.history().size(), 1u);
    m.undo(m.history()[0]);
    EXPECT_TRUE(fs::exists(inbox + "/a.pdf"));
    EXPECT_EQ(row(inbox + "/a.pdf")->status, qx::FileRecord::Status::proposed);
    EXPECT_EQ(m.arrivals().size(), 1u);
    // The single entry is the original move with its status changed, which keeps the list from
    // growing with each undo.
    EXPECT_EQ(m.history().size(), 1u) << "undo entries stay out of the history";
    EXPECT_EQ(m.history()[0].status, qx::JournalEntry::Status::undone);
}

TEST_F(ActionsTest, OutsidePracticeModeTheWatchedFoldersAndTheRootAreAllowed) {
    const std::string downloads = inHome("Download");
    const std::string documentsRoot = inHome("Documents");
    const std::string desktop = inHome("Scrivania");
    fs::create_directories(downloads);
    fs::create_directories(desktop);
    set("testMode", false);
    set("watchedFolders", QStringList{QString::fromStdString(downloads)});
    auto& m = started();

    auto a = propose(downloads, "a.pdf", documentsRoot + "/Fatture", "a.pdf");
    EXPECT_EQ(m.accept(a, std::nullopt, qx::Uuid::random(), false), std::nullopt);
    EXPECT_TRUE(fs::exists(documentsRoot + "/Fatture/a.pdf"));

    // A folder added to the watched ones counts once the settings change is announced.
    auto b = propose(desktop, "b.pdf", documentsRoot, "b.pdf");
    // The destination is allowed, as the move before showed; it is the source folder that is not
    // among the watched ones yet.
    auto refused = m.accept(b, std::nullopt, qx::Uuid::random(), false);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->startsWith("Fuori dalle cartelle in cui l'app può ordinare: "));
    m.settings().setWatchedFolderPaths({QString::fromStdString(downloads), QString::fromStdString(desktop)});
    m.settingsChanged();
    EXPECT_EQ(m.accept(b, std::nullopt, qx::Uuid::random(), false), std::nullopt);

    // Back in practice mode only the practice folder is allowed, also to the mover.
    m.settings().setTestMode(true);
    m.settingsChanged();
    auto c = propose(downloads, "c.pdf", documentsRoot, "c.pdf");
    auto practiceRefusal = m.accept(c, std::nullopt, qx::Uuid::random(), false);
    ASSERT_TRUE(practiceRefusal);
    EXPECT_TRUE(practiceRefusal->startsWith("Modalità prova: "));
    // The mover keeps its own list of allowed roots, so it must shrink together with the check in
    // accept.
    ASSERT_EQ(m.mover().allowedRoots().size(), 1u);
}

TEST_F(ActionsTest, ProjectsAndRules) {
    auto& m = started();
    // Seven projects are one more than the colours in use: indexes run from 0 to 5, so the sixth
    // gets 5 and the seventh starts again at 0.
    for (int i = 0; i < 7; ++i) m.addProject("Progetto " + std::to_string(i));
    ASSERT_EQ(m.projects().size(), 7u);
    EXPECT_EQ(m.projects()[6].name, "Progetto 6");
    EXPECT_EQ(m.projects()[6].colorIndex, 0);
    EXPECT_EQ(m.projects()[5].colorIndex, 5);

    auto record = propose(inbox, "a.pdf", documents(), "a.pdf");
    m.assign(record, m.projects()[2]);
    ASSERT_EQ(m.files(*m.projects()[2].id).size(), 1u);
    // Passing no project takes the file out of the one it was in.
    m.assign(record, std::nullopt);
    EXPECT_TRUE(m.files(*m.projects()[2].id).empty());
    // A record without an id has no library row to attach to a project, so assigning it must leave
    // the project empty.
    auto unsaved = record;
    unsaved.id.reset();
    int refreshes = 0;
    QObject::connect(&m, &AppModel::projectsChanged, [&] { ++refreshes; });
    m.assign(unsaved, m.projects()[2]);
    EXPECT_TRUE(m.files(*m.projects()[2].id).empty());

    qx::RuleRecord rule;
    rule.category = qx::FileCategory::invoices;
    rule.folderTemplate = "Documenti/Fatture/{anno}";
    m.save(rule);
    // The saved rule is read back from the model, and that copy, not the local one, is handed to
    // deleteRule.
    ASSERT_EQ(m.rules().size(), 1u);
    m.deleteRule(m.rules()[0]);
    EXPECT_TRUE(m.rules().empty());
}

}  // namespace
