// The seams between the app model and what it drives, one small interface for each service a
// test replaces: the file reader, the describer, the embedder, the folder watcher, the file
// catalogue, the model installer and the desktop. The production wiring (ProductionServices)
// adapts the real services; tests hand in fakes (Tests/Support/ServiceFakes.h).
//
// Implementations must be thread-safe: the pipeline, the light indexer and search call the
// reader, describer and embedder from their own threads. Every failure is a value; nothing
// throws. Every callback a service is given may be called on any thread; the model hands the
// value over to its own thread itself. Calls from the model return at once unless marked
// blocking (those run on a worker thread of the model).
#pragma once

#include "QuillmereApp/Model/AppClock.h"
#include "QuillmereApp/Model/IndexingProgress.h"

#include "QXAI/ModelCatalog.h"
#include "QXCore/Error.h"
#include "QXCore/FileCard.h"
#include "QXCore/Organizer.h"
#include "QXCore/Vocabulary.h"
#include "QXIndex/Library.h"
#include "QXReader/Inspection.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace qxapp {

// Reads a file without a model (FileInspector with the caller's limits).
class FileReader {
public:
    virtual ~FileReader() = default;
    // Fails when the file cannot be read; the error text is what a failed record shows.
    virtual qx::Result<qx::Inspection> inspect(const std::string& path) = 0;
    // How many files inspect() reads at once when called from that many threads.
    virtual int parallelReads() const { return 1; }
};

// The vision-language model: one file in, its card out.
class FileDescriber {
public:
    virtual ~FileDescriber() = default;
    virtual qx::Result<qx::FileCard> describe(const std::string& fileName, const qx::Inspection& inspection,
                                              qx::NamingLanguage language) = 0;
    // Drops the loaded model unless it is busy.
    virtual void unload() = 0;
};

// The embedding model: 256 floats per text, image or query. One is shared by the pipeline,
// the light indexer and search.
class FileEmbedder {
public:
    virtual ~FileEmbedder() = default;
    virtual qx::Result<std::vector<float>> embedDocument(const std::string& text,
                                                         const std::optional<std::string>& title) = 0;
    // Untitled texts together: one result per text, in order, each what embedDocument gives it.
    virtual std::vector<qx::Result<std::vector<float>>> embedDocuments(const std::vector<std::string>& texts) {
        std::vector<qx::Result<std::vector<float>>> out;
        out.reserve(texts.size());
        for (const std::string& text : texts) out.push_back(embedDocument(text, std::nullopt));
        return out;
    }
    // A picture as the reader helper decoded it (Inspection::image): no file is decoded here.
    virtual qx::Result<std::vector<float>> embedImage(const qx::RgbImage& pixels) = 0;
    virtual qx::Result<std::vector<float>> embedQuery(const std::string& text) = 0;
    // Drops the image model when idle; the text model stays.
    virtual void releaseImages() = 0;
    virtual void unload() = 0;
    // Hands cached runtime buffers back to the system.
    virtual void trimMemory() {}
    // Blocking: makes the text model resident before the first query.
    virtual qx::Status load() = 0;
};

// Events of the watched folders.
struct WatchEvent {
    enum class Kind { changed, removed };
    Kind kind = Kind::changed;
    std::string path;
};

class WatcherService {
public:
    virtual ~WatcherService() = default;
    // Set once; events arrive in order on the watcher's own thread.
    virtual void setEventHandler(std::function<void(const WatchEvent&)> onEvent) = 0;
    virtual void start(const std::vector<std::string>& folders) = 0;
    // Blocking: the newest regular files directly inside the folders, at most `limit`.
    virtual std::vector<std::string> existingFiles(const std::vector<std::string>& folders, size_t limit) = 0;
};

// The file catalogue search that widens local search (files the library has not read,
// folders and applications).
struct CatalogItem {
    std::string path;
    bool isApp = false;
    bool isFolder = false;
    int nameMatches = 0;
    bool partial = false;
    bool moneyChecked = false;
};

class CatalogService {
public:
    virtual ~CatalogService() = default;
    // Never fails: a problem yields fewer items. `done` is called exactly once.
    virtual void search(const std::vector<std::string>& words, const std::vector<std::string>& anchors,
                        const std::vector<std::string>& scopes, int limit,
                        std::function<void(std::vector<CatalogItem>)> done) = 0;
    // A record that stands for an item the library does not hold.
    virtual qx::FileRecord record(const CatalogItem& item) const = 0;
    virtual bool isMoneyWord(const std::string& word) const = 0;
    virtual std::vector<std::string> moneyPrefixes() const = 0;
    // Blocking: brings the catalogue up to date with the search folders (the 30-minute scan).
    virtual void refresh(const std::vector<std::string>& /*roots*/) {}
    // Blocking: hands back the memory kept for the next search (connections, cached pages);
    // the next search still answers, only without a warm cache.
    virtual void releaseIdleMemory() {}
};

class ModelInstaller {
public:
    struct Progress {
        int64_t bytesDone = 0;
        int64_t bytesTotal = 0;
    };
    virtual ~ModelInstaller() = default;
    // Blocking: installs the specs that are not installed yet, reporting progress on the way;
    // gives up soon after `stop` is requested.
    virtual qx::Status installMissing(const std::vector<qx::ModelSpec>& specs,
                                      std::function<void(const Progress&)> onProgress, std::stop_token stop) = 0;
};

// Shell conveniences that need more than QtCore (workspace, clipboard); the views' layer
// provides them. Without them the model's open, reveal and copy do nothing.
class DesktopService {
public:
    virtual ~DesktopService() = default;
    virtual void open(const std::string& path) = 0;
    virtual void reveal(const std::string& path) = 0;
    virtual void copyFile(const std::string& path) = 0;
};

// How the model builds its services. The catalogue is built once the library is open, over
// that library. The pipeline and the light indexer are the model's own, over these.
struct ServiceFactory {
    // One embedder, shared by the pipeline, the light indexer and search.
    std::function<std::shared_ptr<FileEmbedder>()> embedder;
    std::function<std::unique_ptr<CatalogService>(std::shared_ptr<qx::Library>)> catalog;
    std::function<std::unique_ptr<WatcherService>()> watcher;
    // The pipeline's reader (4000 characters, 768 pixels, text recognition) and describer.
    std::function<std::shared_ptr<FileReader>()> pipelineReader;
    std::function<std::shared_ptr<FileDescriber>()> describer;
    // The light indexer's reader (4000 characters, 512 pixels, text recognition).
    std::function<std::shared_ptr<FileReader>()> indexerReader;
    std::function<std::shared_ptr<ModelInstaller>()> installer;
    // Blocking: up to 2000 characters of a file's text, none when unreadable or empty.
    std::function<std::optional<std::string>(const std::string& path)> quickText;
    std::shared_ptr<AppClock> clock;
    std::shared_ptr<DesktopService> desktop;
};

}  // namespace qxapp
