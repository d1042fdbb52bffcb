// A fixed pool of worker threads for the model kernels.
//
//   ThreadPool::shared().parallelFor(rows, 16, [&](size_t begin, size_t end) { ... });
//   pool.parallelFor(rows, 16, body, ThreadPool::decodeThreads());   // a decoding team
//
// parallelFor splits [0, count) into chunks of at least `grain` items, runs them on the
// workers and on the calling thread, and returns when all are done. One job runs at a time:
// a second caller waits for the pool; a parallelFor issued from inside a job runs inline.
//
// Decoding issues hundreds of short jobs per token with a few microseconds of serial work
// between them, so the hand-off is built for that:
//  - The job lives in one fixed slot (a function pointer and the caller's lambda, no
//    allocation); workers claim chunks with a counter tagged by the job's generation (a worker
//    that arrives late can never run a chunk of the wrong job). Chunks are small (about eight
//    a thread) and claimed one at a time, so a slow or preempted thread holds up at most the
//    chunk it is running while the others take the rest.
//  - Workers that took part in a job spin for the next one for a bounded time, then sleep on a
//    futex; only as many sleepers are woken as there are seats left. The caller takes chunks
//    too, so chunks no worker took are finished by it.
//  - When the machine is oversubscribed (a worker finds it was kept off its core: a gap in
//    its spin, or a wake-up that came late) nobody spins for a while and the caller sleeps
//    while it waits for the last chunks: spinning would spend the pool's fair share of the
//    cores that it needs for the work itself, and threads that slept are the ones the
//    scheduler runs first when they wake. Workers (and callers) ask the scheduler for a short
//    time slice, so a woken thread gets its core back within a fraction of a millisecond.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace qx::runtime {

class ThreadPool {
public:
    // `threads` counts the caller too; 0 means one per hardware thread.
    explicit ThreadPool(unsigned threads = 0);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    static ThreadPool& shared();
    // How many threads a decoding step takes: the whole pool (QUILLMERE_DECODE_THREADS sets
    // fewer).
    static unsigned decodeThreads();

    // While one is alive, workers that took part in a job spin up to a millisecond for the next
    // one instead of the usual bounded spin: for a caller about to issue a train of short jobs
    // with longer serial steps between them (a search query), where a sleeping worker's
    // wake-up costs more than the job. It burns CPU only for as long as the caller waits on it,
    // and never while the machine is oversubscribed.
    class Burst {
    public:
        explicit Burst(ThreadPool& pool);
        ~Burst();
        Burst(const Burst&) = delete;
        Burst& operator=(const Burst&) = delete;

    private:
        ThreadPool& pool_;
    };

    unsigned size() const { return unsigned(workers_.size()) + 1; }
    // True while workers have lately been kept off their cores (see above).
    bool oversubscribed() const;

    // `maxThreads` > 0 caps how many threads (the caller included) take part.
    template <typename Body>
    void parallelFor(size_t count, size_t grain, Body&& body, unsigned maxThreads = 0) {
        if (count == 0) return;
        if (grain == 0) grain = 1;
        if (workers_.empty() || insideJob() || count <= grain) {
            body(size_t(0), count);
            return;
        }
        using Fn = std::remove_reference_t<Body>;
        run(
            count, grain, [](void* context, size_t b, size_t e) { (*static_cast<Fn*>(context))(b, e); },
            const_cast<void*>(static_cast<const void*>(&body)), maxThreads);
    }

private:
    using Trampoline = void (*)(void*, size_t, size_t);
    static bool& insideJob();
    void run(size_t count, size_t grain, Trampoline body, void* context, unsigned maxThreads);
    void workerLoop();
    // Spins while the generation stays `seen`, for a bounded time; returns the generation seen last.
    uint32_t spinFor(uint32_t seen);
    // Claims and runs chunks of job `generation` until none is left (or the job changed).
    void runChunks(uint32_t generation);
    // The caller's wait for chunks other threads claimed.
    void waitForChunks(uint32_t chunks);
    void noteOversubscribed();

    std::vector<std::thread> workers_;
    std::mutex submitMutex_;  // one job at a time

    // The job slot. Written by the submitter before it publishes the generation; read by a
    // worker only after it claimed a chunk of that generation, so never while rewritten.
    Trampoline body_ = nullptr;
    void* context_ = nullptr;
    size_t count_ = 0;
    size_t chunk_ = 1;
    alignas(64) std::atomic<uint64_t> ticket_{0};  // generation << 32 | chunk count << 16 | next chunk
    alignas(64) std::atomic<uint32_t> done_{0};    // chunks finished in this job; the waiting caller's futex
    std::atomic<uint32_t> callerAsleep_{0};
    alignas(64) std::atomic<int> seats_{0};  // workers that may still join
    alignas(64) std::atomic<uint32_t> generation_{0};  // the sleeping workers' futex
    std::atomic<int64_t> publishedAt_{0};              // when the current job was published (steady ns)
    std::atomic<int> spinning_{0};
    std::atomic<int> sleepers_{0};
    std::atomic<int> bursts_{0};  // Burst objects alive
    alignas(64) std::atomic<int64_t> oversubscribedUntil_{0};  // steady ns
    std::atomic<bool> stop_{false};
};

}  // namespace qx::runtime
