// An idle watcher must cost nothing: CPU time used by the process over a few seconds while
// four watched folders stay unchanged (getrusage), and the delivery of a 10,000-file burst.
#include "QXWatch/FolderWatcher.h"

#include "Support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

namespace {

// User plus system time of the whole process, all threads included, so work on a watcher's own
// thread counts too. For example, 1 s and 250,000 µs give 1.25.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void IdleWatcherCpu(benchmark::State& state) {
    const qxtest::TempFolder folder;
    const std::string root = folder.path().string();
    std::vector<std::string> folders;
    for (int i = 0; i < 4; ++i) {
        folders.push_back(root + "/w" + std::to_string(i));
        fs::create_directories(folders.back());
    }
    qx::FolderWatcher watcher;
    watcher.start(folders);
    double cpu = 0;
    for (auto _ : state) {
        // Sleeping uses almost no CPU time, so the difference shows what the rest of the process
        // spent meanwhile.
        double before = cpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        cpu = cpuSeconds() - before;
    }
    state.counters["cpu_seconds_in_3s_idle"] = cpu;
    watcher.stop();
}
// The time reported is about the 3 seconds slept; the figure to read is the counter.
BENCHMARK(IdleWatcherCpu)->Unit(benchmark::kMillisecond)->Iterations(1);

void BurstOf10000Files(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // Held by pointer so that the folder can be deleted by hand while the clock is paused.
        auto folder = std::make_unique<qxtest::TempFolder>();
        const std::string root = folder->path().string();
        qx::FolderWatcher::Options options;
        options.latency = std::chrono::milliseconds(100);
        qx::FolderWatcher watcher(options);
        watcher.start({root});
        state.ResumeTiming();
        for (int i = 0; i < 10000; ++i) std::ofstream(root + "/f" + std::to_string(i) + ".pdf") << "x";
        // A set of paths, so several events for one file count once.
        std::unordered_set<std::string> seen;
        // Ends at 10,000 different paths, or when 2 seconds pass without an event; that wait is
        // then timed and the counter stays below 10,000.
        while (seen.size() < 10000)
            if (auto event = watcher.next(std::chrono::milliseconds(2000)))
                seen.insert(event->path);
            else
                break;
        state.counters["files_reported"] = double(seen.size());
        state.PauseTiming();
        // Stops before the folder goes, so the deletions are not watched.
        watcher.stop();
        folder.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BurstOf10000Files)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
