// A fixed pool of worker threads for the model kernels.
//
//   ThreadPool::shared().parallelFor(rows, 16, [&](size_t begin, size_t end) { ... });
//   pool.parallelFor(rows, 16, body, ThreadPool::decodeThreads());   // a decoding team
//
// parallelFor splits [0, count) into chunks of at least `grain` items, runs them on the
// workers and on the calling thread, and returns when all are done. One job runs at a time:
// a second caller waits for the pool; a parallelFor issued from inside a job runs inline.
//
// Hand-off is cheap because decoding issues hundreds of short jobs per token: the job lives in
// one fixed slot (a function pointer and the caller's lambda, no allocation), workers claim
// chunks with a counter tagged by the job's generation (a worker that arrives late can never
// run a chunk of the wrong job), only as many sleeping workers are woken as there are chunks
// for them, and workers that just worked spin briefly before sleeping. The caller takes chunks
// too, so chunks no worker took (a preempted or sleeping worker) are finished by it.
#pragma once

#include <atomic>
#include <condition_variable>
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
    // The pool that memory-bound work runs on: the shared pool itself (one team for a whole
    // decoding step; a second pool would compete with it for the cores). Kept for callers that
    // name it; they pass decodeThreads() to bound their team.
    static ThreadPool& streaming() { return shared(); }
    static ThreadPool& streamingFor(ThreadPool& pool) { return pool; }
    // How many threads a memory-bound job takes: the fewest that reach the machine's read
    // bandwidth, measured once on first use (QUILLMERE_DECODE_THREADS overrides).
    static unsigned decodeThreads();

    // While one is alive, workers that took part in a job spin up to a millisecond for the next
    // one instead of the usual few tens of microseconds: for a caller about to issue a train of
    // short jobs with serial steps between them (a search query), where a sleeping worker's
    // wake-up costs more than the job. It burns CPU only for as long as the caller waits on it.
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
    // Claims and runs chunks of job `generation` until none is left (or the job changed).
    void runChunks(uint32_t generation);

    std::vector<std::thread> workers_;
    std::mutex submitMutex_;  // one job at a time

    // The job slot. Written by the submitter before it publishes the generation; read by a
    // worker only after it claimed a chunk of that generation, so never while rewritten.
    Trampoline body_ = nullptr;
    void* context_ = nullptr;
    size_t count_ = 0;
    size_t chunk_ = 1;
    alignas(64) std::atomic<uint64_t> ticket_{0};  // generation << 32 | chunk count << 16 | next chunk
    alignas(64) std::atomic<uint32_t> done_{0};    // chunks finished in this job
    alignas(64) std::atomic<int> seats_{0};        // workers that may still join
    alignas(64) std::atomic<uint32_t> generation_{0};
    std::atomic<int> spinning_{0};
    std::atomic<int> bursts_{0};  // Burst objects alive
    std::atomic<int> sleepers_{0};
    std::mutex sleepMutex_;
    std::condition_variable wake_;
    std::atomic<bool> stop_{false};
};

}  // namespace qx::runtime
