// A fixed pool of worker threads for the model kernels.
//
//   ThreadPool::shared().parallelFor(rows, 16, [&](size_t begin, size_t end) { ... });
//
// parallelFor splits [0, count) into chunks of at least `grain` items, runs them on the
// workers and on the calling thread, and returns when all are done. One job runs at a time:
// a second caller waits for the pool; a parallelFor issued from inside a job runs inline.
// Workers spin briefly between jobs because decoding issues hundreds of short jobs per token
// and a sleep/wake round trip would cost more than the work.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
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
    // A second, smaller pool (at most eight threads) for memory-bound work such as decoding's
    // matrix-vector products: the memory bus is saturated by about half the cores, and a small
    // team waits less on stragglers when the machine is busy with other work.
    static ThreadPool& streaming();
    // `streaming()` when `pool` is the shared pool, else `pool` itself (tests bring their own).
    static ThreadPool& streamingFor(ThreadPool& pool);

    unsigned size() const { return unsigned(workers_.size()) + 1; }
    // `maxThreads` > 0 caps how many threads (the caller included) take part: memory-bound jobs
    // saturate the memory bus with about half the cores, and the rest stay free for others.
    void parallelFor(size_t count, size_t grain, const std::function<void(size_t, size_t)>& body,
                     unsigned maxThreads = 0);

private:
    struct Job {
        const std::function<void(size_t, size_t)>* body = nullptr;
        size_t count = 0;
        size_t chunk = 1;
        std::atomic<size_t> next{0};
        std::atomic<size_t> pendingChunks{0};
        std::atomic<int> seats{0};  // workers that may still join
    };
    void workerLoop(unsigned index);
    static void runChunks(Job& job);

    std::vector<std::thread> workers_;
    std::mutex submitMutex_;  // one job at a time
    std::mutex waitMutex_;
    std::condition_variable wake_;
    std::atomic<uint64_t> generation_{0};
    std::atomic<bool> stop_{false};
    std::atomic<int> spinning_{0};  // workers watching for the next job without sleeping
    // The current job, shared so a worker that wakes late holds a finished job (all chunks
    // taken) rather than a dangling one. Guarded by waitMutex_.
    std::shared_ptr<Job> current_;
};

}  // namespace qx::runtime
