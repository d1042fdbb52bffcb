// Turns the new files of the watched folders into stored proposals: a queue of paths worked
// through one file at a time on the pipeline's own thread (read, describe, name, embed, store),
// with progress reports and the release of the large models after 300 s without work.
//
//   qxapp::Pipeline pipeline({library, reader, describer, embedder, &clock});
//   pipeline.setProgressHandler([](qxapp::Pipeline::Progress p) { ... });   // any thread
//   pipeline.configure(language, rules, root, watchedFolders, false, [](const qx::FileRecord& r) { ... });
//   pipeline.enqueue({"/home/u/Scaricati/scan.pdf"}, /*urgent=*/true);
//
// A file is taken when it lies directly in a watched folder, is not queued already, and is new
// to the library, changed since it was stored (more than 1 s), or failed and not yet retried
// in this process. A file written less than 3 s ago is offered again 3 s later.
//
// Threads: every public call is thread-safe. enqueue() looks each offered file up in the
// library on the caller's thread; offer long lists from a worker thread. The callbacks run on
// the pipeline's thread (or the caller's, for a report from enqueue), one at a time; they must
// not call back into the pipeline synchronously. Timers go through the model clock and run on
// the thread that built the pipeline (it needs an event loop, or a test clock).
#pragma once

#include "QXCore/Organizer.h"
#include "QXCore/Text.h"
#include "QXCore/Vocabulary.h"
#include "QXIndex/FileRecord.h"
#include "QuillmereApp/Model/AppClock.h"
#include "QuillmereApp/Model/AppServices.h"
#include "QuillmereApp/Model/IndexingProgress.h"

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace qx {
class Library;
}

namespace qxapp {

class Pipeline {
public:
    using Progress = IndexingProgress;

    struct Services {
        std::shared_ptr<qx::Library> library;
        std::shared_ptr<FileReader> reader;        // 4000 characters, 768 pixels, text recognition
        std::shared_ptr<FileDescriber> describer;  // owned by the pipeline alone
        std::shared_ptr<FileEmbedder> embedder;    // shared with search and the light indexer
        AppClock* clock = nullptr;                 // timers and elapsed times
        std::function<qx::Instant()> wallClock;    // dates of files and records; system clock when empty
    };

    static constexpr std::chrono::seconds youngFileAge{3};
    static constexpr std::chrono::seconds idleUnloadAfter{300};
    static constexpr int uniquenessRecordLimit = 5000;

    explicit Pipeline(Services services);
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    void setProgressHandler(std::function<void(Progress)> handler);
    // Replaces the naming settings, the watched folders and the update callback; queued files
    // now outside the folders are dropped. A file being processed reads the new values from
    // the moment its description is back.
    void configure(qx::NamingLanguage language, std::vector<qx::DestinationRule> rules, std::string organizedRoot,
                   std::vector<std::string> folders, bool renameClearNames,
                   std::function<void(const qx::FileRecord&)> onUpdate);
    // What configure() was last given, folders as given.
    struct Configuration {
        qx::NamingLanguage language = qx::NamingLanguage::italian;
        std::vector<qx::DestinationRule> rules;
        std::string organizedRoot;
        std::vector<std::string> folders;
        bool renameClearNames = false;
    };
    Configuration configuration() const;
    void enqueue(const std::vector<std::string>& paths, bool urgent);
    void unloadModels();

    // No file waiting or in work (for tests and the app model's shutdown checks).
    bool isIdle() const;

private:
    void workLoop();
    void process(const std::string& path);
    void storeFailure(const std::string& path, const qx::Error& error);
    std::unordered_set<std::string> promisedNames(const std::string& path, const std::string& folder) const;
    bool inScope(const std::string& path) const;  // lock_ held
    void report();
    void later(std::chrono::milliseconds delay, std::function<void()> work, bool idleTimer);
    qx::Instant now() const;

    Services services_;
    std::unique_ptr<QObject> context_;  // timers run on its thread and die with it

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    std::unordered_set<std::string> queued_;
    bool running_ = false;
    bool stopping_ = false;
    int batchDone_ = 0;
    int batchTotal_ = 0;
    double averageSeconds_ = 3.0;
    qx::NamingLanguage language_ = qx::NamingLanguage::italian;
    bool renameClearNames_ = false;
    std::vector<qx::DestinationRule> rules_;
    std::string organizedRoot_;
    std::unordered_set<std::string> folders_;
    Configuration configuration_;
    std::unordered_set<std::string> retriedFailures_;
    std::function<void(const qx::FileRecord&)> onUpdate_;
    std::function<void(Progress)> onProgress_;

    std::mutex callbackLock_;  // one report or record at a time, in order
    // Touched on the context's thread only.
    std::shared_ptr<ScheduledWork> idleWork_;
    std::vector<std::shared_ptr<ScheduledWork>> youngWork_;
    std::thread worker_;
};

}  // namespace qxapp
