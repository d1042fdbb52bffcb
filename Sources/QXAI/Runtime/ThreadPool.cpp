#include "QXAI/Runtime/ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__linux__)
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#if defined(__x86_64__)
#include <immintrin.h>
#define QX_PAUSE() _mm_pause()
#else
#define QX_PAUSE() std::this_thread::yield()
#endif

namespace qx::runtime {

namespace {

using Clock = std::chrono::steady_clock;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

constexpr size_t kChunksPerThread = 8;
// A pause in a spin (or a wake-up later than this after the job was published) means the thread
// was kept off its core.
constexpr int64_t kPreemptedNs = 150'000;
constexpr int64_t kLateStartNs = 500'000;
// How long one such sign keeps the pool from spinning.
constexpr int64_t kOversubscribedHoldNs = 200'000'000;
// Spins of the waiting caller before it sleeps: long while the machine is quiet (the last
// chunks are on their way), short while it is oversubscribed (its core is better left to
// the thread that runs them).
constexpr int64_t kCallerSpinNs = 1'000'000;
constexpr int64_t kCallerSpinOversubscribedNs = 20'000;
constexpr int64_t kBurstSpinNs = 1'000'000;
constexpr int64_t kSliceNs = 100'000;  // the time slice the pool's threads ask for

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

void futexWait(std::atomic<uint32_t>& word, uint32_t expected) {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
#else
    word.wait(expected);
#endif
}

void futexWake(std::atomic<uint32_t>& word, int count) {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
#else
    if (count == 1)
        word.notify_one();
    else
        word.notify_all();
#endif
}

// A short time slice for the calling thread (Linux 6.12 on; older kernels ignore it): beside a
// process that keeps every core busy, a pool thread that wakes for a job then preempts it at
// once instead of waiting for its slice of several milliseconds to end. It does not change the
// thread's share of the CPU, and the nice value stays as it was.
void askForShortSlice() {
#if defined(__linux__)
    struct {  // the kernel's struct sched_attr, first version (its header clashes with <sched.h>)
        uint32_t size, policy;
        uint64_t flags;
        int32_t nice;
        uint32_t priority;
        uint64_t runtime, deadline, period;
    } attr{};
    static_assert(sizeof attr == 48);
    attr.size = sizeof attr;
    if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0 || attr.policy != SCHED_OTHER) return;
    attr.flags = 0;
    attr.runtime = kSliceNs;
    syscall(SYS_sched_setattr, 0, &attr, 0);
#endif
}

int64_t spinLimitNs() {
    // QUILLMERE_SPIN_US overrides, for measurements.
    static const int64_t limit = [] {
        const char* v = std::getenv("QUILLMERE_SPIN_US");
        return v ? int64_t(std::max(0, std::atoi(v))) * 1000 : int64_t(200'000);
    }();
    return limit;
}

}  // namespace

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
    generation_.fetch_add(1, std::memory_order_seq_cst);
    futexWake(generation_, INT_MAX);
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

unsigned ThreadPool::decodeThreads() {
    // The whole pool. A 4-bit matrix-vector product streams 1–4 GB/s of weights per core, far
    // below what one core can read, so a decoding step is bound by the cores long before the
    // memory: on 16 cores, a team of 16 decoded twice as fast as one sized by read bandwidth
    // (6), and also beside a process keeping every core busy, since the team hands its chunks
    // to whichever thread is running.
    static const unsigned team = [] {
        ThreadPool& pool = shared();
        if (const char* v = std::getenv("QUILLMERE_DECODE_THREADS"); v && std::atoi(v) > 0)
            return std::min(unsigned(std::atoi(v)), pool.size());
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

bool ThreadPool::oversubscribed() const {
    return nowNs() < oversubscribedUntil_.load(std::memory_order_relaxed);
}

void ThreadPool::noteOversubscribed() {
    oversubscribedUntil_.store(nowNs() + kOversubscribedHoldNs, std::memory_order_relaxed);
}

void ThreadPool::runChunks(uint32_t generation) {
    for (;;) {
        // The ticket carries the job's generation, its chunk count and the next chunk, so the
        // claim never reads a field the next job may be rewriting.
        uint64_t t = ticket_.load(std::memory_order_acquire);
        size_t index;
        uint32_t chunks;
        for (;;) {
            if (uint32_t(t >> 32) != generation) return;
            index = size_t(t & 0xffff);
            chunks = uint32_t((t >> 16) & 0xffff);
            if (index >= chunks) return;
            if (ticket_.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel, std::memory_order_acquire)) break;
        }
        const size_t begin = index * chunk_;
        body_(context_, begin, std::min(count_, begin + chunk_));
        // The last chunk wakes a caller that went to sleep waiting for it (see waitForChunks).
        if (done_.fetch_add(1, std::memory_order_seq_cst) + 1 == chunks &&
            callerAsleep_.load(std::memory_order_seq_cst))
            futexWake(done_, 1);
    }
}

uint32_t ThreadPool::spinFor(uint32_t seen) {
    spinning_.fetch_add(1, std::memory_order_seq_cst);
    const int64_t start = nowNs();
    int64_t last = start;
    uint32_t now;
    while ((now = generation_.load(std::memory_order_acquire)) == seen) {
        for (int i = 0; i < 16; ++i) QX_PAUSE();
        const int64_t t = nowNs();
        if (t - last > kPreemptedNs) {
            noteOversubscribed();
            break;
        }
        last = t;
        // Read on every turn: the end of a Burst, or another thread's sign of an oversubscribed
        // machine, cuts the spin short.
        const int64_t limit = bursts_.load(std::memory_order_relaxed) > 0 ? kBurstSpinNs : spinLimitNs();
        if (t - start >= limit || t < oversubscribedUntil_.load(std::memory_order_relaxed)) break;
    }
    // After this, the worker is counted as neither spinning nor sleeping until it checks the
    // generation again (see run), so a job published meanwhile cannot pass it by.
    spinning_.fetch_sub(1, std::memory_order_seq_cst);
    return now;
}

void ThreadPool::workerLoop() {
    insideJob() = true;  // nested parallelFor calls from a job run inline
    askForShortSlice();
    // The generation the pool was built with, not the one at thread start: a thread that
    // starts late (a busy machine) would otherwise skip the jobs published before it ran, and
    // with nobody to wake it, sit out a first job that may last seconds.
    uint32_t seen = 0;
    bool worked = false;
    for (;;) {
        // A worker that just took part spins a little (decoding issues jobs in quick bursts);
        // one that found no seat sleeps at once, leaving the core to others.
        uint32_t now = generation_.load(std::memory_order_acquire);
        if (now == seen && worked && !oversubscribed()) now = spinFor(seen);
        while (now == seen) {
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            // The futex sleeps only while the generation is still `seen`; a job published after
            // the count above finds this worker counted and wakes it.
            if ((now = generation_.load(std::memory_order_seq_cst)) == seen) futexWait(generation_, seen);
            sleepers_.fetch_sub(1, std::memory_order_acq_rel);
            now = generation_.load(std::memory_order_acquire);
        }
        seen = now;
        if (stop_.load(std::memory_order_acquire)) return;
        worked = seats_.fetch_sub(1, std::memory_order_acq_rel) > 0;
        if (worked) {
            if (nowNs() - publishedAt_.load(std::memory_order_relaxed) > kLateStartNs) noteOversubscribed();
            runChunks(now);
        }
    }
}

void ThreadPool::waitForChunks(uint32_t chunks) {
    const int64_t start = nowNs();
    for (unsigned turn = 1;; ++turn) {
        const uint32_t finished = done_.load(std::memory_order_acquire);
        if (finished == chunks) return;
        if (turn % 64 == 0 &&
            nowNs() - start > (oversubscribed() ? kCallerSpinOversubscribedNs : kCallerSpinNs)) {
            callerAsleep_.store(1, std::memory_order_seq_cst);
            // Asleep only while no chunk finished since the load above; the last chunk's thread
            // sees the flag and wakes it (both sides sequentially consistent).
            if (done_.load(std::memory_order_seq_cst) == finished) futexWait(done_, finished);
            callerAsleep_.store(0, std::memory_order_relaxed);
            continue;
        }
        QX_PAUSE();
    }
}

void ThreadPool::run(size_t count, size_t grain, Trampoline body, void* context, unsigned maxThreads) {
    thread_local const bool sliced = (askForShortSlice(), true);
    (void)sliced;
    std::lock_guard submit(submitMutex_);
    const unsigned threads = maxThreads > 0 ? std::min(maxThreads, size()) : size();
    // Small chunks claimed one at a time balance uneven rows and threads that lose their core
    // for a while, at the cost of one shared counter update a chunk.
    const size_t target = size_t(threads) * kChunksPerThread;
    const size_t chunk = std::max(grain, (count + target - 1) / target);
    const size_t chunks = (count + chunk - 1) / chunk;  // at most 8 per thread: fits the ticket's 16 bits
    body_ = body;
    context_ = context;
    count_ = count;
    chunk_ = chunk;
    done_.store(0, std::memory_order_relaxed);
    // Only as many helpers as there are chunks beyond the caller's first.
    const int helpers = int(std::min<size_t>(threads - 1, chunks - 1));
    seats_.store(helpers, std::memory_order_relaxed);
    publishedAt_.store(nowNs(), std::memory_order_relaxed);
    const uint32_t generation = generation_.load(std::memory_order_relaxed) + 1;
    ticket_.store(uint64_t(generation) << 32 | uint64_t(chunks) << 16, std::memory_order_release);
    generation_.store(generation, std::memory_order_seq_cst);
    // Spinning workers see the new generation by themselves; wake sleepers for the rest. The
    // store above and the two counts below are sequentially consistent with the workers'
    // count changes and their checks of the generation: a spinner that stops spinning after it
    // was counted, or a worker that counts itself a sleeper after the count, then sees the
    // new generation before it sleeps.
    const int wanted =
        std::min(helpers - spinning_.load(std::memory_order_seq_cst), sleepers_.load(std::memory_order_seq_cst));
    if (wanted > 0) futexWake(generation_, wanted);
    insideJob() = true;
    runChunks(generation);
    insideJob() = false;
    waitForChunks(uint32_t(chunks));
}

}  // namespace qx::runtime
