#include "QXAI/Runtime/ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#define QX_PAUSE() _mm_pause()
#else
#define QX_PAUSE() std::this_thread::yield()
#endif

namespace qx::runtime {

bool& ThreadPool::insideJob() {
    thread_local bool inside = false;
    return inside;
}

ThreadPool::ThreadPool(unsigned threads) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() {
    stop_ = true;
    generation_.fetch_add(1, std::memory_order_acq_rel);
    { std::lock_guard lock(sleepMutex_); }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

ThreadPool& ThreadPool::shared() {
    // QUILLMERE_THREADS caps the pool (benchmarks, machines shared with other heavy work).
    static ThreadPool pool([] {
        const char* v = std::getenv("QUILLMERE_THREADS");
        const int n = v ? std::atoi(v) : 0;
        return n > 0 ? unsigned(n) : 0u;
    }());
    return pool;
}

namespace {

// Read bandwidth (GB/s) of `threads` threads summing `words` words, best of a few passes.
double readBandwidth(ThreadPool& pool, const uint64_t* data, size_t words, unsigned threads) {
    double best = 0.0;
    for (int pass = 0; pass < 3; ++pass) {
        std::atomic<uint64_t> sink{0};
        const auto t0 = std::chrono::steady_clock::now();
        pool.parallelFor(
            threads, 1,
            [&](size_t b, size_t e) {
                for (size_t part = b; part < e; ++part) {
                    const size_t from = words * part / threads, to = words * (part + 1) / threads;
                    uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                    for (size_t i = from; i + 3 < to; i += 4) {
                        s0 += data[i];
                        s1 += data[i + 1];
                        s2 += data[i + 2];
                        s3 += data[i + 3];
                    }
                    sink += s0 + s1 + s2 + s3;
                }
            },
            threads);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::max(best, double(words) * 8.0 / seconds / 1e9);
    }
    return best;
}

}  // namespace

unsigned ThreadPool::decodeThreads() {
    static const unsigned team = [] {
        ThreadPool& pool = shared();
        if (const char* v = std::getenv("QUILLMERE_DECODE_THREADS"); v && std::atoi(v) > 0)
            return std::min(unsigned(std::atoi(v)), pool.size());
        if (pool.size() <= 2) return pool.size();
        // 64 MiB: twice a large last-level cache, so the passes read memory, not cache.
        const size_t words = size_t(8) << 20;
        std::unique_ptr<uint64_t[]> data(new uint64_t[words]);
        std::memset(data.get(), 1, words * 8);
        // Two sweeps, each team size keeping its better figure: a busy moment in one sweep
        // should not make a large team look necessary.
        std::vector<std::pair<unsigned, double>> measured;
        // At most half the pool: a decoding team larger than that gains a few percent of
        // bandwidth on a quiet machine and loses far more beside a busy process.
        for (unsigned t = 2; t <= std::max(2u, pool.size() / 2); t += 2) measured.emplace_back(t, 0.0);
        for (int sweep = 0; sweep < 2; ++sweep)
            for (auto& [t, gbs] : measured) gbs = std::max(gbs, readBandwidth(pool, data.get(), words, t));
        double top = 0.0;
        for (const auto& [t, gbs] : measured) top = std::max(top, gbs);
        // The fewest threads within a tenth of the best: more only wait on each other, and the
        // rest of the cores stay free for other work.
        for (const auto& [t, gbs] : measured)
            if (gbs >= 0.9 * top) return t;
        return pool.size();
    }();
    return team;
}

ThreadPool::Burst::Burst(ThreadPool& pool) : pool_(pool) {
    pool_.bursts_.fetch_add(1, std::memory_order_relaxed);
}

ThreadPool::Burst::~Burst() {
    pool_.bursts_.fetch_sub(1, std::memory_order_relaxed);
}

void ThreadPool::runChunks(uint32_t generation) {
    for (;;) {
        // The ticket carries the job's generation, its chunk count and the next chunk, so the
        // claim never reads a field the next job may be rewriting.
        uint64_t t = ticket_.load(std::memory_order_acquire);
        size_t index;
        for (;;) {
            if (uint32_t(t >> 32) != generation) return;
            index = size_t(t & 0xffff);
            if (index >= size_t((t >> 16) & 0xffff)) return;
            if (ticket_.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel, std::memory_order_acquire)) break;
        }
        const size_t begin = index * chunk_;
        body_(context_, begin, std::min(count_, begin + chunk_));
        done_.fetch_add(1, std::memory_order_acq_rel);
    }
}

void ThreadPool::workerLoop() {
    insideJob() = true;  // nested parallelFor calls from a job run inline
    // The generation the pool was built with, not the one at thread start: a thread that
    // starts late (a busy machine) would otherwise skip the jobs published before it ran, and
    // with nobody to wake it, sit out a first job that may last seconds.
    uint32_t seen = 0;
    bool worked = false;
    for (;;) {
        // A worker that just took part spins a little (decoding issues jobs in quick bursts);
        // one that found no seat sleeps at once, leaving the core to others. The spin is short
        // (50 µs; QUILLMERE_SPIN_US overrides): beside a busy process, threads that slept get
        // their core back sooner than threads that spent their share spinning.
        uint32_t now = generation_.load(std::memory_order_acquire);
        if (now == seen && worked) {
            spinning_.fetch_add(1, std::memory_order_acq_rel);
            static const int spinMicros = [] {
                const char* v = std::getenv("QUILLMERE_SPIN_US");
                return v ? std::atoi(v) : 50;
            }();
            // The limit is read again on every turn: the end of a Burst cuts the spin short.
            constexpr int burstMicros = 1000;
            const auto start = std::chrono::steady_clock::now();
            while (
                (now = generation_.load(std::memory_order_acquire)) == seen &&
                std::chrono::steady_clock::now() - start <
                    std::chrono::microseconds(bursts_.load(std::memory_order_relaxed) > 0 ? burstMicros : spinMicros))
                for (int i = 0; i < 32; ++i) QX_PAUSE();
            spinning_.fetch_sub(1, std::memory_order_seq_cst);
        }
        if (now == seen) {
            std::unique_lock lock(sleepMutex_);
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            // stop_ too: a worker that starts only after the pool began shutting down has
            // already seen the last generation.
            wake_.wait(lock, [&] {
                return stop_.load(std::memory_order_acquire) ||
                       (now = generation_.load(std::memory_order_seq_cst)) != seen;
            });
            sleepers_.fetch_sub(1, std::memory_order_acq_rel);
        }
        seen = now;
        if (stop_.load(std::memory_order_acquire)) return;
        worked = seats_.fetch_sub(1, std::memory_order_acq_rel) > 0;
        if (worked) runChunks(now);
    }
}

void ThreadPool::run(size_t count, size_t grain, Trampoline body, void* context, unsigned maxThreads) {
    std::lock_guard submit(submitMutex_);
    const unsigned threads = maxThreads > 0 ? std::min(maxThreads, size()) : size();
    // About four chunks per thread balances uneven rows without much scheduling cost.
    const size_t target = size_t(threads) * 4;
    const size_t chunk = std::max(grain, (count + target - 1) / target);
    const size_t chunks = (count + chunk - 1) / chunk;  // at most 4 per thread: fits the ticket's 16 bits
    body_ = body;
    context_ = context;
    count_ = count;
    chunk_ = chunk;
    done_.store(0, std::memory_order_relaxed);
    // Only as many helpers as there are chunks beyond the caller's first.
    const int helpers = int(std::min<size_t>(threads - 1, chunks - 1));
    seats_.store(helpers, std::memory_order_relaxed);
    const uint32_t generation = generation_.load(std::memory_order_relaxed) + 1;
    ticket_.store(uint64_t(generation) << 32 | uint64_t(chunks) << 16, std::memory_order_release);
    generation_.store(generation, std::memory_order_seq_cst);
    // Spinning workers see the new generation by themselves; wake sleepers for the rest. A
    // worker going to sleep checks the generation under the mutex, so passing through it
    // here means none can miss this job. The store above and the two counts below are
    // sequentially consistent with the workers' count changes and their check: a spinner that
    // stops spinning after it was counted must then see the new generation, or else a worker
    // counted as neither would sleep through the job (with long jobs, a thread lost for all
    // of it).
    const int wanted =
        std::min(helpers - spinning_.load(std::memory_order_seq_cst), sleepers_.load(std::memory_order_seq_cst));
    if (wanted > 0) {
        { std::lock_guard lock(sleepMutex_); }
        if (wanted >= int(workers_.size()))
            wake_.notify_all();
        else
            for (int i = 0; i < wanted; ++i) wake_.notify_one();
    }
    insideJob() = true;
    runChunks(generation);
    insideJob() = false;
    // Chunks claimed by others: wait for them, spinning while they are likely short and then
    // yielding, so a preempted worker gets its core back sooner on a busy machine.
    for (int spins = 0; done_.load(std::memory_order_acquire) != chunks; ++spins) {
        if (spins < 4096)
            QX_PAUSE();
        else
            std::this_thread::yield();
    }
}

}  // namespace qx::runtime
