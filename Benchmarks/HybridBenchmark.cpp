// Speed of the hybrid vision-language model (Qwen3.5-4B shape, 4-bit text, bf16 vision tower)
// on random weights of the real sizes, generated once into $TMPDIR/qxai-bench (about 3 GB).
//
// Figures: decoding tokens a second beside the bound (read bandwidth measured in the same run ÷
// bytes read per token), the same with another process keeping every core busy, prefill of
// 1,000 tokens, the vision tower on a 512 × 512 image, and one whole description (image,
// a one-page prompt, a 120-token answer).
#include "QXAI/Runtime/HybridDecoder.h"
#include "QXAI/Runtime/Kernels.h"
#include "QXAI/Runtime/Model.h"
#include "QXAI/Runtime/ModelFolder.h"
#include "QXAI/Runtime/ThreadPool.h"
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

// bf16 values of magnitude 2^-7 … 2^-6 with random signs: finite, and small enough to keep
// activations finite through 24 blocks.
void randomBf16(uint8_t* dst, size_t bytes, uint64_t seed) {
    randomFill(dst, bytes, seed);
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        uint16_t h;
        std::memcpy(&h, dst + i, 2);
        h = uint16_t((h & 0x807f) | (120u << 7));
        std::memcpy(dst + i, &h, 2);
    }
}

fs::path ensureModel() {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path folder = fs::path(tmp ? tmp : "/tmp") / "qxai-bench" / "qwen3.5-4b-4bit";
    if (fs::exists(folder / ".complete")) return folder;
    fs::create_directories(folder);
    std::cerr << "generating random weights into " << folder << " (once)\n";
    const nlohmann::json config = qxtest::realHybridConfig();
    std::ofstream(folder / "config.json") << config.dump(2);
    std::ofstream(folder / "preprocessor_config.json")
        << R"({"image_mean":[0.5,0.5,0.5],"image_std":[0.5,0.5,0.5],"rescale_factor":0.00392156862745098,
              "size":{"min_pixels":65536,"max_pixels":16777216}})";

    std::vector<TensorToWrite> list;
    auto vector = [&](const std::string& name, int n, float value) {
        list.push_back({name, DType::bf16, {n}, [value](uint8_t* d, size_t b) { constantBf16(d, b, value); }});
    };
    const std::string p = "language_model.model.";
    addQuantized(list, p + "embed_tokens", 248320, 2560);
    vector(p + "norm.weight", 2560, 1.0f);
    for (int i = 0; i < 32; ++i) {
        const std::string l = p + "layers." + std::to_string(i) + ".";
        vector(l + "input_layernorm.weight", 2560, 1.0f);
        vector(l + "post_attention_layernorm.weight", 2560, 1.0f);
        addQuantized(list, l + "mlp.gate_proj", 9216, 2560);
        addQuantized(list, l + "mlp.up_proj", 9216, 2560);
        addQuantized(list, l + "mlp.down_proj", 2560, 9216);
        if (i % 4 == 3) {
            addQuantized(list, l + "self_attn.q_proj", 8192, 2560);
            addQuantized(list, l + "self_attn.k_proj", 1024, 2560);
            addQuantized(list, l + "self_attn.v_proj", 1024, 2560);
            addQuantized(list, l + "self_attn.o_proj", 2560, 4096);
            vector(l + "self_attn.q_norm.weight", 256, 1.0f);
            vector(l + "self_attn.k_norm.weight", 256, 1.0f);
        } else {
            const std::string a = l + "linear_attn.";
            addQuantized(list, a + "in_proj_qkv", 8192, 2560);
            addQuantized(list, a + "in_proj_z", 4096, 2560);
            addQuantized(list, a + "in_proj_b", 32, 2560);
            addQuantized(list, a + "in_proj_a", 32, 2560);
            addQuantized(list, a + "out_proj", 2560, 4096);
            list.push_back({a + "conv1d.weight", DType::bf16, {8192, 4, 1}, [](uint8_t* d, size_t b) {
                                constantBf16(d, b, 0.25f);
                            }});
            list.push_back({a + "A_log", DType::f32, {32}, [](uint8_t* d, size_t b) { constantF32(d, b, -1.0f); }});
            vector(a + "dt_bias", 32, 0.5f);
            vector(a + "norm.weight", 128, 1.0f);
        }
    }
    static uint64_t seed = 1000;
    auto dense = [&](const std::string& prefix, std::vector<int64_t> shape) {
        const uint64_t s = seed++;
        list.push_back({prefix + ".weight", DType::bf16, shape, [s](uint8_t* d, size_t b) { randomBf16(d, b, s); }});
        list.push_back(
            {prefix + ".bias", DType::bf16, {shape[0]}, [](uint8_t* d, size_t b) { constantBf16(d, b, 0.0f); }});
    };
    const std::string v = "vision_tower.";
    dense(v + "patch_embed.proj", {1024, 2, 16, 16, 3});
    list.push_back(
        {v + "pos_embed.weight", DType::bf16, {2304, 1024}, [](uint8_t* d, size_t b) { randomBf16(d, b, 7); }});
    for (int i = 0; i < 24; ++i) {
        const std::string b = v + "blocks." + std::to_string(i) + ".";
        for (const char* norm : {"norm1", "norm2"}) {
            vector(b + norm + ".weight", 1024, 1.0f);
            vector(b + norm + ".bias", 1024, 0.0f);
        }
        dense(b + "attn.qkv", {3072, 1024});
        dense(b + "attn.proj", {1024, 1024});
        dense(b + "mlp.linear_fc1", {4096, 1024});
        dense(b + "mlp.linear_fc2", {1024, 4096});
    }
    vector(v + "merger.norm.weight", 1024, 1.0f);
    vector(v + "merger.norm.bias", 1024, 0.0f);
    dense(v + "merger.linear_fc1", {4096, 4096});
    dense(v + "merger.linear_fc2", {2560, 4096});
    if (!writeSafetensors(folder / "model.safetensors", list)) {
        std::cerr << "could not write " << folder << "\n";
        std::exit(1);
    }
    std::ofstream(folder / ".complete");
    return folder;
}

struct Loaded {
    std::optional<ModelFolder> folder;
    std::unique_ptr<LanguageModel> model;
    std::unique_ptr<VisionEncoder> vision;
};

Loaded& loaded() {
    static Loaded l = [] {
        Loaded out;
        auto f = ModelFolder::open(ensureModel());
        if (!f) {
            std::cerr << f.error().message << "\n";
            std::exit(1);
        }
        out.folder = std::move(*f);
        auto m = loadLanguageModel(*out.folder);
        if (!m) {
            std::cerr << m.error().message << "\n";
            std::exit(1);
        }
        out.model = std::move(*m);
        auto v = loadVisionEncoder(*out.folder);
        if (!v || !*v) {
            std::cerr << "no vision tower\n";
            std::exit(1);
        }
        out.vision = std::move(*v);
        return out;
    }();
    return l;
}

std::vector<int32_t> tokens(int n, int vocab) {
    std::vector<int32_t> t(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) t[size_t(i)] = int32_t((uint64_t(i) * 2654435761u) % uint64_t(vocab));
    return t;
}

double bandwidth() {
    static const double gbs = bandwidthOf(ThreadPool::shared());
    return gbs;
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
    LanguageModel& m = *loaded().model;
    auto seq = m.newSequence();
    std::vector<float> logits(static_cast<size_t>(m.vocabularySize()));
    auto prompt = tokens(32, 248000);
    (void)m.forward(*seq, prompt, {}, nullptr, logits.data());
    int32_t next = 17;
    for (auto _ : state) {
        if (!m.forward(*seq, std::span<const int32_t>(&next, 1), {}, nullptr, logits.data()))
            state.SkipWithError("forward failed");
        next = int32_t((next * 31 + 7) % 248000);
    }
    const double bytes = double(m.weightBytes());
    const double bound = bandwidth() * 1e9 / bytes;
    state.counters["tok/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["GB/token"] = bytes / 1e9;
    state.counters["read GB/s"] = bandwidth();
    state.counters["bound tok/s"] = bound;
    state.counters["team"] = ThreadPool::decodeThreads();
}

void BM_HybridDecode(benchmark::State& state) {
    bandwidth();
    decode(state);
}

void BM_HybridDecodeNeighbourBusy(benchmark::State& state) {
    bandwidth();
    BusyNeighbour busy;
    decode(state);
}

void BM_HybridPrefill_1000(benchmark::State& state) {
    LanguageModel& m = *loaded().model;
    std::vector<float> logits(static_cast<size_t>(m.vocabularySize()));
    auto prompt = tokens(1000, 248000);
    for (auto _ : state) {
        auto seq = m.newSequence();
        if (!m.forward(*seq, prompt, {}, nullptr, logits.data())) state.SkipWithError("forward failed");
    }
    state.counters["tok/s"] = benchmark::Counter(1000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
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

qx::RgbImage image512() {
    qx::RgbImage image{512, 512, std::vector<uint8_t>(512 * 512 * 3)};
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(i * 2654435761u >> 24);
    return image;
}

void BM_VisionTower512(benchmark::State& state) {
    VisionEncoder& v = *loaded().vision;
    const auto image = image512();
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
    const auto image = image512();
    const int32_t pad = 248056;
    for (auto _ : state) {
        auto features = l.vision->encode(image);
        if (!features) {
            state.SkipWithError("encode failed");
            break;
        }
        std::vector<int32_t> prompt = tokens(30, 248000);
        prompt.insert(prompt.end(), size_t(features->tokens), pad);
        const auto text = tokens(420, 248000);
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
