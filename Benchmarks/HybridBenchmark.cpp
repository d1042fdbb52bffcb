// Speed of the hybrid vision-language model (Qwen3.5-4B shape, 4-bit text, bf16 vision tower)
// on random weights of the real sizes, generated once into $TMPDIR/qxai-bench (about 3 GB).
//
// Figures: decoding tokens a second beside the bound (read bandwidth measured in the same run ÷
// bytes read per token), the same with another process keeping every core busy, prefill of
// 1,000 tokens, the vision tower on a 512 × 512 image, and one whole description (image,
// a one-page prompt, a 120-token answer).
#include "QXAI/Runtime/Kernels.h"
#include "QXAI/Runtime/Models/HybridDecoder.h"
#include "QXAI/Runtime/Models/Model.h"
#include "QXAI/Runtime/ThreadPool.h"
#include "QXAI/Runtime/Weights/ModelFolder.h"
#include "QXAITests/HybridRealLayout.h"
#include "RuntimeBenchSupport.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

using namespace qx::runtime;
using namespace qxbench;
namespace fs = std::filesystem;

namespace {

// Weights that keep activations finite through 24 blocks: 4-bit values spread ±0.0225, bf16
// matrices of magnitude 2^-7 … 2^-6 with random signs, norms 1, biases 0, and fixed constants
// for the linear attention's convolution, decay and step.
void fill(const qxtest::LayoutTensor& t, uint8_t* d, size_t n) {
    const std::string& name = t.name;
    if (fillQuantizedPart(name, t.dtype, d, n)) return;
    if (endsWith(name, "A_log")) return constantF32(d, n, -1.0f);
    if (endsWith(name, "conv1d.weight")) return constantBf16(d, n, 0.25f);
    if (endsWith(name, "dt_bias")) return constantBf16(d, n, 0.5f);
    if (t.shape.size() == 1) return constantBf16(d, n, endsWith(name, ".bias") ? 0.0f : 1.0f);
    randomBf16(d, n, nextSeed(), -7);
}

fs::path ensureModel() {
    return generatedModel("qwen3.5-4b-4bit", [](const fs::path& folder) {
        std::ofstream(folder / "preprocessor_config.json")
            << R"({"image_mean":[0.5,0.5,0.5],"image_std":[0.5,0.5,0.5],"rescale_factor":0.00392156862745098,
              "size":{"min_pixels":65536,"max_pixels":16777216}})";
        return qxtest::writeModelLayout(folder, qxtest::hybridRealLayout(), fill);
    });
}

struct Loaded {
    std::optional<ModelFolder> folder;
    std::unique_ptr<LanguageModel> model;
    std::unique_ptr<VisionEncoder> vision;
};

Loaded& loaded() {
    static Loaded l = [] {
        Loaded out;
        out.folder = orExit(ModelFolder::open(ensureModel()));
        out.model = orExit(loadLanguageModel(*out.folder));
        out.vision = orExit(loadVisionEncoder(*out.folder));
        if (!out.vision) {
            std::cerr << "no vision tower\n";
            std::exit(1);
        }
        return out;
    }();
    return l;
}

// Another process keeping every core busy while it lives.
class BusyNeighbour {
public:
    BusyNeighbour() {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            const unsigned n = std::thread::hardware_concurrency();
            for (unsigned i = 1; i < n; ++i)
                if (fork() == 0) break;
            volatile double x = 1.0;
            for (;;) x = x * 1.0000001 + 1e-9;
        }
        setpgid(pid_, pid_);
        usleep(200000);
    }
    ~BusyNeighbour() {
        kill(-pid_, SIGKILL);
        while (waitpid(-pid_, nullptr, 0) > 0) {}
    }

private:
    pid_t pid_ = 0;
};

void decode(benchmark::State& state) {
    timeDecoding(state, *loaded().model, 248000);
    state.counters["team"] = ThreadPool::decodeThreads();
}

void BM_HybridDecode(benchmark::State& state) {
    decode(state);
}

void BM_HybridDecodeNeighbourBusy(benchmark::State& state) {
    sharedPoolBandwidth();  // measured before the neighbour starts
    BusyNeighbour busy;
    decode(state);
}

void BM_HybridPrefill_1000(benchmark::State& state) {
    timePrefill(state, *loaded().model, 1000, 248000);
    state.counters["int8 kernel"] = kernels::int8Prefill() ? 1 : 0;
}

// The two prefill micro-kernels alone on one thread, timed by CPU time (steady on a busy
// machine): 240 token rows against a 32-column tile of a 9216-deep 4-bit matrix.
void BM_PrefillTileOneThread(benchmark::State& state) {
    const bool int8 = state.range(0) == 1;
    constexpr int rows = 32, cols = 9216, tokens = 240;
    std::vector<uint32_t> packed(size_t(rows) * cols / 8);
    randomFill(reinterpret_cast<uint8_t*>(packed.data()), packed.size() * 4, 9);
    std::vector<uint16_t> scales(size_t(rows) * cols / 64, 0x3c00), biases(scales.size(), 0xbc00);
    const QuantizedMatrix w{packed.data(), scales.data(), biases.data(), DType::bf16, rows, cols, 4, 64};
    std::vector<float> x(size_t(tokens) * cols, 0.25f), y(size_t(tokens) * rows);
    kernels::Int8Rows in;
    in.resize(tokens, cols);
    in.prepare(x.data(), 0, tokens);
    std::vector<uint32_t> words(size_t(cols / 8) * 32), xb(size_t(tokens) * cols / 2), panel(128 * 32);
    std::vector<float> s(size_t(cols / 64) * 32), b(s.size());
    for (int t = 0; t < tokens; ++t)
        kernels::toBf16(x.data() + size_t(t) * cols, cols,
                        reinterpret_cast<uint16_t*>(xb.data() + size_t(t) * cols / 2));
    for (auto _ : state) {
        if (int8) {
            kernels::quantizedPanelInt8(w, 0, 32, words.data(), s.data(), b.data());
            kernels::gemmPanelInt8(in, 0, tokens, words.data(), s.data(), b.data(), 32, y.data(), rows);
        } else {
            for (int k0 = 0; k0 < cols; k0 += 256) {
                kernels::quantizedPanelBf16(w, 0, 32, k0, 256, panel.data(), 32);
                kernels::gemmPanelBf16(xb.data() + k0 / 2, cols / 2, tokens, panel.data(), 128, 32, y.data(), rows);
            }
        }
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["GMAC/s"] = benchmark::Counter(double(rows) * cols * tokens * double(state.iterations()) / 1e9,
                                                  benchmark::Counter::kIsRate);
}

void BM_VisionTower512(benchmark::State& state) {
    VisionEncoder& v = *loaded().vision;
    const auto image = noisePicture(512);
    for (auto _ : state) {
        auto f = v.encode(image);
        if (!f) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(f);
    }
    state.counters["bf16 dot products"] = kernels::bf16Prefill() ? 1 : 0;
}

// One description as the describer runs it: the image, a one-page prompt around its 256
// tokens, then a 120-token answer decoded one token at a time.
void BM_DescribeOnePage(benchmark::State& state) {
    Loaded& l = loaded();
    const auto image = noisePicture(512);
    const int32_t pad = 248056;
    for (auto _ : state) {
        auto features = l.vision->encode(image);
        if (!features) {
            state.SkipWithError("encode failed");
            break;
        }
        std::vector<int32_t> prompt = spreadTokens(30, 248000);
        prompt.insert(prompt.end(), size_t(features->tokens), pad);
        const auto text = spreadTokens(420, 248000);
        prompt.insert(prompt.end(), text.begin(), text.end());
        const ImageGrid grid{features->gridHeight, features->gridWidth};
        auto positions = multimodalPositions(prompt, pad, std::span(&grid, 1), 0);
        const InjectedEmbeddings injected{30, features->tokens, features->rows.data()};
        auto seq = l.model->newSequence();
        std::vector<float> logits(static_cast<size_t>(l.model->vocabularySize()));
        if (!l.model->forward(*seq, prompt, *positions, &injected, logits.data()))
            state.SkipWithError("prefill failed");
        int32_t next = 17;
        for (int i = 0; i < 120; ++i) {
            if (!l.model->forward(*seq, std::span<const int32_t>(&next, 1), {}, nullptr, logits.data()))
                state.SkipWithError("decode failed");
            next = int32_t((next * 31 + 7) % 248000);
        }
    }
}

}  // namespace

BENCHMARK(BM_HybridDecode)->MinTime(5.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HybridDecodeNeighbourBusy)->MinTime(5.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrefillTileOneThread)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HybridPrefill_1000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VisionTower512)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DescribeOnePage)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
