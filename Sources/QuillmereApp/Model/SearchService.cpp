// Local search over the library, with a second, looser library search for narrow results,
// and its merge with what the file catalogue finds in the search folders; the search cache's
// loads.
#include "QuillmereApp/Model/SearchService.h"

#include "QuillmereApp/Model/AppLog.h"
#include "QuillmereApp/Model/SearchRules.h"

#include "QXCore/FilePath.h"
#include "QXCore/Text.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_set>

namespace fs = std::filesystem;

namespace qxapp {

namespace {

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

using Kind = qx::QueryFilter::Kind;

bool keptByLooseSearch(const qx::QueryFilter& filter) {
    return filter.kind == Kind::fileKind || filter.kind == Kind::category || filter.kind == Kind::source;
}

std::string lowerExtension(const std::string& path) {
    std::string extension = qx::filepath::extension(qx::filepath::lastComponent(path));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return extension;
}

// The library's hits for a parsed query: the search, the looser second search for narrow
// results, vanished files dropped, at most 40. Runs on a worker.
// `cached`: whether the cache holds the library as it is; otherwise the library answers
// alone (the model says when to ask again).
std::vector<qx::SearchHit> localHits(const qx::SearchEngine& engine, bool cached, const qx::ParsedQuery& parsed,
                                     const std::optional<std::vector<float>>& vector,
                                     const std::set<std::string>& removed) {
    auto search = [&](const qx::ParsedQuery& query) {
        return cached ? engine.search(query, vector, removed, search::libraryLimit)
                      : engine.searchLibrary(query, removed, search::libraryLimit);
    };
    auto first = search(parsed);
    std::vector<qx::SearchHit> hits = first ? std::move(*first) : std::vector<qx::SearchHit>{};

    if (hits.size() <= search::looseSearchBelow && !parsed.filters.empty()) {
        qx::ParsedQuery loose;
        for (const auto& filter : parsed.filters) {
            if (keptByLooseSearch(filter)) loose.filters.push_back(filter);
        }
        loose.freeWords = parsed.freeWords;
        loose.original = parsed.original;
        auto more = search(loose);
        const size_t strict = hits.size();
        if (more) search::appendUnseen(hits, *more);
        // The looser search scores on fewer filters, so its scores do not compare with the
        // first search's, and the catalogue merge sorts everything by score: each looser hit is
        // kept below the exact matches (and below the looser hits ranked before it).
        if (strict > 0) {
            float ceiling = hits[strict - 1].score;
            for (size_t i = strict; i < hits.size(); ++i) {
                ceiling = std::min(hits[i].score, std::nextafter(ceiling, -std::numeric_limits<float>::infinity()));
                hits[i].score = ceiling;
            }
        }
    }

    std::erase_if(hits, [](const qx::SearchHit& hit) {
        std::error_code ec;
        return !fs::exists(hit.file.path, ec);
    });
    if (hits.size() > search::resultLimit) hits.resize(search::resultLimit);
    return hits;
}

}  // namespace

SearchService::SearchService(Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      gate_(std::make_shared<OwnerGate<SearchService>>(this)),
      engine_(std::make_shared<qx::SearchEngine>(services_.library)) {}

SearchService::~SearchService() {
    awaitLoads();
    gate_->close();
}

void SearchService::search(const std::string& text, const std::set<std::string>& removed,
                           std::function<bool(const LocalResult&)> local,
                           std::function<void(std::vector<qx::SearchHit>)> merged) {
    searchLocal(text, removed, [this, removed, local = std::move(local), merged = std::move(merged)](LocalResult found) {
        if (!local(found)) return;
        addSpotlight(std::move(found.hits), found.parsed, removed, merged);
    });
}

// --- the search cache ---

void SearchService::reload() {
    {
        std::lock_guard guard(engineLoads_->lock);
        engineLoads_->again = true;
        if (engineLoads_->running) return;
        engineLoads_->running = true;
    }
    // The worker that ran the previous load has finished (running was false): reaping it is
    // immediate.
    if (engineLoad_.valid()) engineLoad_.get();
    engineLoad_ = std::async(std::launch::async, [loads = engineLoads_, engine = engine_,
                                                  library = services_.library, gate = gate_] {
        bool announce = false;
        while (true) {
            {
                std::lock_guard guard(loads->lock);
                if (!loads->again) {
                    loads->running = false;
                    announce = loads->answeredWithout;
                    loads->answeredWithout = false;
                    loads->finished.notify_all();
                    break;
                }
                loads->again = false;
            }
            (void)engine->reload();
            // The load read every record in full, through the library's page cache, and kept only
            // what searches read: the cached pages and what the allocator let go of go back to the
            // system instead of staying resident.
            library->releaseMemory();
            malloc_trim(0);
        }
        if (announce) gate->deliver([](SearchService& service) { emit service.cacheLoaded(); });
    });
}

void SearchService::awaitLoads() {
    if (engineLoad_.valid()) engineLoad_.get();
}

void SearchService::sync(std::optional<int64_t> id) {
    if (!id) return;
    auto row = services_.library->fileWithID(*id);
    if (!row) return;
    if (*row) {
        engine_->update(**row);
    } else {
        engine_->remove(*id);
    }
}

void SearchService::prepare(const std::vector<std::string>& roots) {
    runInBackground([embedder = services_.embedder] { (void)embedder->load(); });
    refreshCatalog(roots);
}

void SearchService::refreshCatalog(const std::vector<std::string>& roots) {
    runInBackground([catalog = services_.catalog, roots] { catalog->refresh(roots); });
}

// --- the two stages ---

// Everything runs on a worker (reading the query, the query vector, both library searches and
// the existence checks), so that typing never waits on the library, the cache or the embedder.
void SearchService::searchLocal(const std::string& text, const std::set<std::string>& removed,
                           std::function<void(LocalResult)> done) {
    const int64_t started = nowMs();
    AppLog::search().info(QStringLiteral("cerco: %1").arg(AppLog::privateText(QString::fromStdString(text))));
    const auto now = std::chrono::system_clock::now();
    auto gate = gate_;
    auto embedder = services_.embedder;
    auto engine = engine_;
    auto loads = engineLoads_;
    runInBackground([gate, embedder, engine, loads, text, now, removed, started, done] {
        // A load running means the library changed behind the cache, or the cache is not there
        // yet. The query is read after the wait: the senders and places it knows come with the load.
        bool cached;
        {
            std::unique_lock guard(loads->lock);
            loads->finished.wait_for(guard, searchWaitsForLoad, [&] { return !loads->running; });
            cached = engine->loaded() && !loads->running;
            loads->answeredWithout = loads->answeredWithout || !cached;
        }
        qx::ParsedQuery parsed = engine->parse(text, now);
        std::optional<std::vector<float>> vector;
        if (search::needsEmbedding(text, parsed.freeWords)) {
            // A failing embedder leaves the search without a vector.
            if (auto embedded = embedder->embedQuery(text)) vector = std::move(*embedded);
        }
        auto hits = localHits(*engine, cached, parsed, vector, removed);
        AppLog::search().info(QStringLiteral("archivio pronto in %1 ms").arg(nowMs() - started));
        gate->deliver([parsed, hits = std::move(hits), done](SearchService&) mutable {
            done(LocalResult{std::move(parsed), std::move(hits)});
        });
    });
}

void SearchService::addSpotlight(std::vector<qx::SearchHit> hits, const qx::ParsedQuery& parsed,
                            const std::set<std::string>& removed,
                            std::function<void(std::vector<qx::SearchHit>)> done) {
    const int64_t started = nowMs();
    std::vector<qx::QueryFilter> active;
    for (const auto& filter : parsed.filters) {
        if (!removed.count(filter.label)) active.push_back(filter);
    }

    std::vector<std::string> words = parsed.freeWords;
    auto holds = [](const std::vector<std::string>& list, const std::string& word) {
        return std::find(list.begin(), list.end(), word) != list.end();
    };
    for (const auto& filter : active) {
        if (filter.kind == Kind::city)
            words.push_back(filter.value);
        else if (filter.kind == Kind::source && !holds(words, filter.value))
            words.push_back(filter.value);
    }

    std::vector<std::string> anchors;
    for (const auto& word : parsed.freeWords) {
        if (services_.catalog->isMoneyWord(word)) anchors.push_back(word);
    }
    for (const auto& filter : active) {
        if (filter.kind == Kind::source && !holds(anchors, filter.value)) anchors.push_back(filter.value);
    }

    auto merge = std::make_shared<CatalogMerge>();
    merge->hits = std::move(hits);
    merge->active = std::move(active);
    merge->words = words;
    merge->anchors = anchors;
    merge->startedMs = started;
    merge->done = std::move(done);
    auto gate = gate_;
    releaseCatalogWhenQuiet();
    services_.catalog->search(words, anchors, services_.searchFolders(), search::catalogLimit,
                     [gate, merge](std::vector<CatalogItem> items) {
                         merge->items = std::move(items);
                         gate->deliver([merge](SearchService& model) { model.readCatalogTexts(merge); });
                     });
}

void SearchService::releaseCatalogWhenQuiet() {
    // After a burst of typing each of the catalogue's idle readers keeps resident the pages of
    // the file it mapped: well over 100 MiB apiece on a large catalogue. Half a minute without
    // a search ends the burst; the next search opens its readers anew and maps its pages again,
    // a few milliseconds more.
    catalogRest_ = services_.clock->schedule(search::catalogQuietPeriod, this, [catalog = services_.catalog] {
        runInBackground([catalog] {
            catalog->releaseIdleMemory();
            malloc_trim(0);
        });
    });
}

void SearchService::readCatalogTexts(std::shared_ptr<CatalogMerge> merge) {
    AppLog::search().info(
        QStringLiteral("spotlight: %1 risultati in %2 ms").arg(merge->items.size()).arg(nowMs() - merge->startedMs));
    for (const auto& hit : merge->hits) merge->existing.insert(hit.file.path);

    std::vector<std::string> readable;
    size_t taken = 0;
    for (const auto& item : merge->items) {
        if (taken == search::textsRead) break;
        if (item.isApp || merge->existing.count(item.path)) continue;
        ++taken;
        if (search::isQuickTextExtension(lowerExtension(item.path))) readable.push_back(item.path);
    }
    if (readable.empty() || !services_.quickText) {
        finishCatalogMerge(merge);
        return;
    }
    // All texts are read at once on workers; the last one to finish resumes the merge.
    merge->left = readable.size();
    auto gate = gate_;
    auto quickText = services_.quickText;
    for (const auto& path : readable) {
        runInBackground([gate, merge, quickText, path] {
            if (auto text = quickText(path); text && !text->empty()) {
                std::lock_guard guard(merge->lock);
                merge->texts[path] = *text;
            }
            if (--merge->left == 0) gate->deliver([merge](SearchService& model) { model.finishCatalogMerge(merge); });
        });
    }
}

// The merge reads the library and the engine for each item: on a worker, like local search.
void SearchService::finishCatalogMerge(std::shared_ptr<CatalogMerge> merge) {
    auto gate = gate_;
    auto library = services_.library;
    auto engine = engine_;
    auto catalog = services_.catalog;
    runInBackground([gate, library, engine, catalog, merge] {
        std::map<std::string, std::string> texts;
        {
            std::lock_guard guard(merge->lock);
            texts = std::move(merge->texts);
        }
        auto merged = mergeCatalog(*library, *engine, *catalog, *merge, texts);
        gate->deliver([merge, merged = std::move(merged)](SearchService&) mutable {
            auto done = std::move(merge->done);
            done(std::move(merged));
        });
    });
}

std::vector<qx::SearchHit> SearchService::mergeCatalog(qx::Library& library, const qx::SearchEngine& engine,
                                                  const CatalogService& catalog, CatalogMerge& merge,
                                                  const std::map<std::string, std::string>& texts) {
    std::vector<qx::SearchHit> merged = std::move(merge.hits);
    const auto& active = merge.active;
    const auto& words = merge.words;
    const auto& anchors = merge.anchors;
    const auto& existing = merge.existing;
    const auto& items = merge.items;
    bool appsAllowed = true;
    bool onlyCities = true;
    for (const auto& filter : active) {
        if (filter.kind == Kind::fileKind || filter.kind == Kind::category) appsAllowed = false;
        if (filter.kind != Kind::city) onlyCities = false;
    }
    search::Anchors scoring;
    scoring.words = anchors;
    scoring.isMoneyWord = [&catalog](const std::string& word) { return catalog.isMoneyWord(word); };
    scoring.moneyPrefixes = catalog.moneyPrefixes();

    for (const auto& item : items) {
        if (existing.count(item.path)) continue;
        if (item.isApp && !appsAllowed) continue;
        if (item.isFolder && !active.empty() && !onlyCities) continue;

        qx::FileRecord record;
        auto stored = library.fileAtPath(item.path);
        if (stored && *stored)
            record = **stored;
        else
            record = catalog.record(item);
        if (record.text.empty()) {
            if (auto found = texts.find(item.path); found != texts.end()) record.text = found->second;
        }

        std::vector<qx::QueryFilter> filters;
        for (const auto& filter : active) {
            const bool invoices = filter.kind == Kind::category && filter.category == qx::FileCategory::invoices;
            if (item.moneyChecked && invoices) continue;
            filters.push_back(filter);
        }
        if (!item.isApp && !item.isFolder && !engine.matches(record, filters)) continue;

        search::AddedItem added{item.isApp, item.isFolder, item.nameMatches, item.partial, item.path};
        merged.push_back(qx::SearchHit{std::move(record), search::addedItemScore(added, words.size(), scoring)});
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const qx::SearchHit& a, const qx::SearchHit& b) { return a.score > b.score; });
    if (merged.size() > search::resultLimit) merged.resize(search::resultLimit);
    return merged;
}

}  // namespace qxapp
