#include "QXAI/Runtime/ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>
#define QX_PAUSE() _mm_pause()
#else
#define QX_PAUSE() std::this_thread::yield()
#endif

namespace qx::runtime {

namespace {
thread_local bool insideJob = false;
}

ThreadPool::ThreadPool(unsigned threads) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this, i] { workerLoop(i); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(waitMutex_);
        stop_ = true;
        generation_.fetch_add(1);
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

ThreadPool& ThreadPool::streaming() {
    // QUILLMERE_STREAMING_THREADS overrides the size (for measuring).
    static ThreadPool pool([] {
        const char* v = std::getenv("QUILLMERE_STREAMING_THREADS");
        const int n = v ? std::atoi(v) : 0;
        return n > 0 ? unsigned(n) : std::min(8u, shared().size());
    }());
    return pool;
}

ThreadPool& ThreadPool::streamingFor(ThreadPool& pool) { return &pool == &shared() ? streaming() : pool; }

ThreadPool& ThreadPool::shared() {
    // QUILLMERE_THREADS caps the pool (benchmarks, machines shared with other heavy work).
    static ThreadPool pool([] {
        const char* v = std::getenv("QUILLMERE_THREADS");
        const int n = v ? std::atoi(v) : 0;
        return n > 0 ? unsigned(n) : 0u;
    }());
    return pool;
}

void ThreadPool::runChunks(Job& job) {
    for (;;) {
        const size_t begin = job.next.fetch_add(job.chunk);
        if (begin >= job.count) break;
        const size_t end = std::min(job.count, begin + job.chunk);
        (*job.body)(begin, end);
        job.pendingChunks.fetch_sub(1, std::memory_order_acq_rel);
    }
}

void ThreadPool::workerLoop(unsigned) {
    insideJob = true;  // nested parallelFor calls from a job run inline
    uint64_t seen = 0;
    bool worked = false;
    for (;;) {
        // A worker that just took part spins a little (decoding issues jobs in quick bursts);
        // one that found no seat sleeps at once, leaving the core to others.
        if (worked) {
            spinning_.fetch_add(1);
            const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
            while (generation_.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < spinUntil)
                for (int i = 0; i < 64; ++i) QX_PAUSE();
            spinning_.fetch_sub(1);
        }
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(waitMutex_);
            wake_.wait(lock, [&] { return generation_.load() != seen; });
            seen = generation_.load();
            if (stop_) return;
            job = current_;
        }
        worked = job && job->seats.fetch_sub(1) > 0;
        if (worked) runChunks(*job);
    }
}

void ThreadPool::parallelFor(size_t count, size_t grain, const std::function<void(size_t, size_t)>& body,
                             unsigned maxThreads) {
    if (count == 0) return;
    grain = std::max<size_t>(grain, 1);
    if (workers_.empty() || insideJob || count <= grain) {
        body(0, count);
        return;
    }
    std::lock_guard submit(submitMutex_);
    // About four chunks per thread balances uneven rows without much scheduling cost.
    const unsigned threads = maxThreads > 0 ? std::min(maxThreads, size()) : size();
    const size_t target = size_t(threads) * 4;
    auto job = std::make_shared<Job>();
    job->body = &body;
    job->count = count;
    job->chunk = std::max(grain, (count + target - 1) / target);
    job->pendingChunks.store((count + job->chunk - 1) / job->chunk, std::memory_order_relaxed);
    job->seats.store(int(threads) - 1, std::memory_order_relaxed);
    {
        std::lock_guard lock(waitMutex_);
        current_ = job;
        generation_.fetch_add(1, std::memory_order_acq_rel);
    }
    // Wake only the sleepers the job has seats for; spinning workers see it by themselves. A
    // short count only means fewer helpers: the caller finishes whatever is left.
    const int sleepersNeeded = int(threads) - 1 - spinning_.load();
    if (sleepersNeeded >= int(workers_.size())) wake_.notify_all();
    else for (int i = 0; i < sleepersNeeded; ++i) wake_.notify_one();
    insideJob = true;
    runChunks(*job);
    insideJob = false;
    while (job->pendingChunks.load(std::memory_order_acquire) != 0) QX_PAUSE();
    std::lock_guard lock(waitMutex_);
    if (current_ == job) current_.reset();
}

}  // namespace qx::runtime
