// Speed of the multimodal Gemma embedding model on random weights of the real layout (4-bit
// text encoder, bf16 vision tower), generated once into $TMPDIR/qxai-bench (about 0.5 GB).
//
// Figures: documents a second at 128 tokens, embedded in batches; one 16-token query; one
// picture at the default size (a 448-pixel thumbnail grows to 768 × 768: 256 soft tokens),
// tower and text encoder together.
#include "QXAI/Runtime/Kernels.h"
#include "QXAI/Runtime/Models/GemmaEncoder.h"
#include "QXAI/Runtime/Models/GemmaVisionTower.h"
#include "QXAI/Runtime/ThreadPool.h"
#include "QXAI/Runtime/Weights/ModelFolder.h"

#include "QXAITests/GemmaRealLayout.h"
#include "RuntimeBenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>

using namespace qx::runtime;
using namespace qxbench;
namespace fs = std::filesystem;

namespace {

// Weights that keep activations finite: 4-bit values spread ±0.0225, bf16 matrices ±0.02
// (random mantissas of one small exponent), norms and scalars 1.
void fill(const qxtest::LayoutTensor& t, uint8_t* d, size_t n) {
    const std::string& name = t.name;
    if (name.rfind("audio_tower.", 0) == 0 || name.rfind("embed_audio.", 0) == 0) return;  // never read
    if (fillQuantizedPart(name, t.dtype, d, n)) return;
    if (t.shape.size() <= 1) return constantBf16(d, n, 1.0f);
    randomBf16(d, n, nextSeed(), -6);  // |w| in [0.0156, 0.031)
}

fs::path ensureModel() {
    // Named for the shipped layout: a folder generated under the old tensor names is not reused.
    return generatedModel("embeddinggemma-2-4bit-shipped", [](const fs::path& folder) {
        return qxtest::writeModelLayout(folder, qxtest::gemmaRealLayout(), fill);
    });
}

struct Model {
    std::unique_ptr<GemmaEncoder> text;
    std::unique_ptr<GemmaVisionTower> vision;
};

Model& model() {
    static Model m = [] {
        const ModelFolder f = orExit(ModelFolder::open(ensureModel()));
        auto text = orExit(GemmaEncoder::load(f));
        auto vision = orExit(GemmaVisionTower::load(f, text->config()));
        return Model{std::move(text), std::move(vision)};
    }();
    return m;
}

std::vector<int32_t> tokens(int n, uint64_t salt) {
    std::vector<int32_t> t(static_cast<size_t>(n));
    t[0] = 2;
    for (int i = 1; i < n; ++i) t[size_t(i)] = int32_t((uint64_t(i) * 2654435761u + salt * 40503u) % 262000u) + 3;
    t[size_t(n - 1)] = 1;
    return t;
}

void BM_Documents128Tokens(benchmark::State& state) {
    auto& m = model();
    const int batch = int(state.range(0));
    std::vector<std::vector<int32_t>> docs;
    for (int i = 0; i < batch; ++i) docs.push_back(tokens(128, uint64_t(i)));
    std::vector<EncoderInput> inputs;
    for (const auto& d : docs) inputs.push_back({d});
    for (auto _ : state) {
        auto v = m.text->embedBatch(inputs);
        if (!v) state.SkipWithError(v.error().message.c_str());
        benchmark::DoNotOptimize(v);
    }
    state.counters["docs/s"] =
        benchmark::Counter(double(batch) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Documents128Tokens)->Arg(1)->Arg(8)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Query16Tokens(benchmark::State& state) {
    auto& m = model();
    const auto q = tokens(16, 99);
    for (auto _ : state) {
        auto v = m.text->embed(q, nullptr);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_Query16Tokens)->Unit(benchmark::kMillisecond)->UseRealTime();

// One text embedded on one thread (nested pool calls run inline): the work itself, without the
// waits at each step that a busy machine adds, and the per-thread rate that batches multiply.
void embedOnOneThread(benchmark::State& state, int tokenCount, uint64_t salt) {
    auto& m = model();
    const auto t = tokens(tokenCount, salt);
    for (auto _ : state) onOneThread([&] { benchmark::DoNotOptimize(m.text->embed(t, nullptr)); });
}

void BM_Query16TokensOneThread(benchmark::State& state) {
    embedOnOneThread(state, 16, 99);
}
BENCHMARK(BM_Query16TokensOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Document128TokensOneThread(benchmark::State& state) {
    embedOnOneThread(state, 128, 5);
}
BENCHMARK(BM_Document128TokensOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tower on a 448-pixel thumbnail (grown to 768 × 768) and the text encoder over its 256
// soft tokens with the markers around them.
void embedPicture(Model& m, const qx::RgbImage& picture, benchmark::State& state) {
    const auto& c = m.text->config();
    auto features = m.vision->encode(picture);
    if (!features) {
        state.SkipWithError(features.error().message.c_str());
        return;
    }
    std::vector<int32_t> ids = tokens(8, 7);
    ids.pop_back();
    ids.push_back(c.imageStart);
    InjectedEmbeddings injected{int(ids.size()), features->tokens, features->rows.data()};
    ids.insert(ids.end(), size_t(features->tokens), c.imageToken);
    ids.push_back(c.imageEnd);
    ids.push_back(c.eos);
    benchmark::DoNotOptimize(m.text->embed(ids, &injected));
    state.counters["soft tokens"] = features->tokens;
}

void BM_PictureDefaultSize(benchmark::State& state) {
    auto& m = model();
    const auto picture = noisePicture(448);
    for (auto _ : state) embedPicture(m, picture, state);
}
BENCHMARK(BM_PictureDefaultSize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PictureOneThread(benchmark::State& state) {
    auto& m = model();
    const auto picture = noisePicture(448);
    for (auto _ : state) onOneThread([&] { embedPicture(m, picture, state); });
}
BENCHMARK(BM_PictureOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
