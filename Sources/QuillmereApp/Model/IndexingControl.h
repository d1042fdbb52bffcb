// Keeps the two background engines running and turns what they report into the one indexing
// progress the views show: search-only indexing of the search folders (the light indexer) with
// its 30-minute rescan, and folder watching feeding new files into the pipeline.
//
//   qxapp::IndexingControl& indexing = model.indexingControl();
//   QObject::connect(&indexing, &qxapp::IndexingControl::indexingChanged, view, &View::reload);
//   indexing.startSearchIndexing();
//   indexing.startWatching(rules);
//
// Owns the pipeline and the light indexer. Lives on the thread of the Qt event loop and is used
// there only; their reports are handed over to that thread and dropped once this is gone.
#pragma once

#include "QuillmereApp/Model/AppClock.h"
#include "QuillmereApp/Model/AppServices.h"
#include "QuillmereApp/Model/AppSettings.h"
#include "QuillmereApp/Model/IndexingProgress.h"
#include "QuillmereApp/Model/IndexingTracker.h"
#include "QuillmereApp/Model/LightIndexer.h"
#include "QuillmereApp/Model/OwnerGate.h"
#include "QuillmereApp/Model/Pipeline.h"
#include "QuillmereApp/Model/SearchService.h"

#include "QXIndex/Library.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qxapp {

class IndexingControl final : public QObject {
    Q_OBJECT

public:
    struct Services {
        std::shared_ptr<qx::Library> library;
        std::shared_ptr<FileEmbedder> embedder;        // shared with search
        std::shared_ptr<FileReader> pipelineReader;    // 4000 characters, 768 pixels, text recognition
        std::shared_ptr<FileDescriber> describer;      // the pipeline's alone
        std::shared_ptr<FileReader> indexerReader;     // 4000 characters, 512 pixels, text recognition
        std::shared_ptr<WatcherService> watcher;
        std::shared_ptr<AppClock> clock;
        SearchService* search = nullptr;  // its cache takes every record stored; its catalogue rescans
        const AppSettings* settings = nullptr;
        std::function<bool()> modelsReady;                     // nothing is read before
        std::function<bool(const std::string&)> allowed;       // folders the mover may act in
    };
    // What the control tells its owner; each may be left empty.
    struct Reactions {
        std::function<void(const qx::FileRecord&)> processed;  // the pipeline stored a record
        std::function<void(std::optional<int64_t>)> removed;   // a proposal's file went: its row is gone
        std::function<void()> batchEnded;                      // the pipeline's batch ended
        std::function<void()> runEnded;                        // a light-indexer run ended
    };

    IndexingControl(Services services, Reactions reactions, QObject* parent = nullptr);
    ~IndexingControl() override;

    // The progress the views show; none when nothing is being read.
    const std::optional<IndexingProgress>& indexing() const { return indexing_; }
    // True until the first full indexing has finished once (the "firstIndexingDone" key).
    bool isFirstIndexing() const;

    // (Re)starts search-only indexing and the rescan loop; nothing until the models are ready.
    void startSearchIndexing();
    // Configures the pipeline with the destination rules among `rules`, (re)starts the watcher,
    // enqueues the files already there once the models are ready, and starts handling events
    // (once for the model's life).
    void startWatching(const std::vector<qx::RuleRecord>& rules);
    // A file to read again, before the others when urgent.
    void enqueue(const std::string& path, bool urgent);

    // What the engines report, on this thread.
    void handle(const WatchEvent& event);
    void pipelineReported(const IndexingProgress& progress);
    void lightReported(const std::optional<IndexingProgress>& progress);

    Pipeline& pipeline() { return *pipeline_; }
    LightIndexer& lightIndexer() { return *indexer_; }

signals:
    void indexingChanged();

private:
    void setIndexing(const std::optional<IndexingProgress>& progress);
    void markFirstIndexingDone();
    void scheduleRescan();
    std::vector<std::string> searchRoots() const;

    Services services_;
    Reactions reactions_;
    std::shared_ptr<OwnerGate<IndexingControl>> gate_;
    std::shared_ptr<Pipeline> pipeline_;  // shared with the walk that enqueues the files already there
    std::unique_ptr<LightIndexer> indexer_;
    bool watching_ = false;
    std::optional<IndexingProgress> indexing_;
    IndexingTracker tracker_;
    std::shared_ptr<ScheduledWork> rescan_;
};

}  // namespace qxapp
