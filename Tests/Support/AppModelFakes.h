// Fake services for the app model's tests: each records what the model asked of it and lets
// the test play the service's side (progress reports, stored records, watcher events).
#pragma once

#include "Support/ManualClock.h"

#include "QuillmereApp/Model/AppServices.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace qxtest {

using namespace qxapp;  // the app model's names, as in the code under test

// Implements the app model's service interfaces in memory, without real indexing, downloads or
// desktop calls. Handlers passed in are stored, and the test later calls them itself to imitate
// the service. Fakes::factory() connects the set to a model: some fakes exist from the start and
// are shared, while the indexer, watcher and catalog are created on request and owned by the
// receiver. A test therefore builds its model before using those three pointers. Where a mutex is
// used, handlers are copied under it and called after it is released.
class FakePipeline final : public PipelineService {
public:
    void setProgressHandler(std::function<void(const IndexingProgress&)> onProgress) override {
        std::lock_guard guard(lock);
        progress = std::move(onProgress);
    }
    void configure(const Configuration& c, std::function<void(const qx::FileRecord&)> onUpdate) override {
        std::lock_guard guard(lock);
        // Every configuration is kept in order, but only the newest update handler remains.
        configurations.push_back(c);
        update = std::move(onUpdate);
    }
    void enqueue(const std::vector<std::string>& paths, bool urgent) override {
        std::lock_guard guard(lock);
        enqueued.push_back({paths, urgent});
    }
    std::optional<std::vector<float>> embedQuery(const std::string& text) override {
        std::lock_guard guard(lock);
        queries.push_back(text);
        // Every text gets the same 256 values, so queries can be told apart only by the recorded
        // text.
        return std::vector<float>(256, 0.5f);
    }

    // Test side.
    void report(const IndexingProgress& p) {
        std::function<void(const IndexingProgress&)> handler;
        {
            std::lock_guard guard(lock);
            handler = progress;
        }
        // Called without the lock, because the handler may come back into enqueue() or
        // embedQuery() and the mutex is not recursive. A handler must have been set before, since
        // calling an empty std::function throws. It runs on the caller's thread.
        handler(p);
    }
    // Plays the storing of a record through the handler given to configure(), which must have been
    // called first.
    void stored(const qx::FileRecord& record) {
        std::function<void(const qx::FileRecord&)> handler;
        {
            std::lock_guard guard(lock);
            handler = update;
        }
        handler(record);
    }
    struct Enqueued {
        std::vector<std::string> paths;
        bool urgent;
    };
    // Returns a snapshot taken under the lock, so a test can inspect it while another thread is
    // still adding entries.
    std::vector<Enqueued> enqueuedCopy() {
        std::lock_guard guard(lock);
        return enqueued;
    }
    size_t queryCount() {
        std::lock_guard guard(lock);
        return queries.size();
    }

    std::mutex lock;
    std::function<void(const IndexingProgress&)> progress;
    std::function<void(const qx::FileRecord&)> update;
    std::vector<Configuration> configurations;
    std::vector<Enqueued> enqueued;
    std::vector<std::string> queries;
};

class FakeIndexer final : public IndexerService {
public:
    void configure(const std::vector<std::string>& r,
                   std::function<void(const std::optional<IndexingProgress>&)> onProgress,
                   std::function<void(const qx::FileRecord&)> onUpdate) override {
        roots = r;
        progress = std::move(onProgress);
        update = std::move(onUpdate);
    }
    // Only counts the call; progress and updates happen when the test calls the stored handlers.
    void start() override { ++starts; }

    std::vector<std::string> roots;
    std::function<void(const std::optional<IndexingProgress>&)> progress;
    std::function<void(const qx::FileRecord&)> update;
    int starts = 0;
};

class FakeWatcher final : public WatcherService {
public:
    void setEventHandler(std::function<void(const WatchEvent&)> onEvent) override {
        // The handler is overwritten each time, so this count is what reveals a repeated
        // registration.
        ++handlersSet;
        handler = std::move(onEvent);
    }
    // Each start adds its folder list, so a restart with other folders can be compared with the
    // earlier one.
    void start(const std::vector<std::string>& folders) override { started.push_back(folders); }
    std::vector<std::string> existingFiles(const std::vector<std::string>& folders, size_t limit) override {
        std::lock_guard guard(lock);
        // The limit is recorded but not applied: with three existing files and a limit of 2, all
        // three are returned.
        askedLimit = limit;
        askedFolders = folders;
        return existing;
    }

    std::mutex lock;
    std::function<void(const WatchEvent&)> handler;
    int handlersSet = 0;
    std::vector<std::vector<std::string>> started;
    std::vector<std::string> existing;
    std::vector<std::string> askedFolders;
    size_t askedLimit = 0;
};

class FakeCatalog final : public CatalogService {
public:
    void search(const std::vector<std::string>& w, const std::vector<std::string>& a, const std::vector<std::string>& s,
                int l, std::function<void(std::vector<CatalogItem>)> done) override {
        words = w;
        anchors = a;
        scopes = s;
        limit = l;
        ++searches;
        // Answers before search() returns, so the caller's state must be ready when it calls. The
        // arguments and the count are stored first and are visible inside the callback. The items
        // are copied, so the next search gives the same answer.
        done(items);
    }
    qx::FileRecord record(const CatalogItem& item) const override {
        auto record = qx::FileRecord::make(item.path, item.path, qx::FileRecord::Status::indexed,
                                           qx::FileKind::document, qx::FileCategory::documents);
        return record;
    }
    // Searching backwards from position 0 can only match at the start, making this a prefix test:
    // "fattura" matches, "la fattura" does not.
    bool isMoneyWord(const std::string& word) const override { return word.rfind("fattur", 0) == 0; }
    std::vector<std::string> moneyPrefixes() const override { return {"fattur", "invoice"}; }
    void refresh(const std::vector<std::string>&) override { ++refreshes; }
    void releaseIdleMemory() override { ++releases; }
    // Atomic, so a test can read the counts while another thread is making the calls.
    std::atomic<int> refreshes{0};
    std::atomic<int> releases{0};

    std::vector<CatalogItem> items;
    int searches = 0;
    std::vector<std::string> words, anchors, scopes;
    int limit = 0;
};

class FakeEmbedder final : public EmbedderService {
public:
    qx::Status load() override {
        ++loads;
        return {};
    }
    std::atomic<int> loads{0};
};

// Blocks in installMissing until the test lets it finish, so the states in between can be seen.
class FakeInstaller final : public ModelInstaller {
public:
    // Must run on a thread other than the test's, since it returns only after finish(). The stop
    // token is not watched, so a cancelled download also needs finish() to end.
    qx::Status installMissing(const std::vector<qx::ModelSpec>& specs, std::function<void(const Progress&)> onProgress,
                              std::stop_token) override {
        std::unique_lock guard(lock);
        asked = specs;
        report = onProgress;
        running = true;
        changed.notify_all();
        // Waiting releases the lock, which lets progress() and finish() in. The condition also
        // covers a finish() that came before the wait, and spurious wake-ups.
        changed.wait(guard, [this] { return outcome.has_value(); });
        running = false;
        auto result = *outcome;
        // Emptied so that the next installation blocks again instead of reusing this result.
        outcome.reset();
        return result;
    }
    // Test side: wait until the download runs, send a report, end it.
    bool waitRunning() {
        std::unique_lock guard(lock);
        // Gives up after five seconds and returns false, so a model that never starts the download
        // fails the test rather than hanging it.
        return changed.wait_for(guard, std::chrono::seconds(5), [this] { return running; });
    }
    // Call after waitRunning() has succeeded: until then no report handler is stored. As in the
    // pipeline, the handler is called outside the lock.
    void progress(int64_t done, int64_t total) {
        std::function<void(const Progress&)> r;
        {
            std::lock_guard guard(lock);
            r = report;
        }
        r(Progress{done, total});
    }
    void finish(qx::Status result) {
        std::lock_guard guard(lock);
        outcome = std::move(result);
        // waitRunning() and installMissing() share one condition variable, so all waiters are
        // woken and each checks its own condition.
        changed.notify_all();
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<qx::ModelSpec> asked;
    std::function<void(const Progress&)> report;
    bool running = false;
    std::optional<qx::Status> outcome;
};

// Records what the model asked of the desktop: each open, reveal and copy, as a path.
class FakeDesktop final : public DesktopService {
public:
    void open(const std::string& path) override { opened.push_back(path); }
    void reveal(const std::string& path) override { revealed.push_back(path); }
    void copyFile(const std::string& path) override { copied.push_back(path); }
    std::vector<std::string> opened, revealed, copied;
};

// One set of fakes and the factory that hands them to a model.
struct Fakes {
    std::shared_ptr<FakePipeline> pipeline = std::make_shared<FakePipeline>();
    // These three stay null until the factory's functions run. They do not own their objects, so
    // they are valid only as long as the receiver keeps the service, and a second model redirects
    // them to its own.
    FakeIndexer* indexer = nullptr;
    FakeWatcher* watcher = nullptr;
    FakeCatalog* catalog = nullptr;
    std::shared_ptr<FakeEmbedder> embedder = std::make_shared<FakeEmbedder>();
    std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::map<std::string, std::string> texts;  // what quickText answers

    // The functions capture `this`, so the Fakes object must stay where it is and outlive every
    // use of the factory.
    ServiceFactory factory() {
        ServiceFactory f;
        f.embedder = [this] { return embedder; };
        f.catalog = [this](std::shared_ptr<qx::Library>) {
            auto c = std::make_unique<FakeCatalog>();
            // The address is noted before ownership moves to the caller.
            catalog = c.get();
            return c;
        };
        f.watcher = [this] {
            auto w = std::make_unique<FakeWatcher>();
            watcher = w.get();
            return w;
        };
        f.pipeline = [this](std::shared_ptr<qx::Library>, EmbedderService&) { return pipeline; };
        f.indexer = [this](std::shared_ptr<qx::Library>, EmbedderService&) {
            auto i = std::make_unique<FakeIndexer>();
            indexer = i.get();
            return i;
        };
        f.installer = [this] { return installer; };
        // The map is copied when factory() runs, so texts must be filled in before that; later
        // additions are not seen.
        f.quickText = [texts = texts](const std::string& path) -> std::optional<std::string> {
            auto found = texts.find(path);
            // An unknown path gives no value, which differs from a file whose text is empty.
            if (found == texts.end()) return std::nullopt;
            return found->second;
        };
        f.clock = clock;
        f.desktop = desktop;
        return f;
    }
};

}  // namespace qxtest
