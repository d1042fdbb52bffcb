/*
 * One worker thread scans the roots, compares file dates with the stored ones and turns what is
 * new or changed into library records. start() only raises a request number and copies the roots;
 * the worker picks up both, and a run stops early once its number is no longer the latest. Within
 * a run, reading threads call prepare() while the worker takes their results in order, embeds
 * documents in groups and hands each file to store(). The indexer's lock_ guards the request state
 * and the handlers, and is released before a handler runs, so a handler can call start() or
 * configure().
 */
#include "QuillmereApp/Model/LightIndexer.h"

#include "QXCore/FilePath.h"
#include "QXIndex/Library.h"

#include <sys/stat.h>

#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace qxapp {

namespace {

double secondsBetween(qx::Instant a, qx::Instant b) {
    return std::chrono::duration<double>(a - b).count();
}

// The folders are standardized here, but the path is compared as it is given.
bool isWithinAny(const std::string& path, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders)
        if (qx::filepath::isWithin(path, qx::filepath::standardized(folder))) return true;
    return false;
}

}  // namespace

// Reading ahead: up to `depth` threads read the next files while the run stores the current
// one, never more than 2 × depth files ahead of it. Results are taken strictly in order.
class LightIndexer::ReadAhead {
public:
    // The threads start last, because readLoop() uses window_ and the result slots at once. The
    // work list is held by reference and must outlive this object. A reader with 3 parallel reads
    // gives 3 threads and a window of 6; one that reports 0 still gets one thread.
    ReadAhead(LightIndexer& indexer, const std::vector<const qx::ScopeScanner::Candidate*>& work, uint64_t generation)
        : indexer_(indexer), work_(work), generation_(generation), results_(work.size()) {
        const int depth = std::max(1, indexer.services_.reader->parallelReads());
        window_ = size_t(depth) * 2;
        for (int t = 0; t < depth; ++t) threads_.emplace_back([this] { readLoop(); });
    }
    // Waits for reads under way: a thread inside prepare() finishes its file before it sees
    // stopping_, so leaving run() can take as long as the slowest of them.
    ~ReadAhead() {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (auto& thread : threads_) thread.join();
    }

    // The prepared file `index`; nothing when the run was cancelled first.
    std::optional<Prepared> take(size_t index) {
        std::unique_lock guard(lock_);
        // A result that is already there is handed out even when stopping. Each index can be taken
        // once: its slot is emptied, so a second call would wait until the stop.
        changed_.wait(guard, [&] { return results_[index].has_value() || stopping_; });
        if (!results_[index]) return std::nullopt;
        std::optional<Prepared> out = std::move(results_[index]);
        results_[index].reset();
        // Moves the window on. With a window of 4, indices 0 to 3 may be read at first; taking
        // index 0 sets consumed_ to 1 and lets index 4 start.
        consumed_ = index + 1;
        guard.unlock();
        changed_.notify_all();
        return out;
    }

    // Calls `visit` with the prepared file `index` if it is read and not yet taken.
    template <typename Visit>
    void visitReady(size_t index, Visit&& visit) {
        // The visitor runs with the lock held, so it must be brief and must not call take() or
        // visitReady(), which would deadlock. It sees the result in place, and take() still
        // delivers it later.
        std::lock_guard guard(lock_);
        if (index < results_.size() && results_[index]) visit(*results_[index]);
    }
    size_t window() const { return window_; }

private:
    void readLoop() {
        for (;;) {
            size_t index = 0;
            {
                std::unique_lock guard(lock_);
                changed_.wait(guard, [&] { return stopping_ || next_ >= work_.size() || next_ < consumed_ + window_; });
                if (stopping_ || next_ >= work_.size()) return;
                // Claimed under the lock, so no two threads read the same file.
                index = next_++;
            }
            // The index claimed above will get no result now. Setting stopping_ wakes take(),
            // which would otherwise wait for that result forever.
            if (indexer_.cancelled(generation_)) {
                std::lock_guard guard(lock_);
                stopping_ = true;
                changed_.notify_all();
                return;
            }
            // Read without the lock, so that the threads really work side by side. The slots were
            // all created in the constructor and never move.
            Prepared prepared = indexer_.prepare(*work_[index]);
            {
                std::lock_guard guard(lock_);
                results_[index] = std::move(prepared);
            }
            changed_.notify_all();
        }
    }

    LightIndexer& indexer_;
    const std::vector<const qx::ScopeScanner::Candidate*>& work_;
    const uint64_t generation_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::optional<Prepared>> results_;
    size_t next_ = 0, consumed_ = 0, window_ = 2;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Started in the body, when the other members are ready. Both request numbers are 0 then, so the
// worker sleeps until the first start().
LightIndexer::LightIndexer(Services services) : services_(std::move(services)) {
    worker_ = std::thread([this] { workLoop(); });
}

// The flag also makes cancelled() true, so a run under way ends before its next file. The join
// waits for the step it is in.
LightIndexer::~LightIndexer() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

// New roots take effect with the next start(), which copies them. New handlers apply from the next
// report on, even within a run under way, since they are looked up for each call.
void LightIndexer::configure(std::vector<std::string> roots, std::function<void(std::optional<Progress>)> onProgress,
                             std::function<void(const qx::FileRecord&)> onUpdate) {
    std::lock_guard guard(lock_);
    roots_ = std::move(roots);
    onProgress_ = std::move(onProgress);
    onUpdate_ = std::move(onUpdate);
}

void LightIndexer::start() {
    {
        std::lock_guard guard(lock_);
        // Calls made while the worker is busy collapse into one run: after requests 5, 6 and 7 it
        // takes up 7 alone, with the roots of the last call.
        ++requested_;
        requestedRoots_ = roots_;
    }
    wake_.notify_all();
}

bool LightIndexer::isIdle() const {
    std::lock_guard guard(lock_);
    // Both tests are needed: between start() and the worker waking, busy_ is still false and only
    // the differing numbers show that a run is due.
    return !busy_ && served_ == requested_;
}

std::vector<std::string> LightIndexer::roots() const {
    std::lock_guard guard(lock_);
    return roots_;
}

uint64_t LightIndexer::runsAsked() const {
    std::lock_guard guard(lock_);
    return requested_;
}

bool LightIndexer::cancelled(uint64_t generation) const {
    std::lock_guard guard(lock_);
    return stopping_ || requested_ != generation;
}

void LightIndexer::progress(std::optional<Progress> value) {
    std::function<void(std::optional<Progress>)> handler;
    {
        std::lock_guard guard(lock_);
        handler = onProgress_;
    }
    if (handler) handler(value);
}

double LightIndexer::seconds() const {
    if (services_.clock) return std::chrono::duration<double>(services_.clock->now()).count();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void LightIndexer::workLoop() {
    for (;;) {
        std::vector<std::string> roots;
        uint64_t generation = 0;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [&] { return stopping_ || served_ != requested_; });
            if (stopping_) return;
            // Number, roots and busy_ change under one lock, so the roots belong to this request
            // and isIdle() never sees a gap between asked for and running.
            served_ = generation = requested_;
            roots = requestedRoots_;
            busy_ = true;
        }
        run(roots, generation);
        std::lock_guard guard(lock_);
        busy_ = false;
    }
}

void LightIndexer::run(const std::vector<std::string>& roots, uint64_t generation) {
    const auto& library = services_.library;
    std::vector<std::string> unreadable;
    // The work list below points into this vector, so it must not change until the run ends.
    const std::vector<qx::ScopeScanner::Candidate> candidates = qx::ScopeScanner::candidates(roots, &unreadable);

    std::unordered_map<std::string, qx::Instant> known;
    std::vector<std::string> unknownRoots;
    for (const std::string& root : roots) {
        auto dates = library->knownDatesUnder(qx::filepath::standardized(root));
        if (!dates) {
            // Without its stored dates a root is read whole and nothing under it is cleaned up.
            unknownRoots.push_back(root);
            continue;
        }
        known.merge(*dates);
    }

    // Indexed records whose file left the search folders go. A folder that could not be read
    // (an unplugged disk, no permission) says nothing about its files: their rows stay.
    std::unordered_set<std::string> found;
    found.reserve(candidates.size());
    for (const auto& candidate : candidates) found.insert(candidate.path);
    for (const auto& [path, date] : known) {
        if (found.contains(path) || isWithinAny(path, unreadable) || isWithinAny(path, unknownRoots)) continue;
        // The stored dates also cover the pipeline's records, so the status is checked before a
        // row goes. A failed lookup leaves the row alone.
        auto record = library->fileAtPath(path);
        if (!record || !*record) continue;
        if ((*record)->status == qx::FileRecord::Status::indexed) (void)library->removeFile(path);
    }

    std::vector<const qx::ScopeScanner::Candidate*> work;
    for (const auto& candidate : candidates) {
        auto date = known.find(candidate.path);
        // Dates up to one second apart count as equal: 0.4 seconds is skipped, 2 seconds is read
        // again. Files under a root without stored dates are not in the map unless another root
        // covers them, so they are read.
        if (date == known.end() || std::fabs(secondsBetween(candidate.modified, date->second)) > 1.0)
            work.push_back(&candidate);
    }
    if (work.empty()) {
        progress(std::nullopt);
        return;
    }
    const int total = static_cast<int>(work.size());
    // Declared after the work list and the candidates, so it is destroyed first and its threads
    // are joined before the lists they read go away.
    ReadAhead ahead(*this, work, generation);
    std::map<size_t, Vector> embeddedAhead;
    double average = 0.3;
    double last = seconds();
    for (int i = 0; i < total; ++i) {
        // A cancelled run returns without reporting an end. After a newer start() the next run
        // reports instead, so the shown progress does not vanish in between.
        if (cancelled(generation)) return;
        if (i % reportEvery == 0) progress(Progress{i, total, average});
        relieveMemory();
        std::optional<Prepared> prepared = ahead.take(i);
        if (!prepared) return;  // cancelled while waiting
        std::optional<Vector> vector;
        // Three cases: the vector was made with an earlier document, a document starts a new group
        // here, or there is no text to embed and store() receives no vector.
        if (auto done = embeddedAhead.find(size_t(i)); done != embeddedAhead.end()) {
            vector = std::move(done->second);
            embeddedAhead.erase(done);
        } else if (auto text = documentText(*work[size_t(i)], *prepared); text && services_.embedder) {
            // This document with the ones already read behind it, in one call.
            std::vector<std::string> texts{std::move(*text)};
            std::vector<size_t> indices{size_t(i)};
            // The bound matches the window: after take(10) with a window of 4, files up to index
            // 14 may have been read. Those not ready are passed over rather than waited for, and
            // get embedded in a later group or on their own.
            for (size_t k = size_t(i) + 1; k < work.size() && k <= size_t(i) + ahead.window(); ++k) {
                if (texts.size() >= embedTogether) break;
                if (embeddedAhead.contains(k)) continue;  // embedded with an earlier batch
                ahead.visitReady(k, [&](const Prepared& later) {
                    if (auto t = documentText(*work[k], later)) {
                        texts.push_back(std::move(*t));
                        indices.push_back(k);
                    }
                });
            }
            std::vector<Vector> vectors = services_.embedder->embedDocuments(texts);
            for (size_t j = 0; j < indices.size(); ++j) {
                // Should fewer vectors than texts come back, the rest become errors, and those
                // files are stored without a new vector.
                Vector v = j < vectors.size() ? std::move(vectors[j]) : Vector(qx::Error("no vector"));
                if (j == 0)
                    vector = std::move(v);
                else
                    embeddedAhead.emplace(indices[j], std::move(v));
            }
        }
        store(*work[size_t(i)], std::move(*prepared), std::move(vector));
        // Files finish in order, several being read at once: the time between two stored files
        // is what each one costs the run.
        const double now = seconds();
        // A moving average that smooths out single slow files: at 0.3 seconds, a file taking 1.3
        // seconds raises it to 0.27 + 0.13 = 0.4.
        average = average * 0.9 + (now - last) * 0.1;
        last = now;
    }
    progress(std::nullopt);
    if (services_.embedder) services_.embedder->releaseImages();
}

// Memory relief before every 25th file, whatever then happens to it.
void LightIndexer::relieveMemory() {
    bool relief = false;
    {
        std::lock_guard guard(lock_);
        if (++sinceTrim_ >= reliefEvery) {
            sinceTrim_ = 0;
            relief = true;
        }
    }
    // Trimming and pausing happen outside the lock, so start() and the other calls are not held up
    // for the 300 milliseconds.
    if (relief) {
        if (services_.embedder) services_.embedder->trimMemory();
        if (services_.pause)
            services_.pause(reliefPause);
        else
            std::this_thread::sleep_for(reliefPause);
    }
}

// The reading half, run ahead on the reading threads: what the file says, or why it is skipped.
LightIndexer::Prepared LightIndexer::prepare(const qx::ScopeScanner::Candidate& candidate) {
    Prepared prepared;
    struct stat st {};
    // lstat does not follow links, so a symbolic link is skipped, as is a file that vanished after
    // the scan. An empty result means skip: the file still counts in the progress, but nothing is
    // stored.
    if (::lstat(candidate.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return prepared;

    auto existing = services_.library->fileAtPath(candidate.path);
    std::optional<qx::FileRecord> old = existing ? *existing : std::nullopt;
    if (old && old->status != qx::FileRecord::Status::indexed &&
        std::fabs(secondsBetween(old->fileDate, candidate.modified)) <= 1.0)
        return prepared;  // the pipeline's record of an unchanged file

    auto inspection = services_.reader->inspect(candidate.path);
    if (!inspection) return prepared;
    prepared.inspection = std::move(*inspection);
    prepared.byteSize = static_cast<int64_t>(st.st_size);
    return prepared;
}

std::optional<std::string> LightIndexer::documentText(const qx::ScopeScanner::Candidate& candidate,
                                                      const Prepared& prepared) {
    if (!prepared.inspection || candidate.kind == qx::ScopeScanner::Kind::image) return std::nullopt;
    // The name without its extension leads the text, so a document with no readable text still has
    // something to embed.
    const std::string stem = qx::filepath::withoutExtension(qx::filepath::lastComponent(candidate.path));
    return stem + "\n" + qx::text::graphemePrefix(prepared.inspection->text, embeddedTextLength);
}

// The storing half, in the run's order: the vector and the record.
void LightIndexer::store(const qx::ScopeScanner::Candidate& candidate, Prepared prepared, std::optional<Vector> ahead) {
    if (!prepared.inspection) return;
    const auto& library = services_.library;
    const qx::Inspection* inspection = &*prepared.inspection;
    const bool image = candidate.kind == qx::ScopeScanner::Kind::image;
    // Begins as an error, so a file that gets no vector below is still stored with its text and
    // dates.
    Vector vector = qx::Error("no embedder");
    if (ahead)
        vector = std::move(*ahead);
    else if (services_.embedder && image && inspection->image)
        vector = services_.embedder->embedImage(*inspection->image);

    const qx::FileKind kind = image ? inspection->guessedKind : qx::FileKind::document;
    std::optional<qx::Instant> captureDate = inspection->facts.captureDate;
    // A date found in the file name counts for screenshots only, and only when the file carries no
    // capture date.
    if (!captureDate && kind == qx::FileKind::screenshot) captureDate = inspection->facts.nameDate;

    // Looked up again: the pipeline may have stored the file while it was being read.
    auto existing = library->fileAtPath(candidate.path);
    std::optional<qx::FileRecord> old = existing ? *existing : std::nullopt;
    qx::FileRecord record;
    if (old && old->status != qx::FileRecord::Status::indexed) {
        // A record of the pipeline, or of the user's choices: only what the file says changes.
        record = *old;
        record.text = inspection->text;
        record.fileDate = candidate.modified;
        if (captureDate) record.captureDate = captureDate;
        record.byteSize = prepared.byteSize;
        // A failed embedding keeps the old vector together with its kind, so the two still match.
        if (vector) {
            record.embedding = qx::FileRecord::encode(*vector);
            record.embeddingKind = image ? "image" : "text";
        }
    } else {
        record = qx::FileRecord::make(candidate.path, qx::filepath::lastComponent(candidate.path),
                                      qx::FileRecord::Status::indexed, kind, qx::categoryOf(kind, std::nullopt));
        record.summary = qx::text::graphemePrefix(inspection->text, summaryLength);
        if (inspection->facts.place) {
            record.place = inspection->facts.place->city;
            record.countryCode = inspection->facts.place->countryCode;
        }
        record.captureDate = captureDate;
        record.fileDate = candidate.modified;
        record.addedDate = services_.wallClock ? services_.wallClock() : std::chrono::system_clock::now();
        record.text = inspection->text;
        if (vector) record.embedding = qx::FileRecord::encode(*vector);
        record.byteSize = prepared.byteSize;
        record.embeddingKind = image ? "image" : "text";
        // A row indexed before is built anew from the file; its id and project are carried over
        // from the old one.
        if (old) {
            record.id = old->id;
            record.projectID = old->projectID;
        }
    }
    auto stored = library->upsert(record);
    // A failed write is not announced, and the run goes on with the next file.
    if (!stored) return;
    std::function<void(const qx::FileRecord&)> onUpdate;
    {
        std::lock_guard guard(lock_);
        onUpdate = onUpdate_;
    }
    if (onUpdate) onUpdate(*stored);
}

}  // namespace qxapp
