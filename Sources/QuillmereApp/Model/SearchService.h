// Answers a search sentence in two stages: first the library's hits (with the query vector from
// the embedder when the sentence needs one), then the same hits merged with what the file
// catalogue finds in the search folders. Owns the search cache and keeps it loaded.
//
//   qxapp::SearchService& search = model.searchService();
//   search.search("fattura google aprile", {},
//                 [](const SearchService::LocalResult& local) { show(local.hits); return true; },
//                 [](std::vector<qx::SearchHit> merged) { show(merged); });
//
// Lives on the thread of the Qt event loop and is used there only. The work runs on workers;
// every answer comes back on this thread, never synchronously, and answers still under way when
// the service goes are dropped.
#pragma once

#include "QuillmereApp/Model/AppClock.h"
#include "QuillmereApp/Model/AppServices.h"
#include "QuillmereApp/Model/OwnerGate.h"

#include "QXIndex/Library.h"
#include "QXIndex/SearchEngine.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace qxapp {

class SearchService final : public QObject {
    Q_OBJECT

public:
    // The answer of the first stage: the interpreted query and at most 40 hits, best first.
    struct LocalResult {
        qx::ParsedQuery parsed;
        std::vector<qx::SearchHit> hits;
    };

    struct Services {
        std::shared_ptr<qx::Library> library;
        std::shared_ptr<FileEmbedder> embedder;  // the query vectors
        std::shared_ptr<CatalogService> catalog;
        // Blocking: up to 2000 characters of a file's text; none when unreadable or empty.
        std::function<std::optional<std::string>(const std::string&)> quickText;
        std::shared_ptr<AppClock> clock;
        // The search folders as the settings hold them now (the catalogue's scopes).
        std::function<std::vector<std::string>()> searchFolders;
    };

    explicit SearchService(Services services, QObject* parent = nullptr);
    ~SearchService() override;

    // The one search call: the library's hits go to `local`, which answers whether the
    // sentence is still wanted; if so the catalogue's additions follow, merged into those hits,
    // through `merged`. Both on this thread.
    void search(const std::string& text, const std::set<std::string>& removed,
                std::function<bool(const LocalResult&)> local, std::function<void(std::vector<qx::SearchHit>)> merged);
    // The two stages alone.
    void searchLocal(const std::string& text, const std::set<std::string>& removed,
                     std::function<void(LocalResult)> done);
    void addSpotlight(std::vector<qx::SearchHit> hits, const qx::ParsedQuery& parsed,
                      const std::set<std::string>& removed, std::function<void(std::vector<qx::SearchHit>)> done);

    // The search cache. It loads on a worker and never makes this thread wait: until
    // engine().loaded(), searches are answered from the library.
    qx::SearchEngine& engine() { return *engine_; }
    // Fills the cache from the library again, on a worker. A load asked for while one runs is
    // made after it; the engine takes updates made meanwhile into the new cache.
    void reload();
    // Waits for the loads under way (for the owner's destructor).
    void awaitLoads();
    // Brings the cache's copy of one library row up to date, or drops it when the row is gone.
    void sync(std::optional<int64_t> id);
    void update(const qx::FileRecord& record) { engine_->update(record); }

    // Before the first query: the text model made resident and the catalogue brought up to date
    // with `roots`, both on workers. A failed load is ignored (search goes on without vectors).
    void prepare(const std::vector<std::string>& roots);
    void refreshCatalog(const std::vector<std::string>& roots);

signals:
    // The cache finished loading after a search was answered from the library alone: that
    // answer may now be asked again for the cache's.
    void cacheLoaded();

private:
    // One merge of catalogue results in flight: filled on the way, then merged.
    struct CatalogMerge {
        std::vector<qx::SearchHit> hits;
        std::vector<qx::QueryFilter> active;
        std::vector<std::string> words;
        std::vector<std::string> anchors;
        int64_t startedMs = 0;
        std::function<void(std::vector<qx::SearchHit>)> done;
        std::vector<CatalogItem> items;
        std::unordered_set<std::string> existing;
        std::mutex lock;  // guards texts while readers run
        std::map<std::string, std::string> texts;
        std::atomic<size_t> left{0};
    };
    void readCatalogTexts(std::shared_ptr<CatalogMerge> merge);
    void finishCatalogMerge(std::shared_ptr<CatalogMerge> merge);
    // Runs on a worker: holds the services it needs, never the service.
    static std::vector<qx::SearchHit> mergeCatalog(qx::Library& library, const qx::SearchEngine& engine,
                                                   const CatalogService& catalog, CatalogMerge& merge,
                                                   const std::map<std::string, std::string>& texts);
    // Every catalogue search begins the quiet period again; at its end the catalogue hands
    // back what it keeps for the next search.
    void releaseCatalogWhenQuiet();

    Services services_;
    std::shared_ptr<OwnerGate<SearchService>> gate_;
    std::shared_ptr<qx::SearchEngine> engine_;  // shared with searches running on workers
    // Loads of the search cache: one worker at a time, which loads again while asked to.
    struct EngineLoads {
        std::mutex lock;
        std::condition_variable finished;  // a run of loads ended (running turned false)
        bool running = false;              // guarded by lock
        bool again = false;                // guarded by lock
        bool answeredWithout = false;      // guarded by lock; a search was answered without the cache
    };
    std::shared_ptr<EngineLoads> engineLoads_ = std::make_shared<EngineLoads>();
    // How long a search's worker waits for a running load before the library answers alone: a
    // small library loads sooner, and its answer then comes from the cache at once.
    static constexpr std::chrono::milliseconds searchWaitsForLoad{300};
    std::future<void> engineLoad_;  // the running worker, until awaited
    std::shared_ptr<ScheduledWork> catalogRest_;
};

}  // namespace qxapp
