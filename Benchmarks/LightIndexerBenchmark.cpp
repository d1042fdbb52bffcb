// Search-only indexing of 2,000 small text documents with the real file reader and an
// embedder that answers at once: files per second of the indexer's own work.
#include "QuillmereApp/Model/LightIndexer.h"

#include "IndexerBenchServices.h"
#include "QXIndex/Library.h"
#include "QXReader/FileInspector.h"
#include "Support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Each iteration builds its own folder and library, so the indexer starts with no earlier records
// and the iterations do the same work.
void LightIndex2000TextDocuments(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // Held by pointer so that the folder can be deleted at a chosen point, while the timer is
        // paused.
        auto folder = std::make_unique<qxtest::TempFolder>();
        const std::string root = folder->path().string();
        for (int i = 0; i < 2000; ++i)
            std::ofstream(root + "/nota" + std::to_string(i) + ".txt")
                << "Nota numero " << i << ": fattura Enel di marzo, importo 42 euro, pagata con bonifico.\n";
        auto library = *qx::Library::open(root + "/library.sqlite");
        qxapp::LightIndexer indexer({library,
                                     std::make_shared<qxbench::InProcessReader>(),
                                     std::make_shared<qxbench::InstantEmbedder>(),
                                     nullptr,
                                     [](std::chrono::milliseconds) {},
                                     {}});
        indexer.configure({root}, nullptr, nullptr);
        state.ResumeTiming();
        // Indexing goes on after this call, so the loop below polls for its end; the 2 ms sleep
        // can add about that much to each iteration's time.
        indexer.start();
        while (!indexer.isIdle()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        state.PauseTiming();
        // Overwritten each iteration, so the report shows the last count. The rate below assumes
        // 2,000 files whatever this says.
        state.counters["indexed"] = double(*library->countWithStatus(qx::FileRecord::Status::indexed));
        folder.reset();
        // The timer has to run again here, because the next iteration begins by pausing it.
        state.ResumeTiming();
    }
    // Three iterations make 6,000 files; 1.5 timed seconds would give 4,000 files/s.
    state.counters["files/s"] = benchmark::Counter(2000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall time, because this thread mostly sleeps while it waits and its CPU time would miss the
// indexing.
BENCHMARK(LightIndex2000TextDocuments)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
