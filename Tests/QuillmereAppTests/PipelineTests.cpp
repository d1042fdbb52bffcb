/*
 * Drives the pipeline with fakes of the reader, describer and embedder, and checks which rows it
 * stores, in what order it takes files and what it reports. A typical test calls start(), creates
 * files with file(), enqueues their paths, waits in settle() and reads the rows back with
 * stored(). Time has two sources: a manual clock for timers and durations, and a wall time moved
 * by hand for the age of files. The pipeline's callbacks fill reports and updates under one lock.
 * The closing pair of tests works on a library on disk, with a second process that is killed while
 * it writes.
 */
#include "CrashVictim.h"
#include "QuillmereApp/Model/Pipeline.h"
#include "Support/ServiceFakes.h"
#include "Support/AppTestEnvironment.h"
#include "Support/ManualClock.h"

#include "QXCore/FilePath.h"
#include "QXIndex/Library.h"

#include <filesystem>
#include <fstream>
#include <mutex>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using qx::FileRecord;
using qxapp::Pipeline;
namespace fs = std::filesystem;

namespace {

class PipelineTest : public qxtest::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        library = *qx::Library::inMemory();
        watched = inHome("Scaricati");
        root = inHome("Archivio");
        fs::create_directories(watched);
        // The wall time is taken once and then stands still until moveWallClock(), so a file does
        // not grow older while a slow test runs.
        wallNow = std::chrono::system_clock::now();
    }
    void TearDown() override {
        // The pipeline goes first, while the lock, the vectors and the test environment its
        // callbacks rely on still exist. Left to the member's own destruction, it would outlive
        // AppTest::TearDown().
        pipeline.reset();
        AppTest::TearDown();
    }

    // An empty folder list means the watched folder alone. The services take the library pointer
    // as it is at this call, so a test that wants another library has to assign it before start().
    // The progress handler is set before configure(), so it is in place when the first file is
    // offered.
    void start(std::vector<std::string> folders = {}, bool renameClearNames = false) {
        Pipeline::Services services{library, reader, describer, embedder, &clock, [this] { return now(); }};
        pipeline = std::make_unique<Pipeline>(services);
        pipeline->setProgressHandler([this](Pipeline::Progress p) {
            std::lock_guard guard(lock);
            reports.push_back(p);
        });
        if (folders.empty()) folders = {watched};
        pipeline->configure(qx::NamingLanguage::italian, {}, root, folders, renameClearNames,
                            [this](const FileRecord& r) {
                                std::lock_guard guard(lock);
                                updates.push_back(r);
                            });
    }
    // The pipeline gets this function through its services and may call it while the test moves
    // the time, hence the lock. It is a different lock from the one for reports and updates, so
    // the two never wait for each other.
    qx::Instant now() const {
        std::lock_guard guard(clockLock);
        return wallNow;
    }
    // This changes how old files look but fires no timer; a test that waits for a timer must
    // advance the manual clock too.
    void moveWallClock(std::chrono::seconds by) {
        std::lock_guard guard(clockLock);
        wallNow += by;
    }

    // A file written a minute ago (so not young) unless told otherwise.
    std::string file(const std::string& name, std::optional<qx::Instant> modified = std::nullopt,
                     const std::string& folder = "") {
        std::string path = (folder.empty() ? watched : folder) + "/" + name;
        qxtest::writeFile(path, "contenuto");
        // The date is cut to whole seconds, so a file comes out up to a second older than asked:
        // with now() at 100.7 s, a date of now() - 1s becomes 99 s and the file is 1.7 s old.
        const auto since = modified.value_or(now() - 60s).time_since_epoch();
        qxtest::setModified(path, double(std::chrono::duration_cast<std::chrono::seconds>(since).count()));
        return path;
    }
    // Idle means that no work is queued or running. A young file that waits for its timer does not
    // count, so this can return true before that file has been read.
    bool settle() {
        return qxtest::spinUntil([&] { return pipeline->isIdle(); });
    }
    // A failed lookup and a path without a row both give nullopt. The record is a copy, so a test
    // has to call this again to see later changes.
    std::optional<FileRecord> stored(const std::string& path) {
        auto found = library->fileAtPath(path);
        return found ? *found : std::nullopt;
    }
    std::vector<Pipeline::Progress> progress() {
        std::lock_guard guard(lock);
        return reports;
    }

    std::shared_ptr<qx::Library> library;
    std::shared_ptr<qxtest::FakeReader> reader = std::make_shared<qxtest::FakeReader>();
    std::shared_ptr<qxtest::FakeDescriber> describer =
        std::make_shared<qxtest::FakeDescriber>();
    std::shared_ptr<qxtest::FakeEmbedder> embedder = std::make_shared<qxtest::FakeEmbedder>();
    qxtest::ManualClock clock;
    mutable std::mutex clockLock;
    qx::Instant wallNow;
    // Guards reports and updates, which the pipeline's callbacks fill.
    std::mutex lock;
    std::vector<Pipeline::Progress> reports;
    std::vector<FileRecord> updates;
    std::unique_ptr<Pipeline> pipeline;
    std::string watched, root;
};

TEST_F(PipelineTest, StoresAProposalWithNameFolderEmbeddingAndReports) {
    start();
    std::string a = file("scan001.pdf"), b = file("scan002.pdf"), c = file("scan003.pdf");
    // The hook runs inside describe(), between the pipeline's start and end times for the file.
    // Advancing the clock there makes the file appear to take 8 s without any real waiting.
    describer->whileDescribing = [&](const std::string& name) {
        if (name == "scan001.pdf") clock.advance(8s);  // the first file takes 8 s
    };
    pipeline->enqueue({a, b, c}, false);
    ASSERT_TRUE(settle());

    auto record = stored(a);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, FileRecord::Status::proposed);
    EXPECT_EQ(record->kind, qx::FileKind::document);
    EXPECT_EQ(record->source, "Enel");
    ASSERT_TRUE(record->proposedFolder && record->proposedName);
    EXPECT_TRUE(qx::filepath::isWithin(*record->proposedFolder, root)) << *record->proposedFolder;
    EXPECT_TRUE(record->embedding.has_value());
    EXPECT_EQ(record->text, "testo di scan001.pdf");
    {
        std::lock_guard guard(embedder->lock);
        ASSERT_FALSE(embedder->documents.empty());
        // The embedded text is the proposed name, the card's two texts and its source, each on its
        // own line, then an empty line and the text of the file. The exact string is compared, so
        // a change of order or line breaks fails here.
        EXPECT_EQ(embedder->documents[0], *record->proposedName +
                                              "\nbolletta luce\nBolletta della luce di marzo\nEnel\n\n"
                                              "testo di scan001.pdf");
    }
    auto seen = progress();
    // Three files give five reports: one when the batch is queued, one after each file, and a last
    // one that sets the counts back to zero.
    ASSERT_EQ(seen.size(), 5u);
    // 3.0 is the average, in seconds, before any file has been timed. The closing report clears
    // the counts but keeps the average reached, 4.0.
    EXPECT_EQ(seen[0], (Pipeline::Progress{0, 3, 3.0}));
    EXPECT_EQ(seen[1], (Pipeline::Progress{1, 3, 4.0})) << "0.8 * 3 + 0.2 * 8";
    EXPECT_EQ(seen[3], (Pipeline::Progress{3, 3, 4.0})) << "instant files leave the average alone";
    EXPECT_EQ(seen[4], (Pipeline::Progress{0, 0, 4.0}));
    EXPECT_EQ(updates.size(), 3u);
}

TEST_F(PipelineTest, NamesAreUniqueButAFileNeverHoldsItsOwnName) {
    start();
    std::string first = file("scan1.pdf"), second = file("scan2.pdf");
    pipeline->enqueue({first, second}, false);
    ASSERT_TRUE(settle());
    auto one = stored(first), two = stored(second);
    ASSERT_TRUE(one && two);
    // The suffix goes between stem and extension: if the first file gets S.pdf, the second gets
    // S-v2.pdf.
    std::string stem = qx::filepath::withoutExtension(*one->proposedName);
    EXPECT_EQ(*two->proposedName, stem + "-v2.pdf") << "the first proposal already holds the name";

    // A file already where it belongs, under the name it would get, stays and counts as done.
    std::string home = *one->proposedFolder;
    fs::create_directories(home);
    // The new file has the proposed name and already sits in the proposed folder, so there is
    // nothing left to rename or move.
    std::string inPlace = file(*one->proposedName, std::nullopt, home);
    // Both rows go, so no stored proposal holds the name any longer. What is left is the file
    // itself on disk, and that must not count as a clash with its own name.
    ASSERT_TRUE(library->removeFile(first));
    ASSERT_TRUE(library->removeFile(second));
    // The target folder has to be configured as well, because offers from outside the configured
    // folders are dropped. The null callback ends the collecting of updates.
    pipeline->configure(qx::NamingLanguage::italian, {}, root, {watched, home}, false, nullptr);
    pipeline->enqueue({inPlace}, false);
    ASSERT_TRUE(settle());
    auto placed = stored(inPlace);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->proposedName, one->proposedName);
    EXPECT_EQ(placed->status, FileRecord::Status::accepted);

    // Another file of that kind now meets the name on disk.
    std::string third = file("scan3.pdf");
    pipeline->enqueue({third}, false);
    ASSERT_TRUE(settle());
    // The suffix is -v2 again and not -v3, since the row that held -v2 was removed above.
    EXPECT_EQ(stored(third)->proposedName, stem + "-v2.pdf");
}

TEST_F(PipelineTest, ClearNamesAreKeptUnlessRenamingIsOn) {
    start();
    std::string clear = file("Bolletta luce marzo Enel.pdf");
    pipeline->enqueue({clear}, false);
    ASSERT_TRUE(settle());
    auto kept = stored(clear);
    ASSERT_TRUE(kept);
    // The describer returns its usual card here too, so the name is kept because of its own
    // wording and not for lack of a proposal.
    EXPECT_EQ(kept->proposedName, "Bolletta luce marzo Enel.pdf");
    ASSERT_FALSE(kept->reasons.empty());
    EXPECT_EQ(kept->reasons[0], "Nome già chiaro: lo tengo");

    pipeline->configure(qx::NamingLanguage::italian, {}, root, {watched}, true, nullptr);
    // The row has to go first. A stored file whose date has not changed is not read again, so the
    // new setting would have no effect on it.
    ASSERT_TRUE(library->removeFile(clear));
    pipeline->enqueue({clear}, false);
    ASSERT_TRUE(settle());
    EXPECT_NE(stored(clear)->proposedName, "Bolletta luce marzo Enel.pdf");
}

TEST_F(PipelineTest, SenderCheckLowersConfidenceOnlyForDocumentsWithAnUnnamedSender) {
    // The cases differ in kind, source and text. "Enel Energia" against "fattura ENEL marzo"
    // passes, so one matching word is enough and case does not matter. "Enel" against "fattura
    // della luce" is the case that costs 0.2. A missing source or a photo leaves the check out.
    struct Case {
        const char* name;
        qx::FileKind kind;
        std::optional<std::string> source;
        std::string text;
        bool lowered;
    } cases[] = {
        {"a1.pdf", qx::FileKind::document, "Enel Energia", "fattura ENEL marzo", false},
        {"a2.pdf", qx::FileKind::document, "Enel", "fattura della luce", true},
        {"a3.pdf", qx::FileKind::document, std::nullopt, "fattura", false},
        {"a4.jpg", qx::FileKind::photo, "Enel", "nulla", false},
    };
    start();
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        paths.push_back(file(c.name));
        reader->texts[c.name] = c.text;
        qx::FileCard card = describer->card;
        // Starting from the default card keeps the other fields equal, so kind and source are what
        // can change the confidence from case to case.
        card.kind = c.kind;
        card.source = c.source;
        describer->cards[c.name] = card;
    }
    // The same card without the check, for the unlowered confidence.
    pipeline->enqueue(paths, false);
    ASSERT_TRUE(settle());
    for (size_t i = 0; i < paths.size(); ++i) {
        const Case& c = cases[i];
        qx::FileCard card = describer->cards[c.name];
        qx::HiddenFacts facts;
        // The reference value comes from the organizer itself, so this test fixes the 0.2 taken
        // off for the sender and not the base score, which may change freely. The tolerance below
        // is there for floating-point rounding.
        double expected = qx::Organizer(qx::NamingLanguage::italian, {}).confidence(card, facts);
        auto record = stored(paths[i]);
        ASSERT_TRUE(record);
        EXPECT_NEAR(record->confidence, expected - (c.lowered ? 0.2 : 0.0), 1e-9) << c.name;
    }
}

TEST_F(PipelineTest, YoungFilesWaitThreeSecondsAndFutureDatesDoNot) {
    start();
    // With the cut to whole seconds this file is between one and two seconds old, still under the
    // three-second limit.
    std::string young = file("giovane.pdf", now() - 1s);
    std::string future = file("futuro.pdf", now() + 3600s);
    pipeline->enqueue({young, future}, false);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(stored(young)) << "written a second ago";
    EXPECT_TRUE(stored(future)) << "a date in the future is read at once, not re-queued for ever";

    // Two clocks have to move. The wall time makes the file old enough, at least 1 s + 3 s = 4 s,
    // and the manual clock fires the timer that offers it again. Draining comes in between because
    // an advance made before the timer is armed would leave it waiting for another 3 s.
    moveWallClock(3s);
    qxtest::drainEvents();  // the re-offer is armed on the model thread
    clock.advance(3s);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(stored(young));
    // Two descriptions for two files: the wait did not cause a second reading of either.
    EXPECT_EQ(describer->describedNames().size(), 2u);
}

TEST_F(PipelineTest, OffersAreFilteredByScopeQueueAndStoredState) {
    start();
    std::string fresh = file("nuovo.pdf");
    // Folders are watched without their subfolders, so a file in "sub" is out of scope although
    // its path begins with the watched one.
    std::string nested = file("nested.pdf", std::nullopt, watched + "/sub");
    std::string outside = file("fuori.pdf", std::nullopt, inHome("Altro"));
    std::string same = file("uguale.pdf");
    std::string moved = file("cambiato.pdf");
    std::string broken = file("rotto.pdf");
    // Puts a row in the library as if an earlier run had handled the file. The given date is what
    // the pipeline later compares with the date on disk.
    auto storeAs = [&](const std::string& path, FileRecord::Status status, qx::Instant fileDate) {
        FileRecord r = FileRecord::make(path, fs::path(path).filename().string(), status, qx::FileKind::document,
                                        qx::FileCategory::documents);
        r.fileDate = fileDate;
        r.addedDate = now();
        ASSERT_TRUE(library->upsert(r));
    };
    auto modified = [](const std::string& p) { return qxtest::fileModified(p); };
    // A stored date counts as unchanged when it is within a second of the file's own: 1 s off is
    // skipped, 1.5 s off is read again. The failed row carries the exact date and is still
    // retried, so its status matters more than the date.
    storeAs(same, FileRecord::Status::proposed, modified(same) + 1s);
    storeAs(moved, FileRecord::Status::kept, modified(moved) + 1500ms);
    storeAs(broken, FileRecord::Status::failed, modified(broken));

    // With the describer held, no file can be finished while the offers are sorted out, so the
    // second "nuovo.pdf" meets the first one still pending and not its finished row.
    describer->hold();
    pipeline->enqueue({fresh, fresh, nested, outside, same, moved, broken}, false);
    describer->release();
    ASSERT_TRUE(settle());
    auto names = describer->describedNames();
    // The order of work is not the point here, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"cambiato.pdf", "nuovo.pdf", "rotto.pdf"}));

    pipeline->enqueue({broken}, false);
    ASSERT_TRUE(settle());
    EXPECT_EQ(describer->describedNames().size(), 3u) << "a failed file is retried once per run";
    EXPECT_EQ(stored(moved)->status, FileRecord::Status::kept) << "the user's choice survives a re-read";
}

TEST_F(PipelineTest, UrgentOffersGoFirstAndConfigureDropsFilesOfRemovedFolders) {
    std::string other = inHome("Desktop");
    start({watched, other});
    std::string busy = file("busy.pdf"), c = file("c.pdf"), a = file("a.pdf"), b = file("b.pdf");
    std::string gone = file("gone.pdf", std::nullopt, other);
    describer->hold();
    pipeline->enqueue({busy}, false);
    // The fake notes a name before it waits at its gate, so one name means that "busy.pdf" is
    // being worked on. Without this wait the later offers could overtake it, and the expected
    // order would depend on timing.
    ASSERT_TRUE(qxtest::spinUntil([&] { return describer->describedNames().size() == 1; }));
    pipeline->enqueue({c, gone}, false);
    // Urgent paths go ahead of the queue with the last one first. The queue c, gone becomes b, a,
    // c, gone, and the configure() below takes out gone, whose folder is no longer listed.
    pipeline->enqueue({a, b}, true);
    // The null callback replaces the one for updates alone; the progress handler set in start()
    // stays and delivers the closing report checked below.
    pipeline->configure(qx::NamingLanguage::italian, {}, root, {watched}, false, nullptr);
    describer->release();
    ASSERT_TRUE(settle());
    EXPECT_EQ(describer->describedNames(), (std::vector<std::string>{"busy.pdf", "b.pdf", "a.pdf", "c.pdf"}));
    auto seen = progress();
    ASSERT_FALSE(seen.empty());
    // The dropped file must not leave the total waiting for it. The average is still 3.0 because
    // the manual clock never moves, so no file takes measurable time.
    EXPECT_EQ(seen.back(), (Pipeline::Progress{0, 0, 3.0})) << "the batch still ends";
}

TEST_F(PipelineTest, FailuresAreStoredKeepingTheRowItsProjectAndTheUsersChoice) {
    start();
    std::string unreadable = file("illeggibile.pdf");
    std::string known = file("noto.pdf");
    std::string accepted = file("accettato.pdf");
    // The project is saved first because the row below needs the id the library gives it.
    auto project = library->save(qx::ProjectRecord{std::nullopt, "Casa", 1, std::nullopt});
    ASSERT_TRUE(project);
    FileRecord old = FileRecord::make(known, "noto.pdf", FileRecord::Status::proposed, qx::FileKind::document,
                                      qx::FileCategory::documents);
    old.addedDate = now() - 86400s;
    old.projectID = project->id;
    auto oldStored = library->upsert(old);
    // A row the user has already decided on: name, folder and details must all come through a
    // failed reading untouched.
    FileRecord choice = FileRecord::make(accepted, "accettato.pdf", FileRecord::Status::accepted,
                                         qx::FileKind::document, qx::FileCategory::documents);
    choice.proposedName = "Bolletta.pdf";
    choice.proposedFolder = root + "/Bollette";
    choice.details = "descrizione di prima";
    ASSERT_TRUE(library->upsert(choice));

    // The fake reader matches bare file names, not paths.
    reader->failing = {"illeggibile.pdf", "noto.pdf", "accettato.pdf"};
    pipeline->enqueue({unreadable, known, accepted}, false);
    ASSERT_TRUE(settle());
    auto failed = stored(unreadable);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, FileRecord::Status::failed);
    EXPECT_EQ(failed->summary, "Impossibile leggere illeggibile.pdf");
    EXPECT_EQ(failed->kind, qx::FileKind::other);

    auto again = stored(known);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, FileRecord::Status::failed);
    // The failure is written into the existing row: a new row would have another id and lose the
    // project and the date the file was added. Dates are compared in whole milliseconds, so finer
    // digits need not survive the trip through the library.
    EXPECT_EQ(again->id, oldStored->id);
    EXPECT_EQ(again->projectID, project->id);
    EXPECT_EQ(std::chrono::floor<std::chrono::milliseconds>(again->addedDate),
              std::chrono::floor<std::chrono::milliseconds>(old.addedDate));

    auto kept = stored(accepted);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, FileRecord::Status::accepted);
    EXPECT_EQ(kept->proposedName, "Bolletta.pdf");
    EXPECT_EQ(kept->details, "descrizione di prima");

    // The model is missing: every file fails with its text, no embedding attempted.
    reader->failing.clear();
    describer->error = "Il modello non è ancora sul computer.";
    std::string next = file("prossimo.pdf");
    // The count is taken beforehand so that the check below shows whether this one file reached
    // the embedder.
    size_t embeddingsBefore = embedder->documents.size();
    pipeline->enqueue({next}, false);
    ASSERT_TRUE(settle());
    EXPECT_EQ(stored(next)->summary, "Il modello non è ancora sul computer.");
    EXPECT_EQ(embedder->documents.size(), embeddingsBefore);

    // The embedder fails: the proposal is stored without a vector.
    describer->error.reset();
    embedder->failing = true;
    std::string plain = file("semplice.pdf");
    pipeline->enqueue({plain}, false);
    ASSERT_TRUE(settle());
    EXPECT_EQ(stored(plain)->status, FileRecord::Status::proposed);
    EXPECT_FALSE(stored(plain)->embedding.has_value());
}

TEST_F(PipelineTest, IdleForFiveMinutesReleasesTheModelsOnce) {
    start();
    pipeline->enqueue({file("x.pdf")}, false);
    ASSERT_TRUE(settle());
    // The idle timer has to be armed before the clock moves, or the 299 s would pass without
    // counting towards it.
    qxtest::drainEvents();
    // 299 s is one second short of the five minutes, and the next advance of 1 s reaches 300 s
    // exactly. The 600 s after that must not release again, because no new work came in between.
    clock.advance(299s);
    EXPECT_EQ(describer->unloads.load(), 0);
    clock.advance(1s);
    EXPECT_EQ(describer->unloads.load(), 1);
    EXPECT_EQ(embedder->unloads.load(), 1);
    clock.advance(600s);
    EXPECT_EQ(describer->unloads.load(), 1);
}

TEST_F(PipelineTest, ABurstReachesThePipelineOnceEach) {
    start();
    std::vector<std::string> paths;
    for (int i = 0; i < 2000; ++i) paths.push_back(file("burst" + std::to_string(i) + ".txt"));
    // Offered twice, as the watcher and the start-up listing may both do.
    pipeline->enqueue(paths, false);
    // By now a path may be queued, in work or already stored, depending on timing. In each of
    // these states the second offer has to be dropped.
    pipeline->enqueue(paths, true);
    ASSERT_TRUE(qxtest::spinUntil([&] { return pipeline->isIdle(); }, 60s));
    auto names = describer->describedNames();
    EXPECT_EQ(names.size(), paths.size());
    // The total alone would miss one file read twice and another left out, since it would still be
    // 2000. The set shows that the names are all different.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), paths.size());
    EXPECT_EQ(*library->countWithStatus(std::nullopt), 2000);
}

// The victim of the crash test below: run in a process of its own (this program started again
// with the environment naming the library and the folder), working until it is killed.
TEST(PipelineCrashVictim, WorksUntilKilled) {
    // In an ordinary run there is no victim, so the test skips itself and never reaches the
    // endless loop below.
    auto victim = qxtest::crashVictim();
    if (!victim) GTEST_SKIP() << "only run by the crash test";
    ASSERT_TRUE(victim->library);
    auto slow = std::make_shared<qxtest::FakeDescriber>();
    // At 20 ms a file, the 300 files of the crash test take at least 6 s, which leaves ample time
    // to kill the process halfway.
    slow->whileDescribing = [](const std::string&) { usleep(20000); };  // the kill lands mid-batch
    // Unlike the fixture, this process passes no manual clock and no wall time.
    Pipeline::Services services{victim->library,
                                std::make_shared<qxtest::FakeReader>(),
                                slow,
                                std::make_shared<qxtest::FakeEmbedder>(),
                                nullptr,
                                {}};
    Pipeline work(services);
    work.configure(qx::NamingLanguage::italian, {}, victim->folder + "/../Archivio", {victim->folder}, false, nullptr);
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(victim->folder)) paths.push_back(entry.path().string());
    // A directory listing has no fixed order; sorting makes each run work through the files in the
    // same one.
    std::sort(paths.begin(), paths.end());
    work.enqueue(paths, false);
    // pause() returns after a handled signal, hence the loop. The process must not end by itself,
    // because the parent's kill is what finishes it.
    for (;;) pause();
}

TEST_F(PipelineTest, KilledMidBatchTheLibraryStaysSoundAndTheWorkResumes) {
    // The library has to be a file here: one in memory would vanish with the killed process and
    // leave nothing to examine.
    const std::string libraryPath = inHome("kill/library.sqlite");
    fs::create_directories(inHome("kill"));
    std::vector<std::string> paths;
    for (int i = 0; i < 300; ++i) paths.push_back(file("k" + std::to_string(i) + ".pdf"));

    // Let part of the batch land, then kill without warning.
    ASSERT_TRUE(qxtest::killVictimMidWork("PipelineCrashVictim.WorksUntilKilled", libraryPath, watched));

    auto lib = qx::Library::open(libraryPath);
    ASSERT_TRUE(lib) << lib.error().message;
    auto check = (*lib)->read([](qx::sql::Database& db) -> qx::Result<std::string> {
        auto st = db.prepare("PRAGMA integrity_check");
        if (!st) return st.error();
        auto row = st->step();
        if (!row) return row.error();
        return st->text(0);
    });
    ASSERT_TRUE(check);
    EXPECT_EQ(*check, "ok");
    int64_t before = *(*lib)->countWithStatus(std::nullopt);
    // Fewer than 300 rows shows that the kill came before the batch was finished; otherwise there
    // would be nothing to resume.
    EXPECT_LT(before, 300);

    // start() hands over whatever library the fixture holds, so the reopened one has to be in
    // place before it.
    library = *lib;
    start();
    // All 300 paths are offered again, including the stored ones; leaving those out is the
    // pipeline's job.
    pipeline->enqueue(paths, false);
    ASSERT_TRUE(qxtest::spinUntil([&] { return pipeline->isIdle(); }, 60s));
    EXPECT_EQ(*library->countWithStatus(std::nullopt), 300);
    // This describer belongs to the present process and knows nothing of the victim's work. If 120
    // rows had landed before the kill, it must see exactly 180 names.
    EXPECT_EQ(describer->describedNames().size(), size_t(300 - before)) << "stored files are not read twice";
}

}  // namespace
