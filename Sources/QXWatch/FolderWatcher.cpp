/*
 * Turns inotify notifications into changed and removed events for a consumer on another thread.
 * start() resolves the folders, opens the descriptors and launches run(), which polls inotify
 * together with an eventfd and feeds paths to an EventCoalescer. When a batch is due, deliver()
 * looks at each path on disk and pushes the outcome into Buffer, from which next() and
 * takeAvailable() draw. Loss travels the other way: once the consumer has emptied an overrun
 * queue, Buffer's callback sets rescanRequested_ and wakes the thread, which lists the folders
 * afresh. lock_ guards the state shared with the thread, and Buffer has its own mutex.
 */
#include "QXWatch/FolderWatcher.h"

#include "QXWatch/EventCoalescer.h"
#include "QXWatch/Log.h"
#include "QXWatch/Places.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace qx {

// The hand-over between the watcher thread and the one consumer. Bounded: past the limit the
// oldest event goes, and once the consumer has caught up the folders are re-listed, so what
// was pushed out comes back as long as the file still exists. A re-listing waits in its own
// backlog behind the events, so a listing larger than the limit cannot push itself out.
class FolderWatcher::Buffer {
public:
    // The limit is at least 1, so a queue that has reached it has a front element to drop in
    // push(). The callback is called with mutex_ released.
    Buffer(size_t limit, std::function<void()> onCaughtUpAfterLoss)
        : limit_(std::max<size_t>(limit, 1)), onCaughtUp_(std::move(onCaughtUpAfterLoss)) {}

    void setReadyHandler(std::function<void()> handler) {
        std::lock_guard guard(mutex_);
        ready_ = std::move(handler);
    }

    void push(std::vector<Event> events) {
        std::function<void()> ready;
        {
            std::lock_guard guard(mutex_);
            if (closed_) return;
            bool wasEmpty = queue_.empty();
            for (Event& event : events) {
                // A file already waiting as changed needs no second report.
                if (event.type == Event::Type::changed && !waitingChanged_.insert(event.path).second) continue;
                if (queue_.size() >= limit_) {
                    // The path must leave waitingChanged_ together with its event; otherwise later
                    // changes of that file would be taken for duplicates and skipped. With a limit
                    // of 2 and A, B waiting, pushing C drops A, and A can then be queued again.
                    forget(queue_.front());
                    queue_.pop_front();
                    lost_ = true;
                }
                queue_.push_back(std::move(event));
            }
            if (wasEmpty && !queue_.empty()) ready = ready_;
        }
        available_.notify_one();
        // Called after the lock is released, so that a handler may draw events at once without
        // blocking on mutex_.
        if (ready) ready();
    }

    // A newer listing replaces an older one still waiting: it holds every file that still exists.
    void setBacklog(std::vector<std::string> paths) {
        std::function<void()> ready;
        {
            std::lock_guard guard(mutex_);
            if (closed_) return;
            bool wasEmpty = isEmpty();
            backlog_.assign(std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
            if (wasEmpty && !isEmpty()) ready = ready_;
        }
        available_.notify_one();
        if (ready) ready();
    }

    std::optional<Event> pop(std::chrono::milliseconds timeout) {
        std::unique_lock guard(mutex_);
        if (!available_.wait_for(guard, timeout, [&] { return closed_ || !isEmpty(); })) return std::nullopt;
        // The wait also ends on close(). Events still waiting are handed out even then; only an
        // empty buffer gives none.
        if (isEmpty()) return std::nullopt;
        Event event = takeFront();
        // Only the live queue counts here, not the backlog. lost_ is cleared under the lock before
        // the callback runs, so one overrun asks for one re-listing, however many events were
        // pushed out.
        bool caughtUp = queue_.empty() && lost_;
        if (caughtUp) lost_ = false;
        guard.unlock();
        if (caughtUp) onCaughtUp_();
        return event;
    }

    std::vector<Event> popAll(size_t max) {
        std::vector<Event> out;
        bool caughtUp = false;
        {
            std::lock_guard guard(mutex_);
            while (!isEmpty() && out.size() < max) out.push_back(takeFront());
            caughtUp = queue_.empty() && lost_;
            if (caughtUp) lost_ = false;
        }
        if (caughtUp) onCaughtUp_();
        return out;
    }

    void close() {
        {
            std::lock_guard guard(mutex_);
            closed_ = true;
        }
        available_.notify_all();
    }

private:
    bool isEmpty() const { return queue_.empty() && backlog_.empty(); }

    // Live events go before the backlog. The caller must hold mutex_ and have checked that
    // something is waiting.
    Event takeFront() {
        if (queue_.empty()) {
            Event event = Event::changed(std::move(backlog_.front()));
            backlog_.pop_front();
            return event;
        }
        Event event = std::move(queue_.front());
        queue_.pop_front();
        forget(event);
        return event;
    }

    void forget(const Event& event) {
        if (event.type == Event::Type::changed) waitingChanged_.erase(event.path);
    }

    std::mutex mutex_;
    std::condition_variable available_;
    std::deque<Event> queue_;
    std::deque<std::string> backlog_;
    // Paths of the changed events in queue_. Backlog paths are not entered, so a file can wait
    // both there and in the queue.
    std::unordered_set<std::string> waitingChanged_;
    size_t limit_;
    bool lost_ = false;
    bool closed_ = false;
    std::function<void()> ready_;
    std::function<void()> onCaughtUp_;
};

FolderWatcher::FolderWatcher() : FolderWatcher(Options{}) {}

FolderWatcher::FolderWatcher(Options options) : options_(options) {
    // lock_ is released before wake(), which takes the same non-recursive mutex.
    buffer_ = std::make_unique<Buffer>(options_.bufferLimit, [this] {
        {
            std::lock_guard guard(lock_);
            rescanRequested_ = true;
        }
        wake();
    });
}

FolderWatcher::~FolderWatcher() {
    // The thread is joined first, because it uses buffer_ until run() returns.
    stop();
    buffer_->close();
}

void FolderWatcher::setReadyHandler(std::function<void()> handler) {
    buffer_->setReadyHandler(std::move(handler));
}

std::optional<FolderWatcher::Event> FolderWatcher::next(std::chrono::milliseconds timeout) {
    return buffer_->pop(timeout);
}

std::vector<FolderWatcher::Event> FolderWatcher::takeAvailable(size_t max) {
    return buffer_->popAll(max);
}

std::vector<std::string> FolderWatcher::folders() const {
    std::lock_guard guard(lock_);
    return folders_;
}

void FolderWatcher::wake() {
    std::lock_guard guard(lock_);
    // Without a running thread wakeFd_ is -1 and nothing is written.
    if (wakeFd_ >= 0) {
        uint64_t one = 1;
        ssize_t written = ::write(wakeFd_, &one, sizeof one);
        (void)written;
    }
}

void FolderWatcher::start(const std::vector<std::string>& folders) {
    stop();
    std::vector<std::string> resolved;
    resolved.reserve(folders.size());
    for (const std::string& folder : folders) resolved.push_back(filepath::resolved(folder));
    {
        std::lock_guard guard(lock_);
        folders_ = resolved;
        realFolders_ = {resolved.begin(), resolved.end()};
    }
    if (resolved.empty()) return;

    int inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0) {
        logNotice("watch", "inotify non disponibile");
        return;
    }
    constexpr uint32_t mask =
        IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_ONLYDIR;
    std::unordered_map<int, std::string> watches;
    for (const std::string& folder : resolved) {
        int wd = inotify_add_watch(inotifyFd, folder.c_str(), mask);
        // A folder that cannot be watched is passed over, and the others still are.
        if (wd >= 0) watches[wd] = folder;
    }
    int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        ::close(inotifyFd);
        return;
    }
    {
        std::lock_guard guard(lock_);
        wakeFd_ = wakeFd;
        stopping_ = false;
    }
    thread_ = std::thread([this, inotifyFd, wakeFd, w = std::move(watches)]() mutable {
        run(inotifyFd, wakeFd, std::move(w));
        ::close(inotifyFd);
    });
}

// Must not be called from the ready handler, which runs on the very thread joined here. Does
// nothing when no thread was started, so start() and the destructor can call it freely.
void FolderWatcher::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake();
    // Joined without holding lock_, which the thread needs to see stopping_ and to finish a
    // delivery. wakeFd_ is closed only afterwards, as the thread polls it until it ends.
    thread_.join();
    std::lock_guard guard(lock_);
    ::close(wakeFd_);
    wakeFd_ = -1;
    stopping_ = false;
}

void FolderWatcher::run(int inotifyFd, int wakeFd, std::unordered_map<int, std::string> watches) {
    using Clock = EventCoalescer::Clock;
    EventCoalescer coalescer(options_.latency);
    // Aligned for inotify_event, as the records are read in place. Each is a fixed header followed
    // by len bytes of padded name, which is how the loop below steps to the next.
    alignas(inotify_event) char bytes[64 * 1024];
    for (;;) {
        int timeoutMs = -1;
        // With no window open the poll waits without limit. The wait is rounded up: 0.4 ms becomes
        // 1 ms, where cutting it to 0 would make the loop spin until the window ends.
        if (auto wait = coalescer.waitFor(Clock::now()))
            timeoutMs = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(std::max(*wait, Clock::duration::zero())).count());
        pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int ready = ::poll(fds, 2, timeoutMs);
        // An interrupted poll is not an error: the loop goes on to the due check and works out a
        // new timeout.
        if (ready < 0 && errno != EINTR) break;

        if (ready > 0 && (fds[1].revents & POLLIN)) {
            uint64_t count = 0;
            // Reading resets the eventfd counter; left unread, it would make every later poll
            // return at once.
            ssize_t got = ::read(wakeFd, &count, sizeof count);
            (void)got;
            std::lock_guard guard(lock_);
            if (stopping_) return;
            if (rescanRequested_) {
                rescanRequested_ = false;
                coalescer.markLost(Clock::now());
            }
        }
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            for (;;) {
                ssize_t length = ::read(inotifyFd, bytes, sizeof bytes);
                // The descriptor is non-blocking, so the read fails once the queue is drained, and
                // that ends the loop.
                if (length <= 0) break;
                auto now = Clock::now();
                for (char* at = bytes; at < bytes + length;) {
                    auto* event = reinterpret_cast<inotify_event*>(at);
                    at += sizeof(inotify_event) + event->len;
                    // The overflow record belongs to no watch, so it is handled before the lookup
                    // by descriptor.
                    if (event->mask & IN_Q_OVERFLOW) {
                        coalescer.markLost(now);
                        continue;
                    }
                    // A record without a name concerns the watched folder itself.
                    if (event->len == 0 || (event->mask & IN_ISDIR)) continue;
                    auto folder = watches.find(event->wd);
                    if (folder == watches.end()) continue;
                    coalescer.add(filepath::joined(folder->second, event->name), now);
                }
            }
        }
        auto now = Clock::now();
        if (coalescer.isDue(now)) {
            EventCoalescer::Batch batch = coalescer.take(now);
            // An empty batch is still taken, which closes the window, but there is nothing to
            // deliver.
            if (!batch.paths.empty() || batch.lost) deliver(batch.paths, batch.lost);
        }
    }
}

// The state on disk decides the event, not the inotify flags, which were not kept. A file created
// and deleted within one window gives a single removed event; one deleted and written again gives
// changed. Must be called without lock_, which is taken here and in folders().
void FolderWatcher::deliver(const std::vector<std::string>& paths, bool lost) {
    std::vector<Event> events;
    events.reserve(paths.size());
    PathGuard::Places places = PathGuard::Places::current();
    for (const std::string& path : paths) {
        std::string parent = filepath::parentPath(path);
        {
            std::lock_guard guard(lock_);
            if (!realFolders_.contains(parent)) continue;
        }
        if (!text::isValidUtf8(path)) {
            logNotice("watch", "nome non UTF-8 ignorato in " + text::nfc(parent));
            continue;
        }
        if (PathGuard::isProtected(path, places) || PathGuard::isIncompleteDownload(path)) continue;
        ItemFacts facts;
        if (!readFacts(path, facts)) {
            events.push_back(Event::removed(path));
        } else if (facts.type == EntryType::regular) {
            events.push_back(Event::changed(path));
        }
    }
    if (!events.empty()) buffer_->push(std::move(events));
    // Set after the push, and listed only now, so the listing reflects the folders as they are at
    // delivery.
    if (lost) buffer_->setBacklog(existingFiles(folders(), options_.rescanLimit));
}

std::vector<std::string> FolderWatcher::existingFiles(const std::vector<std::string>& folders, size_t limit) {
    struct Found {
        std::string path;
        Instant modified;
    };
    std::vector<Found> found;
    std::vector<ListedEntry> entries;
    PathGuard::Places places = PathGuard::Places::current();
    for (const std::string& folder : folders) {
        entries.clear();
        if (!listFolder(folder, entries)) continue;
        for (const ListedEntry& entry : entries) {
            if (entry.name.starts_with(".")) continue;
            // An unknown type is let through because readFacts below settles it.
            if (entry.type != EntryType::regular && entry.type != EntryType::unknown) continue;
            std::string path = filepath::joined(folder, entry.name);
            ItemFacts facts;
            if (!readFacts(path, facts) || facts.type != EntryType::regular) continue;
            if (!text::isValidUtf8(entry.name)) {
                logNotice("watch", "nome non UTF-8 ignorato in " + text::nfc(folder));
                continue;
            }
            if (PathGuard::isProtected(path, places) || PathGuard::isIncompleteDownload(path)) continue;
            found.push_back({std::move(path), facts.modified});
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.modified > b.modified; });
    std::vector<std::string> out;
    // The limit applies after all folders are merged and sorted. With a limit of 2, files dated 10
    // and 30 in one folder and 20 in another give 30, then 20.
    for (size_t i = 0; i < found.size() && i < limit; ++i) out.push_back(std::move(found[i].path));
    return out;
}

}  // namespace qx
