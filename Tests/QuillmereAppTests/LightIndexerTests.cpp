/*
 * Exercises LightIndexer with a real library and a fake reader and embedder: what it stores, how
 * it reports, reads ahead and groups documents, when it takes a file as changed, and what it
 * cleans up. The usual path is to write files, call make() and then runOnce(), which starts a run
 * and waits until it is idle; the test then looks at the library, the recorded callbacks and the
 * fakes' counters. Callback records are guarded by one mutex. The last two tests are a pair: one
 * is the process that gets killed, the other finishes its work.
 */
#include "CrashVictim.h"
#include "QuillmereApp/Model/LightIndexer.h"
#include "Support/ServiceFakes.h"
#include "Support/AppTestEnvironment.h"

#include "QXIndex/Library.h"

#include <filesystem>
#include <fstream>
#include <mutex>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using qx::FileRecord;
using qxapp::LightIndexer;
namespace fs = std::filesystem;

namespace {

// The library is in memory, so each test begins with no rows. The indexer is created only by
// make(), which leaves time to tune the reader and the embedder or to swap the library.
class LightIndexerTest : public qxtest::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        library = *qx::Library::inMemory();
        docs = inHome("Documenti");
        fs::create_directories(docs);
    }
    // The indexer's callbacks write into this fixture, so it has to go before the base class tears
    // down the environment and before the members are destroyed.
    void TearDown() override {
        indexer.reset();
        AppTest::TearDown();
    }
    void make() {
        // The pause hook only counts its calls, so memory relief costs the tests no waiting time.
        LightIndexer::Services services{
            library, reader, embedder, nullptr, [this](std::chrono::milliseconds) { ++pauses; }, {}};
        indexer = std::make_unique<LightIndexer>(services);
        configure({docs});
    }
    // Separate from make() so that a test can configure the same indexer again with other roots.
    void configure(std::vector<std::string> roots) {
        indexer->configure(
            std::move(roots),
            [this](std::optional<LightIndexer::Progress> p) {
                std::lock_guard guard(lock);
                reports.push_back(p);
            },
            [this](const FileRecord& r) {
                std::lock_guard guard(lock);
                updates.push_back(r);
            });
    }
    // Only the reports are cleared: updates, reader calls and pauses add up over the runs of a
    // test. A failed ASSERT in here ends this helper, not the test that called it.
    void runOnce() {
        {
            std::lock_guard guard(lock);
            reports.clear();
        }
        indexer->start();
        ASSERT_TRUE(qxtest::spinUntil([&] { return indexer->isIdle(); }));
    }
    // Sets the modification time explicitly, because a run compares it with the stored date to
    // decide whether to read the file again. Returns the full path, which is the key for stored().
    std::string file(const std::string& relative, const std::string& content = "contenuto",
                     long modified = 1'700'000'000) {
        std::string path = docs + "/" + relative;
        qxtest::writeFile(path, content);
        qxtest::setModified(path, modified);
        return path;
    }
    // A failed lookup and a missing row both come back as nullopt.
    std::optional<FileRecord> stored(const std::string& path) {
        auto found = library->fileAtPath(path);
        return found ? *found : std::nullopt;
    }
    // Stores a record with the fields a proposal carries. The distance between fileDate and the
    // file's own time decides whether the next run sees a change; the returned copy has the id.
    FileRecord storeAs(const std::string& path, FileRecord::Status status, long fileDate) {
        FileRecord r = FileRecord::make(path, fs::path(path).filename().string(), status, qx::FileKind::document,
                                        qx::FileCategory::invoices);
        r.fileDate = qx::Instant(std::chrono::seconds(fileDate));
        r.source = "Enel";
        r.proposedName = "Bolletta Enel.pdf";
        r.proposedFolder = "/archivio/Bollette";
        r.reasons = {"Mittente: Enel"};
        r.text = "vecchio testo";
        auto saved = library->upsert(r);
        EXPECT_TRUE(saved);
        return saved ? *saved : r;
    }

    std::shared_ptr<qx::Library> library;
    std::shared_ptr<qxtest::FakeReader> reader = std::make_shared<qxtest::FakeReader>();
    std::shared_ptr<qxtest::FakeEmbedder> embedder = std::make_shared<qxtest::FakeEmbedder>();
    std::unique_ptr<LightIndexer> indexer;
    std::mutex lock;
    std::vector<std::optional<LightIndexer::Progress>> reports;
    std::vector<FileRecord> updates;
    std::atomic<int> pauses{0};
    std::string docs;
};

TEST_F(LightIndexerTest, StoresReadTextDatesKindAndOneVectorPerFile) {
    make();
    // Longer than both limits checked below: the summary keeps 300 characters and the embedder
    // gets 1500 after the file's stem and a line break, while the stored text stays whole.
    std::string longText(2000, 'a');
    std::string pdf = file("Fattura marzo.pdf");
    reader->texts["Fattura marzo.pdf"] = longText;
    std::string shot = file("Schermata.png");
    reader->kinds["Schermata.png"] = qx::FileKind::screenshot;
    // The screenshot and the photo get the same date from their names, but only the screenshot may
    // take it as its capture date.
    reader->facts["Schermata.png"].nameDate = qx::Instant(std::chrono::seconds(1'600'000'000));
    std::string photo = file("IMG_1.jpg");
    reader->kinds["IMG_1.jpg"] = qx::FileKind::photo;
    reader->facts["IMG_1.jpg"].nameDate = qx::Instant(std::chrono::seconds(1'600'000'000));
    reader->facts["IMG_1.jpg"].place = qx::Place{"Siena", "IT"};
    runOnce();

    auto doc = stored(pdf);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, FileRecord::Status::indexed);
    EXPECT_EQ(doc->kind, qx::FileKind::document);
    EXPECT_EQ(doc->summary, std::string(300, 'a'));
    EXPECT_EQ(doc->text, longText);
    EXPECT_EQ(doc->embeddingKind, "text");
    EXPECT_FALSE(doc->proposedName.has_value());
    {
        std::lock_guard guard(embedder->lock);
        ASSERT_EQ(embedder->documents.size(), 1u);
        EXPECT_EQ(embedder->documents[0], "Fattura marzo\n" + std::string(1500, 'a'));
        EXPECT_EQ(embedder->images.size(), 2u);
    }
    auto screenshot = stored(shot);
    ASSERT_TRUE(screenshot);
    EXPECT_EQ(screenshot->kind, qx::FileKind::screenshot);
    EXPECT_EQ(screenshot->captureDate, qx::Instant(std::chrono::seconds(1'600'000'000)));
    EXPECT_EQ(screenshot->embeddingKind, "image");
    auto picture = stored(photo);
    ASSERT_TRUE(picture);
    EXPECT_FALSE(picture->captureDate.has_value()) << "a photo takes no date from its name";
    // Only the city is stored, not the country code.
    EXPECT_EQ(picture->place, "Siena");
    EXPECT_EQ(picture->category, qx::FileCategory::photos);
    EXPECT_EQ(updates.size(), 3u);
}

// The embedder gets the pixels the reader helper decoded; a picture the helper could not decode
// is stored without a vector, and nothing is decoded here in its place.
TEST_F(LightIndexerTest, PicturesAreEmbeddedFromTheHelpersPixelsOnly) {
    make();
    file("buona.jpg");
    std::string broken = file("rotta.jpg");
    reader->undecoded.insert("rotta.jpg");
    runOnce();
    {
        std::lock_guard guard(embedder->lock);
        ASSERT_EQ(embedder->images.size(), 1u);
        // The file on disk holds plain text, so this grey pixel can only have come from the
        // reader.
        EXPECT_EQ(embedder->images[0], (qx::RgbImage{1, 1, {128, 128, 128}}));
    }
    auto unreadable = stored(broken);
    ASSERT_TRUE(unreadable);
    EXPECT_FALSE(unreadable->embedding.has_value());
}

TEST_F(LightIndexerTest, ReportsEveryFiveFilesThenNothingThenReleasesImages) {
    make();
    for (int i = 0; i < 12; ++i) file("f" + std::to_string(i) + ".txt");
    runOnce();
    // With 12 files the reports come at 0, 5 and 10 done, then the empty one; the last two files
    // get no report of their own.
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0], (LightIndexer::Progress{0, 12, 0.3}));
    EXPECT_EQ(reports[1]->done, 5);
    EXPECT_EQ(reports[2]->done, 10);
    EXPECT_FALSE(reports[3].has_value());
    EXPECT_EQ(embedder->releases.load(), 1);

    // Nothing new: one empty report, no release.
    runOnce();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].has_value());
    EXPECT_EQ(embedder->releases.load(), 1);
    // Still 12 after two runs: the second found every file unchanged and read none.
    EXPECT_EQ(reader->calls, 12);
}

TEST_F(LightIndexerTest, ReadsAheadInParallelButStoresAndReportsInOrder) {
    reader->parallel = 4;
    // Makes the reads last long enough to overlap; with instant reads the peak might never rise
    // above 1.
    reader->delay = 20ms;
    make();
    std::vector<std::string> paths;
    // Starting at 100 keeps all the numbers at three digits, and paths[5] is f105.txt, the file
    // that fails.
    for (int i = 0; i < 12; ++i) paths.push_back(file("f" + std::to_string(100 + i) + ".txt"));
    reader->failing.insert("f105.txt");
    runOnce();
    EXPECT_GT(reader->mostAtOnce.load(), 1);
    EXPECT_LE(reader->mostAtOnce.load(), 4);
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0]->done, 0);
    EXPECT_EQ(reports[1]->done, 5);
    EXPECT_EQ(reports[2]->done, 10);
    EXPECT_FALSE(reports[3].has_value());
    std::vector<std::string> order;
    for (const auto& r : updates) order.push_back(r.path);
    std::vector<std::string> expected;  // the scan's order, the unreadable file skipped
    // The expected order is taken from the scanner itself, so the test does not depend on how the
    // file system lists a folder.
    for (const auto& c : qx::ScopeScanner::candidates({docs}))
        if (c.path != paths[5]) expected.push_back(c.path);
    EXPECT_EQ(order, expected);
}

TEST_F(LightIndexerTest, DocumentsAlreadyReadAreEmbeddedTogetherEachKeepingItsVector) {
    reader->parallel = 4;
    embedder->delay = 50ms;  // the files behind are read while the model works
    embedder->vectorsByLength = true;
    make();
    std::map<std::string, std::string> texts;  // path → the text the model reads
    for (int i = 0; i < 12; ++i) {
        const std::string name = "f" + std::to_string(100 + i) + ".txt";
        // The lengths run 1, 4, 7 up to 34, so no two texts are equally long and a vector given to
        // the wrong file shows. For f100 the model reads "f100", a line break and one x: 6
        // characters, so its vector must start with 6.
        reader->texts[name] = std::string(size_t(i * 3 + 1), 'x');
        texts[file(name)] = fs::path(name).stem().string() + "\n" + reader->texts[name];
    }
    const std::string picture = file("foto.jpg");
    runOnce();
    EXPECT_EQ(embedder->documents.size(), texts.size());  // each document once
    EXPECT_EQ(embedder->images.size(), 1u) << "the picture, once";
    size_t most = 0;
    for (size_t b : embedder->batches) most = std::max(most, b);
    // More than one shows that grouping did happen; the next check holds it to the limit.
    EXPECT_GT(most, 1u);
    EXPECT_LE(most, LightIndexer::embedTogether);
    for (const auto& [path, text] : texts) {
        auto r = stored(path);
        ASSERT_TRUE(r && r->vector() && !r->vector()->empty()) << path;
        EXPECT_EQ(r->vector()->front(), float(text.size())) << path;
    }
}

TEST_F(LightIndexerTest, ChangedMeansMoreThanOneSecondAway) {
    make();
    std::string near = file("vicino.txt", "x", 1'700'000'001);
    std::string far = file("lontano.txt", "x", 1'700'000'002);
    FileRecord a = FileRecord::make(near, "vicino.txt", FileRecord::Status::indexed, qx::FileKind::document,
                                    qx::FileCategory::documents);
    a.fileDate = qx::Instant(std::chrono::seconds(1'700'000'000));
    ASSERT_TRUE(library->upsert(a));
    FileRecord b = a;
    b.path = far;
    b.fileDate = qx::Instant(std::chrono::milliseconds(1'700'000'000'500));
    ASSERT_TRUE(library->upsert(b));
    runOnce();
    EXPECT_EQ(reader->calls, 1) << "1.0 s away is unchanged, 1.5 s away is read again";
    // The record takes over the file's own date, so another run would find it unchanged.
    EXPECT_EQ(stored(far)->fileDate, qx::Instant(std::chrono::seconds(1'700'000'002)));
}

TEST_F(LightIndexerTest, ChangedPipelineRecordsKeepEverythingButWhatTheFileSays) {
    make();
    // The first two files are 100 seconds newer than the records stored below, so they count as
    // changed; the third has exactly its record's date.
    std::string proposed = file("bolletta.pdf", "x", 1'700'000'100);
    std::string kept = file("tenuto.pdf", "x", 1'700'000'100);
    std::string same = file("uguale.pdf", "x", 1'700'000'000);
    auto project = library->save(qx::ProjectRecord{std::nullopt, "Casa", 2, std::nullopt});
    ASSERT_TRUE(project);
    FileRecord before = storeAs(proposed, FileRecord::Status::proposed, 1'700'000'000);
    // The project is set after the record was saved, so the copy in before does not have it and
    // the check below uses project->id.
    ASSERT_TRUE(library->setProject(*before.id, project->id));
    storeAs(kept, FileRecord::Status::kept, 1'700'000'000);
    storeAs(same, FileRecord::Status::proposed, 1'700'000'000);
    reader->texts["bolletta.pdf"] = "testo nuovo";
    runOnce();

    auto after = stored(proposed);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, FileRecord::Status::proposed);
    // The same id shows that the row was updated in place and not replaced by a new one.
    EXPECT_EQ(after->id, before.id);
    EXPECT_EQ(after->projectID, project->id);
    EXPECT_EQ(after->source, "Enel");
    EXPECT_EQ(after->proposedName, "Bolletta Enel.pdf");
    EXPECT_EQ(after->reasons, std::vector<std::string>{"Mittente: Enel"});
    EXPECT_EQ(after->text, "testo nuovo");
    EXPECT_EQ(after->fileDate, qx::Instant(std::chrono::seconds(1'700'000'100)));
    EXPECT_TRUE(after->embedding.has_value());
    EXPECT_EQ(stored(kept)->status, FileRecord::Status::kept);
    EXPECT_EQ(stored(same)->text, "vecchio testo") << "unchanged: the pipeline's record is left alone";
}

TEST_F(LightIndexerTest, CleanUpDropsGoneIndexedRowsButNotUnreadableFoldersOrOtherStatuses) {
    std::string usb = inHome("Chiavetta");
    make();
    configure({docs, usb});
    std::string gone = file("sparito.txt");
    std::string project = file("codice/nota.txt");
    std::string onUsb = usb + "/foto.jpg";
    qxtest::writeFile(onUsb);
    std::string proposedGone = file("proposto.pdf");
    runOnce();
    ASSERT_TRUE(stored(gone) && stored(project) && stored(onUsb));
    // Takes the row the first run stored as indexed and saves it again as proposed, so that it
    // differs from the other vanished file only in its status.
    library
        ->upsert([&] {
            auto r = *stored(proposedGone);
            r.status = FileRecord::Status::proposed;
            return r;
        }())
        .value();

    fs::remove(gone);
    fs::remove(proposedGone);
    // nota.txt itself stays on disk; its row must go because its folder is no longer one to index.
    qxtest::writeFile(docs + "/codice/Makefile");   // now a software project
    // Here the root itself is missing, unlike sparito.txt, which is gone from a root that can
    // still be read.
    fs::rename(usb, inHome("Chiavetta-staccata"));  // the disk is unplugged
    runOnce();
    EXPECT_FALSE(stored(gone));
    EXPECT_FALSE(stored(project));
    EXPECT_TRUE(stored(onUsb)) << "a folder that cannot be read keeps its rows";
    EXPECT_TRUE(stored(proposedGone)) << "only indexed rows are cleaned up";
}

TEST_F(LightIndexerTest, MemoryReliefEveryTwentyFifthFileAcrossRuns) {
    make();
    for (int i = 0; i < 20; ++i) file("a" + std::to_string(i) + ".txt");
    runOnce();
    EXPECT_EQ(pauses.load(), 0);
    // The first 20 files stay below 25; with these 6 the count reaches 26, so relief comes once,
    // at the fifth file of the second run.
    for (int i = 0; i < 6; ++i) file("b" + std::to_string(i) + ".txt");
    runOnce();
    EXPECT_EQ(pauses.load(), 1) << "the count carries over from one run to the next";
    EXPECT_EQ(embedder->trims.load(), 1);
}

TEST_F(LightIndexerTest, StartingAgainLeavesOneRunThatReportsToTheEnd) {
    make();
    for (int i = 0; i < 30; ++i) file("c" + std::to_string(i) + ".txt");
    indexer->start();
    // The second start comes without waiting for the first run to end. Exactly one empty report
    // below means that only one run reported its end.
    indexer->start();
    ASSERT_TRUE(qxtest::spinUntil([&] { return indexer->isIdle(); }));
    std::lock_guard guard(lock);
    ASSERT_FALSE(reports.empty());
    EXPECT_FALSE(reports.back().has_value());
    EXPECT_EQ(std::count(reports.begin(), reports.end(), std::nullopt), 1);
    EXPECT_EQ(*library->countWithStatus(FileRecord::Status::indexed), 30);
}

// The victim of the crash test below, started as a program of its own.
TEST(LightIndexerCrashVictim, IndexesUntilKilled) {
    auto victim = qxtest::crashVictim();
    // Without this an ordinary run of the test program would hang in the endless loop below.
    if (!victim) GTEST_SKIP() << "only run by the crash test";
    ASSERT_TRUE(victim->library);
    auto reader = std::make_shared<qxtest::FakeReader>();
    reader->delay = std::chrono::milliseconds(20);  // slow enough that the kill lands mid-run
    auto embedder = std::make_shared<qxtest::FakeEmbedder>();
    LightIndexer::Services services{victim->library, reader, embedder, nullptr, [](std::chrono::milliseconds) {}, {}};
    LightIndexer work(services);
    // No callbacks are needed: the parent follows the progress through the rows in the library.
    work.configure({victim->folder}, nullptr, nullptr);
    work.start();
    // The indexing goes on away from this thread, which only has to keep the process alive until
    // SIGKILL ends it.
    for (;;) pause();
}

TEST_F(LightIndexerTest, KilledWhileIndexingTheLibraryStaysSoundAndTheNextRunFinishes) {
    // A library on disk, because two processes have to open it. It lies outside the indexed
    // folder, so the scan does not meet it.
    const std::string libraryPath = inHome("kill/library.sqlite");
    fs::create_directories(inHome("kill"));
    // Read one after another at 20 ms each, 400 files take 8 seconds, while the parent kills the
    // victim at 30 rows, so work is left over.
    for (int i = 0; i < 400; ++i) file("k" + std::to_string(i) + ".txt");

    ASSERT_TRUE(qxtest::killVictimMidWork("LightIndexerCrashVictim.IndexesUntilKilled", libraryPath, docs));

    auto lib = qx::Library::open(libraryPath);
    ASSERT_TRUE(lib) << lib.error().message;
    int64_t before = *(*lib)->countWithStatus(std::nullopt);
    EXPECT_LT(before, 400);
    // Replaces the in-memory library before make() hands it to the indexer.
    library = *lib;
    make();
    runOnce();
    EXPECT_EQ(*library->countWithStatus(FileRecord::Status::indexed), 400);
    // The reader belongs to this process and has not counted the victim's reads. If 35 rows
    // survived the kill, this run must read 365 files.
    EXPECT_EQ(reader->calls, 400 - before) << "what was stored is not read again";
}

}  // namespace
