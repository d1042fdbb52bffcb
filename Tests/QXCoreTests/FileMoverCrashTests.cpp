// A child process runs one operation and kills itself (SIGKILL) at its N-th step or journal
// save; the parent then runs recovery and checks that the file exists exactly once, where
// the journal says, with no entry left planned and nothing half-made left behind.
#include "MoverTestSupport.h"

#include <signal.h>
#include <sys/wait.h>

using namespace qx;
using namespace qxtest;

namespace {

// The order must match the names array in describe, which is indexed by the enumerator's integer
// value. A new value also needs a case in perform, and a new kind of undo needs the setup branches
// in prepare and expectedPlace.
enum class Operation { move, rename, trash, undoMove, undoTrash };

struct Scenario {
    Operation operation;
    // Applies to the operation under test alone. The setup step in prepare uses the default file
    // system, so an undo across disks starts from a file that an ordinary move put in place.
    bool acrossDisks;
};

std::string describe(const Scenario& s, int killAt) {
    const char* names[] = {"move", "rename", "trash", "undo of a move", "undo of a trash"};
    return std::string(names[static_cast<int>(s.operation)]) + (s.acrossDisks ? " across disks" : "") +
           ", killed at event " + std::to_string(killAt);
}

class FileMoverCrashTest : public MoverFixture {
protected:
    // One tree per run: <root>/<run>/{in,out}, the journal beside them.
    struct Run {
        fs::path base;
        fs::path journalPath;
        fs::path original;
        std::string payload;
        std::optional<Uuid> setupEntry;  // the entry an undo reverses
    };

    // The index must not be reused within a test: it names the tree and goes into the payload. Run
    // 7 holds "payload 7 " followed by 1000 x's, and check finds the file again by that content,
    // wherever it ended up.
    Run prepare(const Scenario& s, int index) {
        Run run;
        run.base = root / ("run" + std::to_string(index));
        run.journalPath = run.base / "journal.jsonl";
        run.payload = "payload " + std::to_string(index) + " " + std::string(1000, 'x');
        run.original = makeFile(run.base / "in/Scansione 001.pdf", run.payload);
        if (s.operation == Operation::undoMove || s.operation == Operation::undoTrash) {
            // Both objects end with this block, so the operation under test opens the journal
            // afresh from its file.
            FileJournal journal(run.journalPath.string());
            FileMover mover(journal, 0, {});
            auto done = s.operation == Operation::undoMove ? mover.move(run.original, run.base / "out/Fatture",
                                                                        "fattura.pdf", batch, "Proposta accettata")
                                                           : mover.trash(run.original, batch, "Pulizia");
            EXPECT_TRUE(done) << done.error().message;
            if (done) run.setupEntry = done->id;
            // Fresh-looking after the move: the undo's stability check must pass.
            if (done) setAge(done->toPath, 60);
        }
        return run;
    }

    // Runs the operation; `event` is called at every step and after every journal save.
    void perform(const Scenario& s, const Run& run, FileJournal& journal, FileSystem& system,
                 const std::function<void()>& event) {
        // Saves and mover steps feed the same callback, so a kill number counts through one
        // combined sequence and can fall between a change on disk and the save that records it.
        journal.saved = [&](const JournalEntry&) { event(); };
        FileMover mover(journal, 0, {}, system);
        mover.setStepHook([&](FileMover::Step) { event(); });
        switch (s.operation) {
            case Operation::move:
                (void)mover.move(run.original, run.base / "out/Fatture/2024", "fattura.pdf", batch, "r");
                break;
            case Operation::rename:
                (void)mover.move(run.original, run.base / "in", "fattura-enel.pdf", batch, "r");
                break;
            case Operation::trash: (void)mover.trash(run.original, batch, "Pulizia"); break;
            case Operation::undoMove:
            case Operation::undoTrash: (void)mover.undo(*run.setupEntry); break;
        }
        // The journal outlives this call but the hook refers to the caller's callback, so it is
        // cleared before that reference goes stale.
        journal.saved = nullptr;
    }

    // A rehearsal in the parent, with no kill, that measures how many events the scenario has. The
    // kill loop relies on a later run of the same scenario giving the same sequence.
    int countEvents(const Scenario& s, int index) {
        Run run = prepare(s, index);
        FileJournal journal(run.journalPath.string());
        FaultyFileSystem system;
        system.acrossDisks = s.acrossDisks;
        int events = 0;
        perform(s, run, journal, system, [&] { ++events; });
        return events;
    }

    // Where the journal says the payload is, after recovery.
    fs::path expectedPlace(const Scenario& s, const Run& run, FileJournal& journal) {
        std::vector<JournalEntry> all = journal.all();
        // An undo has two valid outcomes. Either its own entry is done, the file is at that
        // entry's destination and the reversed entry is marked undone, or the undo left no done
        // entry and the reversed one still stands.
        if (s.operation == Operation::undoMove || s.operation == Operation::undoTrash) {
            JournalEntry reversed = journal.entry(*run.setupEntry)->value();
            for (const JournalEntry& e : all)
                if (e.undoOf == run.setupEntry && e.status == JournalEntry::Status::done) {
                    EXPECT_EQ(reversed.status, JournalEntry::Status::undone);
                    return e.toPath;
                }
            EXPECT_EQ(reversed.status, JournalEntry::Status::done);
            return reversed.toPath;
        }
        for (const JournalEntry& e : all)
            if (e.status == JournalEntry::Status::done) return e.toPath;
        // With no done entry the operation counts as not having happened, so the file must still
        // be at its source.
        return run.original;
    }

    void check(const Scenario& s, const Run& run, int killAt) {
        SCOPED_TRACE(describe(s, killAt));
        // A new journal object reads what the dead child left in the file, as an app would after a
        // restart. Recovery has to run before the disk is inspected, since it settles planned
        // entries and clears leftovers.
        FileJournal journal(run.journalPath.string());
        FileMover mover(journal, 0, {});
        auto recovered = mover.recover();
        ASSERT_TRUE(recovered) << recovered.error().message;
        EXPECT_TRUE(journal.entriesWithStatus(JournalEntry::Status::planned)->empty());

        std::vector<fs::path> copies;
        for (auto& item : fs::recursive_directory_iterator(run.base)) {
            const std::string name = item.path().filename().string();
            EXPECT_NE(name.rfind(".qx-", 0), 0u) << "leftover " << item.path();
            if (item.is_regular_file() && read(item.path()) == run.payload) copies.push_back(item.path());
        }
        // The trash is shared by the runs and still holds items from earlier ones; their different
        // payloads keep them out of the count.
        for (auto& item : fs::directory_iterator(trashFiles()))
            if (read(item.path()) == run.payload) copies.push_back(item.path());
        // Zero copies would mean a lost file and two a duplicated one. The assertion stops here
        // because copies[0] is read next.
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0], expectedPlace(s, run, journal));

        // Every .trashinfo belongs to an item in the trash, and the reverse.
        for (auto& info : fs::directory_iterator(trashInfo())) {
            // Ten is the length of ".trashinfo": "a.pdf.trashinfo" has 15 characters and the first
            // 5, "a.pdf", name the item.
            std::string name = info.path().filename().string();
            EXPECT_TRUE(fs::exists(trashFiles() / name.substr(0, name.size() - 10))) << "orphan " << name;
        }
        for (auto& item : fs::directory_iterator(trashFiles()))
            EXPECT_TRUE(fs::exists(trashInfo() / (item.path().filename().string() + ".trashinfo"))) << item.path();

        // The journal stays consistent for what follows: recovery again changes nothing.
        EXPECT_EQ(*mover.recover(), 0);
    }

    const Uuid batch = Uuid::random();
};

TEST_F(FileMoverCrashTest, EveryFileExistsOnceWhereTheJournalSays) {
    // check iterates over both folders even for scenarios that trash nothing, and
    // directory_iterator throws when its folder is missing.
    fs::create_directories(trashFiles());
    fs::create_directories(trashInfo());
    const Scenario scenarios[] = {
        {Operation::move, false},     {Operation::rename, false},    {Operation::trash, false},
        {Operation::undoMove, false}, {Operation::undoTrash, false}, {Operation::move, true},
        {Operation::trash, true},     {Operation::undoMove, true},
    };
    int index = 0;
    for (const Scenario& s : scenarios) {
        const int events = countEvents(s, index++);
        // If the hooks stopped firing, the count would be 0 and the loop would run once without
        // killing anything, so a low count fails the test.
        ASSERT_GE(events, 3) << describe(s, 0);
        // Every event, and once more past the last one (the operation completes).
        for (int killAt = 1; killAt <= events + 1; ++killAt) {
            Run run = prepare(s, index++);
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            // The child leaves by the signal or by _exit, so it does not continue into the
            // parent's loop or run exit handlers inherited from the test program.
            if (child == 0) {
                FileJournal journal(run.journalPath.string());
                FaultyFileSystem system;
                system.acrossDisks = s.acrossDisks;
                int seen = 0;
                perform(s, run, journal, system, [&] {
                    // SIGKILL cannot be caught, so no destructor or cleanup code runs after this
                    // point, as in a real crash.
                    if (++seen == killAt) ::kill(::getpid(), SIGKILL);
                });
                ::_exit(0);
            }
            int status = 0;
            // The wait also keeps the parent from opening the journal while the child may still be
            // writing to it.
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            if (killAt <= events)
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << describe(s, killAt);
            else
                EXPECT_TRUE(WIFEXITED(status)) << describe(s, killAt);
            check(s, run, killAt);
        }
    }
}

}  // namespace
