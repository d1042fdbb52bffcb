// Loading a real 150,000-token tokenizer (Qwen3's tokenizer.json) and encoding 2,000
// characters of Italian. The files come from the test cache (build/npm-cache/qwen3, filled by
// the QXAI tests) or from the folder named by QX_BENCH_TOKENIZER.
#include "QXAI/Tokenizer/Tokenizer.h"
#include "QXCore/Text.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>

namespace {

// The environment variable wins when it is set. Otherwise the folder is found from the running
// executable: its name and its own folder are dropped, so /w/build/Benchmarks/X leads to
// /w/build/npm-cache/qwen3.
std::filesystem::path tokenizerFolder() {
    if (const char* folder = std::getenv("QX_BENCH_TOKENIZER")) return folder;
    char exe[4096] = {};
    // readlink writes no terminating null, so the path is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    return std::filesystem::path(std::string(exe, size_t(n))).parent_path().parent_path() / "npm-cache" / "qwen3";
}

// The length is counted in graphemes, not bytes, since characters such as "à" and "€" take several
// bytes in UTF-8. Whole paragraphs are added until there are at least 2,000, then the excess is
// cut.
std::string italianText() {
    const std::string paragraph =
        "Gentile cliente, le comunichiamo che la fattura n. 2024/0315 relativa alla fornitura di energia elettrica "
        "per il periodo dal 1° febbraio al 31 marzo 2024 è disponibile nell'area riservata. L'importo totale, IVA "
        "inclusa, è di € 184,27 e sarà addebitato sul conto corrente indicato il 15 aprile. Perché il pagamento vada "
        "a buon fine, verifichi che i dati bancari siano aggiornati; in caso contrario può modificarli entro cinque "
        "giorni lavorativi. Più informazioni sulle tariffe, sulle agevolazioni e sulla lettura del contatore si "
        "trovano nella sezione dedicata del sito o presso gli sportelli di Forlì, Cesena e Ravenna. ";
    std::string text;
    while (qx::text::graphemeCount(text) < 2000) text += paragraph;
    return qx::text::graphemePrefix(text, 2000);
}

void BM_LoadQwenTokenizer(benchmark::State& state) {
    const auto folder = tokenizerFolder();
    if (!std::filesystem::exists(folder / "tokenizer.json")) {
        state.SkipWithError("no tokenizer files: run the QXAI tests once, or set QX_BENCH_TOKENIZER");
        return;
    }
    for (auto _ : state) {
        auto tokenizer = qx::Tokenizer::load(folder);
        if (!tokenizer) state.SkipWithError(tokenizer.error().message.c_str());
        benchmark::DoNotOptimize(tokenizer);
    }
}
// A fixed count of five replaces the library's own search for a number of iterations, as each one
// loads the whole tokenizer.
BENCHMARK(BM_LoadQwenTokenizer)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_EncodeItalian2000(benchmark::State& state) {
    const auto folder = tokenizerFolder();
    // Loaded before the loop, so the time reported is that of encoding alone.
    auto tokenizer = qx::Tokenizer::load(folder);
    if (!tokenizer) {
        state.SkipWithError("no tokenizer files: run the QXAI tests once, or set QX_BENCH_TOKENIZER");
        return;
    }
    const std::string text = italianText();
    size_t tokens = 0;
    for (auto _ : state) {
        auto ids = (*tokenizer)->encode(text, false);
        // Assigned, not summed: the text is the same in each iteration, so the last count stands
        // for them all.
        tokens = ids.size();
        benchmark::DoNotOptimize(ids);
    }
    state.counters["tokens"] = double(tokens);
}
BENCHMARK(BM_EncodeItalian2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
