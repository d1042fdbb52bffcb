// Watches folders for files that appear, change or go away directly inside them (inotify, on
// the watcher's own thread) and hands the results to one consumer as a stream of events.
//
//   qx::FolderWatcher watcher;
//   watcher.setReadyHandler([&] { postToMainThread(drain); });   // optional wake-up
//   watcher.start({"/home/u/Scaricati"});
//   while (auto event = watcher.next(std::chrono::milliseconds(0))) handle(*event);
//
// A file reported `changed` exists after the event; `removed` no longer exists at the path.
// Sub-folders, folders, symbolic links, hidden files, partial downloads, protected places and
// names that are not UTF-8 give nothing. Changes are gathered for `latency` (1 s) after the
// first one, which goes out at once. When notifications were lost (the kernel queue
// overflowed, or the consumer fell `bufferLimit` events behind) the newest existing files of
// the watched folders are reported again as `changed`, so a file is never lost for good.
//
// Threads: start(), stop() and the destructor from one owner thread; next(), takeAvailable()
// and folders() from any thread. The ready handler runs on the watcher's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qx {

class FolderWatcher {
public:
    struct Event {
        enum class Type { changed, removed };
        Type type = Type::changed;
        std::string path;  // the folder as watched (symbolic links resolved) plus the name

        static Event changed(std::string p) { return {Type::changed, std::move(p)}; }
        static Event removed(std::string p) { return {Type::removed, std::move(p)}; }
        bool operator==(const Event&) const = default;
    };

    struct Options {
        std::chrono::milliseconds latency{1000};
        // Undelivered events kept; beyond it the oldest go and the folders are re-listed.
        size_t bufferLimit = 10000;
        // Files re-reported after lost notifications, newest first. The consumer skips files it
        // already knows cheaply, so this is as large as the listing offered when watching starts.
        size_t rescanLimit = 20000;
    };

    FolderWatcher();
    explicit FolderWatcher(Options options);
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // (Re)starts watching exactly these folders; an empty list stops watching. Buffered events
    // stay. Folders that do not exist are kept in folders() but produce nothing.
    void start(const std::vector<std::string>& folders);
    // Stops the thread; buffered events stay and folders() keeps its value.
    void stop();
    // The watched folders, standardised with symbolic links resolved, in the given order.
    std::vector<std::string> folders() const;

    // The oldest undelivered event, waiting at most `timeout`; none on time-out or after close.
    std::optional<Event> next(std::chrono::milliseconds timeout);
    std::vector<Event> takeAvailable(size_t max = SIZE_MAX);
    // Called (on the watcher thread) whenever events were added to an empty buffer.
    void setReadyHandler(std::function<void()> handler);

    // Newest regular files lying directly in the folders, all folders merged, newest first
    // (stable for equal dates); files without a date last. Hidden items, folders, symbolic
    // links, protected places and partial downloads are left out.
    static std::vector<std::string> existingFiles(const std::vector<std::string>& folders, size_t limit);

private:
    class Buffer;
    void run(int inotifyFd, int wakeFd, std::unordered_map<int, std::string> watches);
    void deliver(const std::vector<std::string>& paths, bool lost);
    void rescan();
    void wake();

    Options options_;
    mutable std::mutex lock_;  // guards folders_, realFolders_ and rescanRequested_
    std::vector<std::string> folders_;
    std::unordered_set<std::string> realFolders_;
    bool rescanRequested_ = false;

    std::unique_ptr<Buffer> buffer_;
    std::thread thread_;
    int wakeFd_ = -1;
    bool stopping_ = false;  // read by the thread after a wake-up; written under lock_
};

}  // namespace qx
