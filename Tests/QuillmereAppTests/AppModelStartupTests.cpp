// Building the model and starting it: the library file (good, missing, corrupt), crash
// recovery of half-done moves, the repair of library paths from the journal, the lists.
#include "Support/AppModelTestSupport.h"
#include "Support/ReadOnlyFolder.h"

#include "QXIndex/SQLiteJournal.h"

#include <unistd.h>

using namespace qxapp;
using namespace qxtest;

namespace {

// Tests build the model with make(). A model.reset() followed by another make() stands for a
// restart: memory is gone, while the library file, the journal and the settings stay.
class StartupTest : public ModelTest {
protected:
    std::string libraryFile() const { return qx::Library::standardPath(); }

    // A done move as the journal would hold it.
    qx::JournalEntry doneMove(const std::string& from, const std::string& to,
                              qx::JournalEntry::Action action = qx::JournalEntry::Action::move) {
        qx::JournalEntry entry;
        // Fresh ids on every call keep entries saved in a loop apart, which the test with 500
        // entries depends on.
        entry.id = qx::Uuid::random();
        entry.batchID = qx::Uuid::random();
        entry.date = std::chrono::system_clock::now();
        entry.action = action;
        entry.fromPath = from;
        entry.toPath = to;
        entry.status = qx::JournalEntry::Status::done;
        entry.reason = "Proposta accettata";
        return entry;
    }
};

TEST_F(StartupTest, MissingLibraryFileIsCreatedAndActionsAreAllowed) {
    // Checks the premise: with a file already there, the test would not show that the model
    // creates one.
    ASSERT_FALSE(fs::exists(libraryFile()));
    auto& m = make();
    EXPECT_TRUE(fs::exists(libraryFile()));
    EXPECT_TRUE(m.canAct());
    EXPECT_FALSE(m.lastError());
    EXPECT_FALSE(m.library().isInMemory());
}

TEST_F(StartupTest, GoodLibraryFileKeepsItsRowsAcrossARestart) {
    make();
    propose(inbox, "scan.pdf", practice + "/Documenti", "fattura.pdf");
    // The first model is gone before the second is built, so what the second shows can come just
    // from the file.
    model.reset();

    auto& m = make();
    m.start();
    EXPECT_EQ(m.totalFiles(), 1);
    ASSERT_EQ(m.arrivals().size(), 1u);
    EXPECT_EQ(m.arrivals()[0].path, inbox + "/scan.pdf");
}

TEST_F(StartupTest, CorruptLibraryFileLeavesAnInMemoryLibraryAndMovesNothing) {
    // A page of the letter Z has no SQLite header, so this file is not recognisable as a database
    // at all. The test near the end of the file covers damage behind a good header.
    writeFile(libraryFile(), std::string(4096, 'Z'));
    auto& m = make();
    EXPECT_FALSE(m.canAct());
    EXPECT_TRUE(m.library().isInMemory());
    ASSERT_TRUE(m.lastError());
    EXPECT_TRUE(m.lastError()->startsWith("Archivio non disponibile ("));
    EXPECT_TRUE(m.lastError()->endsWith("). Per sicurezza non sposto nessun file."));
    // Copied now because the error is cleared further down, while accept must still answer with
    // this same text.
    const QString unavailable = *m.lastError();

    m.start();
    EXPECT_TRUE(m.arrivals().empty());
    EXPECT_EQ(m.totalFiles(), 0);

    // Proposals still show (search and lists work), but nothing moves, even once the view
    // has cleared the error.
    auto record = propose(inbox, "scan.pdf", practice + "/Documenti", "fattura.pdf", 0.99);
    m.refresh();
    ASSERT_EQ(m.arrivals().size(), 1u);
    m.setLastError(std::nullopt);
    EXPECT_EQ(m.accept(record, std::nullopt, qx::Uuid::random(), true), unavailable);
    // The proposal has a confidence of 0.99, so it is the refusal that keeps the file in place,
    // not a doubtful proposal.
    m.acceptAllSafe();
    EXPECT_FALSE(m.toast()) << "a refused move is not counted as moved";
    EXPECT_TRUE(fs::exists(inbox + "/scan.pdf"));
    EXPECT_TRUE(m.history().empty());
    EXPECT_EQ(m.arrivals().size(), 1u);
    EXPECT_EQ(fs::file_size(libraryFile()), 4096u) << "the damaged file is never replaced";
}

TEST_F(StartupTest, StartSettlesPlannedEntriesAndRepairsTheirRows) {
    // A crash after the file moved but before the journal and the library were updated.
    const std::string from = inbox + "/scan.pdf";
    const std::string to = practice + "/Documenti/fattura.pdf";
    {
        // The inner scope ends the reference to the first model before model.reset() destroys it.
        auto& m = make();
        propose(inbox, "scan.pdf", practice + "/Documenti", "fattura.pdf");
        fs::create_directories(practice + "/Documenti");
        // Renamed directly on disk, behind the model's back: the library row still holds the old
        // path, as it would after the crash.
        fs::rename(from, to);
        auto planned = doneMove(from, to);
        // Planned is the state of an entry whose move has not been confirmed; start() has to find
        // out from the disk how it ended.
        planned.status = qx::JournalEntry::Status::planned;
        // Read at the new path, where the file now is, so the entry identifies the very file that
        // was moved.
        planned.fileNumber = qx::FileMover::fileNumber(to);
        ASSERT_TRUE(m.journal().save(planned));
    }
    model.reset();

    auto& m = make();
    m.start();
    ASSERT_EQ(m.history().size(), 1u);
    EXPECT_EQ(m.history()[0].status, qx::JournalEntry::Status::done);
    // The old path has no row and the new one has: the repair carries the row over instead of
    // adding a second.
    EXPECT_FALSE(row(from));
    auto repaired = row(to);
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->status, qx::FileRecord::Status::accepted);
    EXPECT_TRUE(m.arrivals().empty());
}

TEST_F(StartupTest, PathRepairTouchesOnlyDoneMovesWhoseFileReallyMoved) {
    auto& m = make();
    // The first case meets every condition for a repair. The other four each break exactly one:
    // the source still exists, the destination is missing, the action is a trash, or the move
    // failed.
    struct Case {
        const char* name;
        bool sourceStays;
        bool destinationExists;
        qx::JournalEntry::Action action;
        qx::JournalEntry::Status status;
        bool repaired;
    } cases[] = {
        {"moved", false, true, qx::JournalEntry::Action::move, qx::JournalEntry::Status::done, true},
        {"source-still-there", true, true, qx::JournalEntry::Action::move, qx::JournalEntry::Status::done, false},
        {"destination-gone", false, false, qx::JournalEntry::Action::move, qx::JournalEntry::Status::done, false},
        {"trashed", false, true, qx::JournalEntry::Action::trash, qx::JournalEntry::Status::done, false},
        {"failed", false, true, qx::JournalEntry::Action::move, qx::JournalEntry::Status::failed, false},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.name) + ".pdf";
        propose(inbox, name, practice + "/Dest", name);
        const std::string from = inbox + "/" + name;
        const std::string to = practice + "/Dest/" + name;
        fs::create_directories(practice + "/Dest");
        // propose comes first because it sets up the inbox side; the destination file and the
        // missing source are then arranged as the case asks.
        if (c.destinationExists) writeOldFile(to);
        if (!c.sourceStays) fs::remove(from);
        auto entry = doneMove(from, to, c.action);
        entry.status = c.status;
        ASSERT_TRUE(m.journal().save(entry));
    }
    // One start() handles all five entries, so the repair has to judge them one by one within the
    // same pass.
    m.start();
    for (const auto& c : cases) {
        const std::string name = std::string(c.name) + ".pdf";
        EXPECT_EQ(bool(row(practice + "/Dest/" + name)), c.repaired) << c.name;
        // The mirror of the check above: a row that is not repaired must stay at its old path, not
        // disappear.
        EXPECT_EQ(bool(row(inbox + "/" + name)), !c.repaired) << c.name;
        if (c.repaired) {
            EXPECT_EQ(row(practice + "/Dest/" + name)->status, qx::FileRecord::Status::accepted);
        }
    }
}

TEST_F(StartupTest, PathRepairLooksAtTheNewest500EntriesOnly) {
    auto& m = make();
    // The oldest entry would qualify, but 500 newer ones come first.
    propose(inbox, "old.pdf", practice + "/Dest", "old.pdf");
    fs::create_directories(practice + "/Dest");
    writeOldFile(practice + "/Dest/old.pdf");
    fs::remove(inbox + "/old.pdf");
    auto oldest = doneMove(inbox + "/old.pdf", practice + "/Dest/old.pdf");
    // The other entries are dated now, so an hour back makes this one number 501 from the newest,
    // just outside the 500.
    oldest.date -= std::chrono::hours(1);
    ASSERT_TRUE(m.journal().save(oldest));
    for (int i = 0; i < 500; ++i) {
        // Neither path exists on disk, so these entries qualify for no repair themselves and do
        // nothing but fill the window.
        auto newer = doneMove(inbox + "/gone-" + std::to_string(i), practice + "/nowhere-" + std::to_string(i));
        ASSERT_TRUE(m.journal().save(newer));
    }
    m.start();
    EXPECT_TRUE(row(inbox + "/old.pdf"));
    EXPECT_FALSE(row(practice + "/Dest/old.pdf"));
}

TEST_F(StartupTest, StartBeforeOnboardingRefreshesButNeitherIndexesNorWatches) {
    installModel(qx::ModelCatalog::embedder);
    set("organizeEnabled", true);
    installModel(qx::ModelCatalog::describer);
    auto& m = make();
    // With the models ready and organising switched on, the missing onboarding is what holds
    // indexing back. Without this check, zero runs could also mean that a model was not there.
    ASSERT_TRUE(m.modelState().isReady());
    m.start();
    EXPECT_EQ(model->indexingControl().lightIndexer().runsAsked(), 0u);
    EXPECT_TRUE(fakes.watcher->started.empty());

    set("onboardingDone", true);
    model.reset();
    auto& again = make();
    again.start();
    // The run counter is reached through the model, so it counts this start alone.
    EXPECT_EQ(model->indexingControl().lightIndexer().runsAsked(), 1u);
    EXPECT_EQ(fakes.watcher->started.size(), 1u);
}

TEST_F(StartupTest, ObservedValuesNotifyOnlyOnRealChanges) {
    auto& m = make();
    int toasts = 0, errors = 0, arrivals = 0;
    QObject::connect(&m, &AppModel::toastChanged, [&] { ++toasts; });
    QObject::connect(&m, &AppModel::lastErrorChanged, [&] { ++errors; });
    QObject::connect(&m, &AppModel::arrivalsChanged, [&] { ++arrivals; });
    Toast toast{qx::Uuid::random(), "File sistemato", "a.pdf", qx::Uuid::random()};
    m.setToast(toast);
    // The same toast with the same ids, so it equals the one already set and gives no signal.
    m.setToast(toast);
    m.setLastError(QStringLiteral("x"));
    m.setLastError(QStringLiteral("x"));
    // The list is empty before and after both refreshes, so neither counts as a change.
    m.refresh();
    m.refresh();
    EXPECT_EQ(toasts, 1);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(arrivals, 0);
    propose(inbox, "a.pdf", practice, "b.pdf");
    m.refresh();
    // The first refresh brings the proposal in and signals; this one reads the same list again and
    // stays silent.
    m.refresh();
    EXPECT_EQ(arrivals, 1);
}

}  // namespace

TEST_F(StartupTest, LibraryDamagedInTheMiddleIsReportedInItalianAndMovesNothing) {
    {
        fs::create_directories(fs::path(libraryFile()).parent_path());
        // Opened in an inner block so that the library is closed, and its file complete, before
        // the bytes are overwritten.
        auto library = qx::Library::open(libraryFile());
        ASSERT_TRUE(library.ok());
        std::vector<qx::FileRecord> records;
        for (int i = 0; i < 400; ++i) {
            qx::FileRecord r = qx::FileRecord::make(inbox + "/f" + std::to_string(i) + ".pdf", "f.pdf",
                                                    qx::FileRecord::Status::indexed, qx::FileKind::document,
                                                    qx::FileCategory::documents);
            // 400 texts of 3000 characters make 1.2 million bytes, about 293 pages of 4096, so the
            // middle of the file lies far from its header.
            r.text = std::string(3000, char('a' + i % 26));
            records.push_back(r);
        }
        ASSERT_TRUE((*library)->upsertAll(records).ok());
    }
    const size_t pages = fs::file_size(libraryFile()) / 4096;
    {
        // Opening with in and out together keeps the existing content; out alone would empty the
        // file.
        std::fstream file(libraryFile(), std::ios::in | std::ios::out | std::ios::binary);
        // The whole-number division comes first, which puts the offset on a page boundary: 301
        // pages give 150 × 4096 = 614400.
        file.seekp(std::streamoff(pages / 2 * 4096));
        const std::string garbage(8 * 4096, '\x5a');
        file.write(garbage.data(), std::streamsize(garbage.size()));
    }
    // The error is expected without a start(), so the damage has to be found while the model is
    // being built.
    auto& m = make();
    EXPECT_FALSE(m.canAct());
    ASSERT_TRUE(m.lastError());
    EXPECT_EQ(
        *m.lastError(),
        QStringLiteral("Archivio non disponibile (L'archivio è danneggiato). Per sicurezza non sposto nessun file."));
}

TEST_F(StartupTest, LibraryOnAReadOnlyDiskIsSearchedButNothingIsIndexedOrMoved) {
    make();
    propose(inbox, "scan.pdf", practice + "/Documenti", "fattura.pdf", 0.99);
    // The row was written while the folder was still writable; closing this model leaves it to the
    // read-only one.
    model.reset();
    const fs::path folder = fs::path(libraryFile()).parent_path();

    // The steps run where the folder is a read-only disk (see ReadOnlyFolder.h).
    const int failed = qxtest::runWithFolderReadOnly(folder, libraryFile(), [&] {
        // Failures come back as step numbers because the steps run in a separate process, where a
        // failed EXPECT would not reach this test. Zero means that every step held.
        auto& m = make();
        // Read-only and in memory are different states: here the real library stays open, which is
        // why the row is still found in step 4.
        if (!m.library().isReadOnly() || m.library().isInMemory()) return 1;
        if (m.canAct()) return 2;
        if (m.lastError() != AppModel::readOnlyLibraryText()) return 3;
        m.start();
        if (m.totalFiles() != 1 || m.arrivals().size() != 1) return 4;
        if (m.accept(m.arrivals()[0], std::nullopt, qx::Uuid::random(), true) != AppModel::readOnlyLibraryText())
            return 5;
        if (!fs::exists(inbox + "/scan.pdf")) return 6;
        return 0;
    });
    // Comes before the comparison with zero, so that a system without the needed namespace skips
    // the test instead of reporting a failed step.
    if (failed == qxtest::noReadOnlyView) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(failed, 0) << "step that failed in the read-only process";
}
