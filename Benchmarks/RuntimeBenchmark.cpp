// Speed of the CPU runtime on random weights of the real sizes: a 4-bit dense decoder of about
// 4 billion parameters (Qwen3-4B shape) and a 4-bit encoder of about 300 million (EmbeddingGemma
// shape). The weights are generated once into $TMPDIR/qxai-bench (about 2.5 GB) and mapped.
//
// Figures: decoding tokens a second against the bound (measured read bandwidth / bytes read per
// token), prefill of 1,000 tokens, and embedding a 500-token document.
#include "QXAI/Runtime/Kernels.h"
#include "QXAI/Runtime/Models/Model.h"
#include "QXAI/Runtime/ThreadPool.h"
#include "QXAI/Runtime/Weights/ModelFolder.h"
#include "QXAI/Runtime/Weights/SafeTensors.h"
#include "QXAITests/BlockSizesJson.h"
#include "RuntimeBenchSupport.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

using namespace qx::runtime;
namespace fs = std::filesystem;

using namespace qxbench;

namespace {

struct Shape {
    std::string name, modelType;
    int hidden, intermediate, layers, heads, kvHeads, headDim, vocab;
};

const Shape kDecoder{"qwen3-4b-4bit", "qwen3", 2560, 9728, 36, 32, 8, 128, 151936};
const Shape kEncoder{"embeddinggemma-300m-4bit", "gemma3_text", 768, 1152, 24, 3, 1, 256, 262144};

qx::Status writeModel(const fs::path& folder, const Shape& s, bool encoder) {
    nlohmann::json config = qxtest::blockSizesJson(s.hidden, s.intermediate, s.layers, s.heads, s.kvHeads, s.headDim);
    config.update({{"model_type", s.modelType},
                   {"vocab_size", s.vocab},
                   {"rms_norm_eps", 1e-6},
                   {"rope_theta", 1000000.0},
                   {"tie_word_embeddings", true},
                   {"quantization", {{"group_size", 64}, {"bits", 4}}}});
    if (encoder) {
        config["sliding_window"] = 512;
        config["sliding_window_pattern"] = 6;
        config["query_pre_attn_scalar"] = s.headDim;
        config["rope_local_base_freq"] = 10000.0;
    }
    std::ofstream(folder / "config.json") << config.dump(2);
    std::vector<TensorToWrite> list;
    addQuantized(list, "model.embed_tokens", s.vocab, s.hidden);
    const float normValue = encoder ? 0.0f : 1.0f;  // Gemma norms are stored centred on zero
    auto norm = [&](const std::string& name, int n) {
        list.push_back({name, DType::f32, {n}, [normValue](uint8_t* d, size_t b) { constantF32(d, b, normValue); }});
    };
    norm("model.norm.weight", s.hidden);
    for (int i = 0; i < s.layers; ++i) {
        const std::string l = "model.layers." + std::to_string(i) + ".";
        addQuantized(list, l + "self_attn.q_proj", s.heads * s.headDim, s.hidden);
        addQuantized(list, l + "self_attn.k_proj", s.kvHeads * s.headDim, s.hidden);
        addQuantized(list, l + "self_attn.v_proj", s.kvHeads * s.headDim, s.hidden);
        addQuantized(list, l + "self_attn.o_proj", s.hidden, s.heads * s.headDim);
        addQuantized(list, l + "mlp.gate_proj", s.intermediate, s.hidden);
        addQuantized(list, l + "mlp.up_proj", s.intermediate, s.hidden);
        addQuantized(list, l + "mlp.down_proj", s.hidden, s.intermediate);
        norm(l + "input_layernorm.weight", s.hidden);
        norm(l + "post_attention_layernorm.weight", s.hidden);
        norm(l + "self_attn.q_norm.weight", s.headDim);
        norm(l + "self_attn.k_norm.weight", s.headDim);
        if (encoder) {
            norm(l + "pre_feedforward_layernorm.weight", s.hidden);
            norm(l + "post_feedforward_layernorm.weight", s.hidden);
        }
    }
    return writeSafetensors(folder / "model.safetensors", list);
}

fs::path ensureModel(const Shape& s, bool encoder) {
    return generatedModel(s.name, [&](const fs::path& folder) { return writeModel(folder, s, encoder); });
}

LanguageModel& decoder() {
    static const std::unique_ptr<LanguageModel> model =
        orExit(loadLanguageModel(orExit(ModelFolder::open(ensureModel(kDecoder, false)))));
    return *model;
}

EncoderModel& encoder() {
    static const std::unique_ptr<EncoderModel> model =
        orExit(loadEncoderModel(orExit(ModelFolder::open(ensureModel(kEncoder, true)))));
    return *model;
}

// The 4-bit matrix-vector kernel alone, one thread, at one instruction-set level (arg 0:
// 0 scalar, 1 AVX2, 2 AVX-512, 3 AVX-512 VNNI; skipped above what the CPU has) on a matrix of
// arg 1 rows × 2560: 256 rows stay in L2 (what the kernel itself can do), 155,648 rows (200 MB)
// stream from memory (compare with BM_StreamReadOneThread of the same run).
void BM_Gemv4BitOneThread(benchmark::State& state) {
    const auto isa = kernels::Isa(state.range(0));
    if (isa > kernels::bestIsa()) {
        state.SkipWithError("level not on this CPU");
        return;
    }
    const int rows = int(state.range(1)), cols = 2560;
    std::vector<uint32_t> packed(size_t(rows) * cols / 8);
    std::vector<uint16_t> scales(size_t(rows) * cols / 64, 0x3c00), biases(size_t(rows) * cols / 64, 0xbc00);
    randomFill(reinterpret_cast<uint8_t*>(packed.data()), packed.size() * 4, 3);
    QuantizedMatrix w{packed.data(), scales.data(), biases.data(), DType::bf16, rows, cols, 4, 64};
    std::vector<float> x(static_cast<size_t>(cols), 0.5f), y(static_cast<size_t>(rows));
    kernels::forceIsa(isa);
    kernels::PreparedInput in;
    for (auto _ : state) {
        kernels::prepareInput(w, x.data(), in);
        kernels::quantizedGemv(w, in, y.data(), 0, rows);
        benchmark::DoNotOptimize(y.data());
    }
    kernels::forceIsa(kernels::bestIsa());
    const double bytes = double(packed.size() * 4 + scales.size() * 4);
    state.counters["weight GB/s"] =
        benchmark::Counter(bytes * double(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
    state.SetLabel(kernels::isaName(isa));
}

// One thread summing 256 MiB: the read bandwidth one core gets, the ceiling of the kernel above.
void BM_StreamReadOneThread(benchmark::State& state) {
    static const std::vector<uint64_t> data = [] {
        std::vector<uint64_t> d(size_t(32) << 20);
        randomFill(reinterpret_cast<uint8_t*>(d.data()), d.size() * 8, 7);
        return d;
    }();
    for (auto _ : state) {
        uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (size_t i = 0; i + 3 < data.size(); i += 4) {
            s0 += data[i];
            s1 += data[i + 1];
            s2 += data[i + 2];
            s3 += data[i + 3];
        }
        benchmark::DoNotOptimize(s0 + s1 + s2 + s3);
    }
    state.counters["GB/s"] =
        benchmark::Counter(double(data.size() * 8) * double(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

// The prefill micro-kernel alone, one thread: 512 token rows against one 256-deep panel.
void BM_GemmPanelOneThread(benchmark::State& state) {
    const int rows = 512, depth = 256, ldx = 2560, width = kernels::panelWidth();
    std::vector<float> x(size_t(rows) * ldx, 0.25f), panel(size_t(depth) * width, 0.5f), y(size_t(rows) * 2560, 0.0f);
    for (auto _ : state) {
        kernels::gemmPanel(x.data(), ldx, rows, panel.data(), depth, width, y.data(), 2560);
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["GFLOPS"] =
        benchmark::Counter(2.0 * rows * depth * width * double(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

void BM_ReadBandwidth(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(sharedPoolBandwidth());
    state.counters["GB/s"] = sharedPoolBandwidth();
}

void BM_Decode4B(benchmark::State& state) {
    LanguageModel& m = decoder();
    timeDecoding(state, m, m.vocabularySize());
    static const double teamBandwidth = bandwidthOf(ThreadPool::shared());
    state.counters["team read GB/s"] = teamBandwidth;  // the decoding team's own ceiling
}

void BM_Prefill4B_1000(benchmark::State& state) {
    LanguageModel& m = decoder();
    timePrefill(state, m, 1000, m.vocabularySize());
}

void BM_Embed300M_500(benchmark::State& state) {
    EncoderModel& m = encoder();
    auto doc = spreadTokens(500, 262144);
    (void)m.embed(doc, nullptr);  // fault the mapped weights in before timing
    for (auto _ : state) {
        auto v = m.embed(doc, nullptr);
        if (!v) state.SkipWithError("embed failed");
        benchmark::DoNotOptimize(v);
    }
    state.counters["docs/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["tok/s"] = benchmark::Counter(500.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_ReadBandwidth)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GemmPanelOneThread)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StreamReadOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gemv4BitOneThread)
    ->ArgsProduct({{0, 1, 2, 3}, {256, 155648}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_Decode4B)->MinTime(5.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Prefill4B_1000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Embed300M_500)->MinTime(3.0)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
