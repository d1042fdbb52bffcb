// What one file stored by the pipeline costs the arrivals list, over a library on disk holding
// a full list of 500 proposals with their texts and vectors: following the record in hand, and
// reading the list again as every processed file once did.
#include "BenchmarkHome.h"

#include "QuillmereApp/Model/ArrivalsQueue.h"
#include "QuillmereApp/Model/SearchService.h"

#include "QXIndex/Library.h"
#include "QXIndex/SQLiteJournal.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <memory>
#include <string>

namespace {

using namespace qxapp;

// Gives the search service an embedder without loading a model: a document, an image and a query
// all get the same 256 floats of 0.5. As 4-byte floats they fill 1024 bytes, the size of the
// embedding stored with each record below.
class NoEmbedder final : public FileEmbedder {
public:
    qx::Result<std::vector<float>> embedDocument(const std::string&, const std::optional<std::string>&) override {
        return std::vector<float>(256, 0.5f);
    }
    qx::Result<std::vector<float>> embedImage(const qx::RgbImage&) override { return std::vector<float>(256, 0.5f); }
    qx::Result<std::vector<float>> embedQuery(const std::string&) override { return std::vector<float>(256, 0.5f); }
    void releaseImages() override {}
    void unload() override {}
    qx::Status load() override { return {}; }
};

// Finds nothing and knows no money words. The search answers through its callback before it
// returns, so no thread or event loop is needed to deliver the empty list.
class NoCatalog final : public CatalogService {
public:
    void search(const std::vector<std::string>&, const std::vector<std::string>&, const std::vector<std::string>&, int,
                std::function<void(std::vector<CatalogItem>)> done) override {
        done({});
    }
    qx::FileRecord record(const CatalogItem& item) const override {
        return qx::FileRecord::make(item.path, item.path, qx::FileRecord::Status::indexed, qx::FileKind::document,
                                    qx::FileCategory::documents);
    }
    bool isMoneyWord(const std::string&) const override { return false; }
    std::vector<std::string> moneyPrefixes() const override { return {}; }
};

// Members are destroyed from last to first, and this order relies on it: the queue goes first
// because it holds plain pointers to the search and the settings and reaches the mover through a
// callback.
struct Fixture {
    std::shared_ptr<qx::Library> library;
    std::shared_ptr<qx::SQLiteJournal> journal;
    std::unique_ptr<qx::FileMover> mover;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<SearchService> search;
    std::unique_ptr<ArrivalsQueue> queue;
    std::vector<qx::FileRecord> stored;

    Fixture() {
        const auto home = qxbench::temporaryHome();
        library = *qx::Library::open((home / "library.sqlite").string());
        std::vector<qx::FileRecord> records;
        // Fifty records more than the list may hold, so a read up to the limit comes back full and
        // still has rows to leave out.
        for (int i = 0; i < ArrivalsQueue::limit + 50; ++i) {
            auto record = qx::FileRecord::make(home.string() + "/Download/scan-" + std::to_string(i) + ".pdf",
                                               "scan.pdf", qx::FileRecord::Status::proposed, qx::FileKind::document,
                                               qx::FileCategory::invoices);
            // The letter cycles through the alphabet: record 27 gives 27 % 26 = 1, a text of 1500
            // times "b".
            record.text = std::string(1500, 'a' + char(i % 26));
            // The fill byte wraps at 256, so record 300 is filled with 44.
            record.embedding = std::vector<uint8_t>(1024, uint8_t(i));
            record.embeddingKind = "text";
            // One minute apart, so no two proposals share a date and a higher index means a newer
            // one.
            record.addedDate = qx::Instant{} + std::chrono::hours(24 * 20000) + std::chrono::minutes(i);
            record.proposedFolder = home.string() + "/Documenti/Fatture";
            record.proposedName = "fattura-" + std::to_string(i) + ".pdf";
            record.confidence = 0.5;
            records.push_back(std::move(record));
        }
        // Keeps the records as the library returns them, since these are what the benchmark hands
        // to the queue.
        stored = *library->upsertAll(records);
        journal = std::make_shared<qx::SQLiteJournal>(library);
        mover = std::make_unique<qx::FileMover>(*journal, 3.0, std::vector<std::filesystem::path>{});
        settings = std::make_unique<AppSettings>();
        SearchService::Services searching{library, std::make_shared<NoEmbedder>(), std::make_shared<NoCatalog>(),
                                          nullptr, std::make_shared<SystemAppClock>(),
                                          [] { return std::vector<std::string>{}; }};
        search = std::make_unique<SearchService>(std::move(searching));
        // The callback captures this fixture's address, so a Fixture must stay where it was built;
        // the static in fixture() does.
        ArrivalsQueue::Services services{library, [this]() -> qx::FileMover& { return *mover; }, search.get(),
                                         settings.get(), std::make_shared<SystemAppClock>(), std::nullopt};
        queue = std::make_unique<ArrivalsQueue>(std::move(services), ArrivalsQueue::Reactions{});
        // Fills the list before any timing, so the first processed record already meets a loaded
        // queue.
        queue->reload();
    }
};

// Built on the first call and shared by both benchmarks, which call it ahead of their loops to
// keep the 550-odd inserts out of the figures.
Fixture& fixture() {
    static Fixture made;
    return made;
}

// A proposal in the middle of the list read again by the pipeline (a new name each time).
void BM_ArrivalsFollowTheRecordInHand(benchmark::State& state) {
    auto& f = fixture();
    // A copy, so renaming it leaves the stored records as they were.
    qx::FileRecord record = f.stored[250];
    int round = 0;
    for (auto _ : state) {
        // The counter changes the name at each round of a run, so the queue is handed a changed
        // record; building this string is part of the measured time.
        record.proposedName = "fattura-riletta-" + std::to_string(++round) + ".pdf";
        f.queue->processed(record);
        benchmark::DoNotOptimize(f.queue->arrivals().data());
    }
}
BENCHMARK(BM_ArrivalsFollowTheRecordInHand)->Unit(benchmark::kMicrosecond);

// The read of the whole list that each processed file used to make.
void BM_ArrivalsReadAgain(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        // Goes to the library and not to the queue, so the time covers fetching the proposals up
        // to the limit.
        auto arrivals = f.library->filesWithStatus(qx::FileRecord::Status::proposed, ArrivalsQueue::limit);
        benchmark::DoNotOptimize(arrivals->data());
    }
}
BENCHMARK(BM_ArrivalsReadAgain)->Unit(benchmark::kMicrosecond);

}  // namespace

// Written out in place of BENCHMARK_MAIN because the home must be redirected before the
// application object exists, and both before a benchmark builds the fixture. Creating the folder
// first also makes it outlive the static fixture, whose library file lies inside it.
int main(int argc, char** argv) {
    qxbench::temporaryHome();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
