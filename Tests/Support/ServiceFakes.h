// The one set of fake services for tests: the reader, describer and embedder under the pipeline
// and the light indexer (answers by file name, failures on demand, a gate that holds the
// describer, call counts), and the services the app model drives, each recording what it was
// asked and letting the test play the service's side (watcher events, catalogue items,
// downloads).
#pragma once

#include "Support/ManualClock.h"

#include "QXCore/FileTypes.h"
#include "QuillmereApp/Model/AppServices.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace qxtest {

using namespace qxapp;  // the app model's names, as in the code under test

// A file's modification time on the system clock (g++ 12 has no clock_cast).
inline qx::Instant fileModified(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return qx::Instant{std::chrono::duration_cast<qx::Instant::duration>(std::chrono::seconds{st.st_mtim.tv_sec} +
                                                                         std::chrono::nanoseconds{st.st_mtim.tv_nsec})};
}

// Reads by file name: the texts, kinds and facts the test set, failures on demand.
class FakeReader final : public FileReader {
public:
    qx::Result<qx::Inspection> inspect(const std::string& path) override {
        const int reading = ++readingNow;
        for (int seen = mostAtOnce.load(); reading > seen && !mostAtOnce.compare_exchange_weak(seen, reading);) {}
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        --readingNow;
        std::lock_guard guard(lock);
        ++calls;
        const std::string name = std::filesystem::path(path).filename().string();
        if (failing.contains(name)) return qx::Error("Impossibile leggere " + name);
        qx::Inspection inspection;
        inspection.url = path;
        inspection.guessedKind = kinds.contains(name) ? kinds[name] : qx::FileKind::document;
        inspection.text = texts.contains(name) ? texts[name] : "testo di " + name;
        inspection.facts.fileDate = fileModified(path);
        if (facts.contains(name)) {
            qx::Instant keep = inspection.facts.fileDate;
            inspection.facts = facts[name];
            inspection.facts.fileDate = keep;
        }
        // Pictures come with the thumbnail the reader helper decoded: one grey pixel.
        if (qx::isImage(qx::contentTypeForExtension(qx::lowercasedExtension(path))) && !undecoded.contains(name))
            inspection.image = qx::RgbImage{1, 1, {128, 128, 128}};
        return inspection;
    }

    std::mutex lock;
    std::map<std::string, std::string> texts;
    std::map<std::string, qx::FileKind> kinds;
    std::map<std::string, qx::HiddenFacts> facts;
    std::set<std::string> failing;
    std::set<std::string> undecoded;  // pictures the helper could not decode
    int calls = 0;
    std::chrono::milliseconds delay{0};  // a slow disk
    int parallel = 1;                    // files read at once, as parallelReads() says
    std::atomic<int> readingNow{0}, mostAtOnce{0};
    int parallelReads() const override { return parallel; }
};

// Describes with the card the test set; hold() stops it until release().
class FakeDescriber final : public FileDescriber {
public:
    qx::Result<qx::FileCard> describe(const std::string& fileName, const qx::Inspection&,
                                      qx::NamingLanguage language) override {
        std::unique_lock guard(lock);
        described.push_back(fileName);
        languages.push_back(language);
        opened.wait(guard, [&] { return !gated; });
        if (whileDescribing) {
            auto hook = whileDescribing;
            guard.unlock();
            hook(fileName);
            guard.lock();
        }
        if (error) return qx::Error(*error);
        if (cards.contains(fileName)) return cards[fileName];
        return card;
    }
    void unload() override { ++unloads; }

    void hold() {
        std::lock_guard guard(lock);
        gated = true;
    }
    void release() {
        {
            std::lock_guard guard(lock);
            gated = false;
        }
        opened.notify_all();
    }
    std::vector<std::string> describedNames() {
        std::lock_guard guard(lock);
        return described;
    }

    std::mutex lock;
    std::condition_variable opened;
    bool gated = false;
    qx::FileCard card{qx::FileKind::document, std::string("Enel"), qx::DocumentType::bill,
                      std::string("2024-03"), "bolletta luce",     "Bolletta della luce di marzo"};
    std::map<std::string, qx::FileCard> cards;
    std::optional<std::string> error;
    std::vector<std::string> described;
    std::vector<qx::NamingLanguage> languages;
    std::function<void(const std::string&)> whileDescribing;
    std::atomic<int> unloads{0};
};

// Constant vectors (or vectors told apart by text length), failures on demand, call counts.
class FakeEmbedder final : public FileEmbedder {
public:
    qx::Result<std::vector<float>> embedDocument(const std::string& text, const std::optional<std::string>&) override {
        std::lock_guard guard(lock);
        documents.push_back(text);
        if (failing) return qx::Error("Il modello non è ancora sul computer.");
        std::vector<float> v(256, 0.5f);
        if (vectorsByLength) v[0] = float(text.size());  // tells the texts' vectors apart
        return v;
    }
    std::vector<qx::Result<std::vector<float>>> embedDocuments(const std::vector<std::string>& texts) override {
        {
            std::lock_guard guard(lock);
            batches.push_back(texts.size());
        }
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        return FileEmbedder::embedDocuments(texts);
    }
    qx::Result<std::vector<float>> embedImage(const qx::RgbImage& pixels) override {
        std::lock_guard guard(lock);
        images.push_back(pixels);
        if (failing) return qx::Error("Il modello non è ancora sul computer.");
        return std::vector<float>(256, 0.25f);
    }
    qx::Result<std::vector<float>> embedQuery(const std::string& text) override {
        {
            std::lock_guard guard(lock);
            queries.push_back(text);
        }
        if (failing) return qx::Error("Il modello non è ancora sul computer.");
        return std::vector<float>(256, 1.0f);
    }
    size_t queryCount() {
        std::lock_guard guard(lock);
        return queries.size();
    }
    void releaseImages() override { ++releases; }
    void unload() override { ++unloads; }
    void trimMemory() override { ++trims; }
    qx::Status load() override {
        ++loads;
        return {};
    }

    std::mutex lock;
    std::vector<std::string> documents;
    std::vector<std::string> queries;
    std::vector<qx::RgbImage> images;
    std::vector<size_t> batches;  // texts per embedDocuments call
    std::atomic<bool> failing{false};
    std::atomic<bool> vectorsByLength{false};
    std::chrono::milliseconds delay{0};  // a slow model, per embedDocuments call
    std::atomic<int> releases{0}, unloads{0}, trims{0}, loads{0};
};

class FakeWatcher final : public WatcherService {
public:
    void setEventHandler(std::function<void(const WatchEvent&)> onEvent) override {
        ++handlersSet;
        handler = std::move(onEvent);
    }
    void start(const std::vector<std::string>& folders) override { started.push_back(folders); }
    std::vector<std::string> existingFiles(const std::vector<std::string>& folders, size_t limit) override {
        std::lock_guard guard(lock);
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
        done(items);
    }
    qx::FileRecord record(const CatalogItem& item) const override {
        auto record = qx::FileRecord::make(item.path, item.path, qx::FileRecord::Status::indexed,
                                           qx::FileKind::document, qx::FileCategory::documents);
        return record;
    }
    bool isMoneyWord(const std::string& word) const override { return word.rfind("fattur", 0) == 0; }
    std::vector<std::string> moneyPrefixes() const override { return {"fattur", "invoice"}; }
    void refresh(const std::vector<std::string>&) override { ++refreshes; }
    void releaseIdleMemory() override { ++releases; }
    std::atomic<int> refreshes{0};
    std::atomic<int> releases{0};

    std::vector<CatalogItem> items;
    int searches = 0;
    std::vector<std::string> words, anchors, scopes;
    int limit = 0;
};

// Blocks in installMissing until the test lets it finish, so the states in between can be seen.
class FakeInstaller final : public ModelInstaller {
public:
    qx::Status installMissing(const std::vector<qx::ModelSpec>& specs, std::function<void(const Progress&)> onProgress,
                              std::stop_token) override {
        std::unique_lock guard(lock);
        asked = specs;
        report = onProgress;
        running = true;
        changed.notify_all();
        changed.wait(guard, [this] { return outcome.has_value(); });
        running = false;
        auto result = *outcome;
        outcome.reset();
        return result;
    }
    // Test side: wait until the download runs, send a report, end it.
    bool waitRunning() {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(5), [this] { return running; });
    }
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

// One set of fakes and the factory that hands them to a model: the model's own pipeline and
// light indexer run over the readers, the describer and the embedder here.
struct Fakes {
    std::shared_ptr<FakeReader> pipelineReader = std::make_shared<FakeReader>();
    std::shared_ptr<FakeDescriber> describer = std::make_shared<FakeDescriber>();
    std::shared_ptr<FakeReader> indexerReader = std::make_shared<FakeReader>();
    FakeWatcher* watcher = nullptr;
    FakeCatalog* catalog = nullptr;
    std::shared_ptr<FakeEmbedder> embedder = std::make_shared<FakeEmbedder>();
    std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::map<std::string, std::string> texts;  // what quickText answers

    ServiceFactory factory() {
        ServiceFactory f;
        f.embedder = [this] { return embedder; };
        f.catalog = [this](std::shared_ptr<qx::Library>) {
            auto c = std::make_unique<FakeCatalog>();
            catalog = c.get();
            return c;
        };
        f.watcher = [this] {
            auto w = std::make_unique<FakeWatcher>();
            watcher = w.get();
            return w;
        };
        f.pipelineReader = [this] { return pipelineReader; };
        f.describer = [this] { return describer; };
        f.indexerReader = [this] { return indexerReader; };
        f.installer = [this] { return installer; };
        f.quickText = [texts = texts](const std::string& path) -> std::optional<std::string> {
            auto found = texts.find(path);
            if (found == texts.end()) return std::nullopt;
            return found->second;
        };
        f.clock = clock;
        f.desktop = desktop;
        return f;
    }
};

}  // namespace qxtest
