// Reads the documents and images of the search folders into the library for search alone:
// text, dates, place, kind and one embedding per new or changed file, stored as "indexed". It
// never proposes names or folders. Records the pipeline stored are left alone while their
// file is unchanged; once changed, only their text, vector, size and dates are refreshed.
// Indexed records of files gone from the search folders are deleted, except below a folder
// that could not be read (an unplugged disk keeps its rows).
//
//   qxapp::LightIndexer indexer({library, reader, embedder});
//   indexer.configure(searchFolders, [](std::optional<qxapp::IndexingProgress> p) { ... },
//                     [](const qx::FileRecord& r) { ... });
//   indexer.start();   // again every 30 minutes: only what changed is read
//
// Runs go one at a time on the indexer's own thread; start() cancels the run under way, which
// stops before its next file. Callbacks run on that thread. Every call is thread-safe.
// While one file is stored, the next ones are read ahead on as many threads as the reader
// reads files at once (FileReader::parallelReads); they are still stored, counted and reported
// one by one in the scan's order. The documents among them that are already read are embedded
// together with the one being stored (the model runs them in one pass), their vectors kept
// until their turn.
#pragma once

#include "QuillmereApp/Model/AppClock.h"
#include "QuillmereApp/Model/AppServices.h"
#include "QuillmereApp/Model/IndexingProgress.h"

#include "QXIndex/FileRecord.h"
#include "QXWatch/ScopeScanner.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qx {
class Library;
}

namespace qxapp {

class LightIndexer {
public:
    using Progress = IndexingProgress;

    struct Services {
        std::shared_ptr<qx::Library> library;
        std::shared_ptr<FileReader> reader;      // 4000 characters, 512 pixels, text recognition
        std::shared_ptr<FileEmbedder> embedder;  // shared with the pipeline and search
        AppClock* clock = nullptr;               // elapsed times; steady clock when none
        // The memory-relief pause; a plain sleep when empty (tests pass a recorder).
        std::function<void(std::chrono::milliseconds)> pause;
        std::function<qx::Instant()> wallClock;  // the added date of records
    };

    static constexpr int reliefEvery = 25;
    static constexpr std::chrono::milliseconds reliefPause{300};
    static constexpr int reportEvery = 5;
    static constexpr size_t summaryLength = 300;
    static constexpr size_t embeddedTextLength = 1500;
    static constexpr size_t embedTogether = 8;  // documents embedded in one call at most

    explicit LightIndexer(Services services);
    ~LightIndexer();
    LightIndexer(const LightIndexer&) = delete;
    LightIndexer& operator=(const LightIndexer&) = delete;

    void configure(std::vector<std::string> roots, std::function<void(std::optional<Progress>)> onProgress,
                   std::function<void(const qx::FileRecord&)> onUpdate);
    // Cancels the run under way (it ends before its next file) and runs again over the roots
    // configured now.
    void start();
    // No run under way or asked for (tests, shutdown).
    bool isIdle() const;
    // The roots configured now, and how many runs start() has asked for so far.
    std::vector<std::string> roots() const;
    uint64_t runsAsked() const;

private:
    void workLoop();
    void run(const std::vector<std::string>& roots, uint64_t generation);
    struct Prepared {
        std::optional<qx::Inspection> inspection;  // none: the file is skipped
        int64_t byteSize = 0;
    };
    class ReadAhead;
    using Vector = qx::Result<std::vector<float>>;
    Prepared prepare(const qx::ScopeScanner::Candidate& candidate);
    // What the model reads of a document; nothing for a picture or a skipped file.
    static std::optional<std::string> documentText(const qx::ScopeScanner::Candidate& candidate,
                                                   const Prepared& prepared);
    // `vector`: a document's embedding, made by run() together with the documents read ahead;
    // a picture is embedded here.
    void store(const qx::ScopeScanner::Candidate& candidate, Prepared prepared, std::optional<Vector> vector);
    void relieveMemory();
    bool cancelled(uint64_t generation) const;
    void progress(std::optional<Progress> value);
    double seconds() const;

    Services services_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::vector<std::string> roots_;
    std::function<void(std::optional<Progress>)> onProgress_;
    std::function<void(const qx::FileRecord&)> onUpdate_;
    uint64_t requested_ = 0;  // generation of the latest start()
    uint64_t served_ = 0;     // generation the worker last took up
    std::vector<std::string> requestedRoots_;
    bool busy_ = false;
    bool stopping_ = false;
    int sinceTrim_ = 0;  // counts across runs
    std::thread worker_;
};

}  // namespace qxapp
