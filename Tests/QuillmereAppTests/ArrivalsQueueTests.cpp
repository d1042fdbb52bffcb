// The arrivals queue on its own, over an in-memory library: a record the pipeline stored moves
// the list by itself (in the library's order, within its 500 rows), the library is read again
// only when a full list loses a row, and automatic mode moves a confident proposal with one
// toast for the burst.
#include "Support/AppModelTestSupport.h"

#include "QuillmereApp/Model/ArrivalsQueue.h"

#include "QXIndex/SQLiteJournal.h"

using namespace qxapp;
using namespace qxtest;
using namespace std::chrono_literals;

namespace {

class ArrivalsQueueTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        auto opened = qx::Library::inMemory();
        ASSERT_TRUE(opened);
        library = *opened;
        journal = std::make_shared<qx::SQLiteJournal>(library);
        practice = AppSettings::practiceFolder().toStdString();
        inbox = practice + "/Inbox";
        fs::create_directories(inbox);
        mover = std::make_unique<qx::FileMover>(*journal, 3.0, std::vector<fs::path>{practice});
    }
    void TearDown() override {
        queue.reset();
        search.reset();
        AppTest::TearDown();
    }

    // Settings are read when the queue is built.
    ArrivalsQueue& make() {
        settings = std::make_unique<AppSettings>();
        SearchService::Services searching;
        searching.library = library;
        searching.embedder = std::make_shared<FakeEmbedder>();
        searching.catalog = std::make_shared<FakeCatalog>();
        searching.clock = clock;
        searching.searchFolders = [] { return std::vector<std::string>{}; };
        search = std::make_unique<SearchService>(std::move(searching));
        ArrivalsQueue::Services services{library, [this]() -> qx::FileMover& { return *mover; }, search.get(),
                                         settings.get(), clock, std::nullopt};
        ArrivalsQueue::Reactions reactions;
        reactions.toast = [this](const Toast& toast) { toasts.push_back(toast); };
        reactions.libraryChanged = [this] { ++libraryChanges; };
        queue = std::make_unique<ArrivalsQueue>(std::move(services), std::move(reactions));
        return *queue;
    }

    // A proposal for an old file in the inbox, added `minute` minutes into the day.
    qx::FileRecord proposal(const std::string& name, int minute, double confidence = 0.5) {
        const std::string path = inbox + "/" + name;
        writeOldFile(path);
        auto record = qx::FileRecord::make(path, name, qx::FileRecord::Status::proposed, qx::FileKind::document,
                                           qx::FileCategory::documents);
        record.fileDate = modified(path);
        record.byteSize = int64_t(fs::file_size(path));
        record.addedDate = qx::Instant{} + std::chrono::hours(24 * 20000) + std::chrono::minutes(minute);
        record.proposedFolder = practice + "/Doc";
        record.proposedName = name;
        record.confidence = confidence;
        return record;
    }
    qx::FileRecord stored(const qx::FileRecord& record) {
        auto done = library->upsert(record);
        EXPECT_TRUE(done);
        return done ? *done : record;
    }
    static std::vector<std::string> names(const std::vector<qx::FileRecord>& records) {
        std::vector<std::string> out;
        for (const auto& record : records) out.push_back(record.name());
        return out;
    }

    std::shared_ptr<qx::Library> library;
    std::shared_ptr<qx::SQLiteJournal> journal;
    std::unique_ptr<qx::FileMover> mover;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<SearchService> search;
    std::unique_ptr<ArrivalsQueue> queue;
    std::vector<Toast> toasts;
    int libraryChanges = 0;
    std::string practice, inbox;
};

TEST_F(ArrivalsQueueTest, AProcessedRecordMovesTheListWithoutReadingTheLibrary) {
    auto& q = make();
    auto b = stored(proposal("b.pdf", 20));
    auto d = stored(proposal("d.pdf", 40));
    q.reload();
    ASSERT_EQ(names(q.arrivals()), (std::vector<std::string>{"b.pdf", "d.pdf"}));

    // The records in hand are not in the library: the list can only have them from the record.
    int changes = 0;
    QObject::connect(&q, &ArrivalsQueue::arrivalsChanged, [&] { ++changes; });
    auto a = proposal("a.pdf", 10);
    a.id = 101;
    auto c = proposal("c.pdf", 30);
    c.id = 103;
    auto e = proposal("e.pdf", 50);
    e.id = 105;
    for (const auto& record : {c, e, a}) q.processed(record);
    EXPECT_EQ(names(q.arrivals()), (std::vector<std::string>{"a.pdf", "b.pdf", "c.pdf", "d.pdf", "e.pdf"}))
        << "oldest first, as the library lists them";
    EXPECT_EQ(changes, 3);

    // A proposal read again replaces its row; one that is no longer proposed leaves the list.
    b.proposedName = "bolletta.pdf";
    q.processed(b);
    d.status = qx::FileRecord::Status::failed;
    q.processed(d);
    EXPECT_EQ(names(q.arrivals()), (std::vector<std::string>{"a.pdf", "b.pdf", "c.pdf", "e.pdf"}));
    EXPECT_EQ(q.arrivals()[1].proposedName, "bolletta.pdf");
    EXPECT_EQ(changes, 5);
}

TEST_F(ArrivalsQueueTest, AFullListReadsTheLibraryOnlyWhenItLosesARow) {
    std::vector<qx::FileRecord> records;
    for (int i = 0; i <= ArrivalsQueue::limit; ++i) {
        auto record = qx::FileRecord::make(inbox + "/f" + std::to_string(i) + ".pdf", "f" + std::to_string(i) + ".pdf",
                                           qx::FileRecord::Status::proposed, qx::FileKind::document,
                                           qx::FileCategory::documents);
        record.addedDate = qx::Instant{} + std::chrono::hours(24 * 20000) + std::chrono::minutes(i);
        records.push_back(record);
    }
    auto all = library->upsertAll(records);
    ASSERT_TRUE(all);
    auto& q = make();
    q.reload();
    ASSERT_EQ(q.arrivals().size(), size_t(ArrivalsQueue::limit));
    EXPECT_EQ(q.arrivals().back().name(), "f499.pdf");

    // Newer than the whole list: out of its reach, the list stays.
    auto newest = proposal("new.pdf", 100000);
    newest.id = 9999;
    q.processed(newest);
    EXPECT_EQ(q.arrivals().size(), size_t(ArrivalsQueue::limit));
    EXPECT_EQ(q.arrivals().back().name(), "f499.pdf");

    // The first row accepted: the row the list left out comes in, as a new read shows it.
    qx::FileRecord first = (*all)[0];
    first.status = qx::FileRecord::Status::accepted;
    ASSERT_TRUE(library->upsert(first));
    q.processed(first);
    ASSERT_EQ(q.arrivals().size(), size_t(ArrivalsQueue::limit));
    EXPECT_EQ(q.arrivals().front().name(), "f1.pdf");
    EXPECT_EQ(q.arrivals().back().name(), "f500.pdf");
}

TEST_F(ArrivalsQueueTest, AutomaticModeMovesConfidentProposalsWithOneToast) {
    AppSettings::storeValue(AppSettings::autoModeKey, true);
    AppSettings::storeValue(AppSettings::watchedFoldersKey, QStringList{QString::fromStdString(inbox)});
    AppSettings::writeToDisk();
    auto& q = make();
    const auto sure = stored(proposal("sure.pdf", 1, 0.95));
    const auto unsure = stored(proposal("unsure.pdf", 2, 0.5));
    const auto also = stored(proposal("also.pdf", 3, 0.9));
    for (const auto& record : {sure, unsure, also}) {
        q.processed(record);
        clock->advance(1s);
    }
    EXPECT_TRUE(fs::exists(practice + "/Doc/sure.pdf"));
    EXPECT_TRUE(fs::exists(practice + "/Doc/also.pdf"));
    EXPECT_TRUE(fs::exists(unsure.path));
    EXPECT_GE(libraryChanges, 2) << "each move changes the other lists";

    clock->advance(2s);  // 3 s after the last move
    EXPECT_TRUE(toasts.empty()) << "the toast waits 4 s after the last move";
    clock->advance(1s);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].title, "2 file sistemati");
    auto moves = journal->recent(10);
    ASSERT_TRUE(moves);
    ASSERT_EQ(moves->size(), 2u);
    for (const auto& entry : *moves) EXPECT_EQ(entry.batchID, *toasts[0].batch);
}

}  // namespace
