// A warm walk of 100,000 files (documents, images and other files in 1,000 folders).
#include "QXWatch/ScopeScanner.h"

#include "Support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The order of the two statics matters: the temporary folder must exist before the second
// initialiser fills it, and it is destroyed after the path string. Later calls return the same
// root without writing anything. Files sit two levels down, 50 folders to a parent, so folder 137
// becomes d2/f137.
const std::string& tree() {
    static const qxtest::TempFolder scratch;
    static const std::string root = [] {
        const std::string made = scratch.path().string();
        const char* extensions[] = {"pdf", "txt", "jpg", "png", "zip", "mp3", "docx", "heic", "log", "md"};
        for (int folder = 0; folder < 1000; ++folder) {
            fs::path dir = fs::path(made) / ("d" + std::to_string(folder / 50)) / ("f" + std::to_string(folder));
            fs::create_directories(dir);
            for (int i = 0; i < 100; ++i)
                std::ofstream(dir / ("file" + std::to_string(i) + "." + extensions[i % 10])) << "x";
        }
        return made;
    }();
    return root;
}

void ScopeScan100kFiles(benchmark::State& state) {
    const std::string& root = tree();
    (void)qx::ScopeScanner::candidates({root});  // warm the caches
    size_t found = 0;
    for (auto _ : state) {
        auto candidates = qx::ScopeScanner::candidates({root});
        found = candidates.size();
        benchmark::DoNotOptimize(candidates);
    }
    state.counters["candidates"] = double(found);
    // The 100000.0 is the 1,000 folders of tree() times the 100 files in each, so it has to change
    // together with those loops.
    state.counters["files/s"] = benchmark::Counter(100000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(ScopeScan100kFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
