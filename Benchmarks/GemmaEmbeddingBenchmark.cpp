// Speed of the multimodal Gemma embedding model on random weights of the real layout (4-bit
// text encoder, bf16 vision tower), generated once into $TMPDIR/qxai-bench (about 0.5 GB).
//
// Figures: documents a second at 128 tokens, embedded in batches; one 16-token query; one
// picture at the default size (a 448-pixel thumbnail grows to 768 × 768: 256 soft tokens),
// tower and text encoder together.
#include "QXAI/Runtime/GemmaEncoder.h"
#include "QXAI/Runtime/GemmaVisionTower.h"
#include "QXAI/Runtime/Kernels.h"
#include "QXAI/Runtime/ModelFolder.h"
#include "QXAI/Runtime/ThreadPool.h"

#include "../Tests/QXAITests/GemmaRealLayout.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>

using namespace qx::runtime;
namespace fs = std::filesystem;

namespace {

void randomWords(uint8_t* dst, size_t bytes, uint64_t seed) {
    ThreadPool::shared().parallelFor(bytes / 8, 1 << 16, [&](size_t b, size_t e) {
        uint64_t x = seed ^ (b * 0x9e3779b97f4a7c15ULL) ^ 0x2545f4914f6cdd1dULL;
        for (size_t i = b; i < e; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(dst + 8 * i, &x, 8);
        }
    });
}

void constantBf16(uint8_t* dst, size_t bytes, float value) {
    const uint16_t h = floatToBf16(value);
    for (size_t i = 0; i + 1 < bytes; i += 2) std::memcpy(dst + i, &h, 2);
}

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Weights that keep activations finite: 4-bit values spread ±0.0225, bf16 matrices ±0.02
// (random mantissas of one small exponent), norms and scalars 1, clamping bounds wide open.
void fill(const qxtest::GemmaTensor& t, uint8_t* d, size_t n) {
    static uint64_t seed = 1;
    const std::string& name = t.name;
    if (name.rfind("audio_tower.", 0) == 0 || name.rfind("embed_audio.", 0) == 0) return;  // never read
    if (t.dtype == DType::u32) return randomWords(d, n, seed++);
    if (endsWith(name, ".scales")) return constantBf16(d, n, 0.003f);
    if (endsWith(name, ".biases")) return constantBf16(d, n, -0.0225f);
    if (endsWith(name, "_min")) return constantBf16(d, n, -1e4f);
    if (endsWith(name, "_max")) return constantBf16(d, n, 1e4f);
    if (t.shape.size() <= 1) return constantBf16(d, n, 1.0f);
    // bf16 matrices: sign and mantissa random, exponent of 2^-6 (|w| in [0.0156, 0.031)).
    randomWords(d, n, seed++);
    for (size_t i = 0; i + 1 < n; i += 2) {
        uint16_t v;
        std::memcpy(&v, d + i, 2);
        v = uint16_t((v & 0x807f) | (uint16_t(127 - 6) << 7));
        std::memcpy(d + i, &v, 2);
    }
}

fs::path ensureModel() {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path folder = fs::path(tmp ? tmp : "/tmp") / "qxai-bench" / "embeddinggemma-2-4bit";
    if (fs::exists(folder / ".complete")) return folder;
    std::cerr << "generating random weights into " << folder << " (once)\n";
    qxtest::writeGemmaLayout(folder, qxtest::gemmaRealLayout(), fill);
    std::ofstream(folder / ".complete");
    return folder;
}

struct Model {
    std::unique_ptr<GemmaEncoder> text;
    std::unique_ptr<GemmaVisionTower> vision;
};

Model& model() {
    static Model m = [] {
        auto f = ModelFolder::open(ensureModel());
        if (!f) {
            std::cerr << f.error().message << "\n";
            std::exit(1);
        }
        auto text = GemmaEncoder::load(*f);
        if (!text) {
            std::cerr << text.error().message << "\n";
            std::exit(1);
        }
        auto vision = GemmaVisionTower::load(*f, (*text)->config());
        if (!vision) {
            std::cerr << vision.error().message << "\n";
            std::exit(1);
        }
        return Model{std::move(*text), std::move(*vision)};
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
BENCHMARK(BM_Documents128Tokens)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Query16Tokens(benchmark::State& state) {
    auto& m = model();
    const auto q = tokens(16, 99);
    for (auto _ : state) {
        auto v = m.text->embed(q, nullptr);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_Query16Tokens)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same query on one thread (nested pool calls run inline): the work itself, without the
// waits at each step that a busy machine adds.
void BM_Query16TokensOneThread(benchmark::State& state) {
    auto& m = model();
    const auto q = tokens(16, 99);
    for (auto _ : state) {
        ThreadPool::shared().parallelFor(2, 1, [&](size_t b, size_t) {
            if (b == 0) benchmark::DoNotOptimize(m.text->embed(q, nullptr));
        });
    }
}
BENCHMARK(BM_Query16TokensOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 128-token document on one thread: the per-thread rate that batches multiply.
void BM_Document128TokensOneThread(benchmark::State& state) {
    auto& m = model();
    const auto d = tokens(128, 5);
    for (auto _ : state) {
        ThreadPool::shared().parallelFor(2, 1, [&](size_t b, size_t) {
            if (b == 0) benchmark::DoNotOptimize(m.text->embed(d, nullptr));
        });
    }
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

qx::RgbImage thumbnail448() {
    qx::RgbImage picture;
    picture.width = picture.height = 448;
    picture.pixels.resize(448 * 448 * 3);
    for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = uint8_t(i * 2654435761u >> 24);
    return picture;
}

void BM_PictureDefaultSize(benchmark::State& state) {
    auto& m = model();
    const auto picture = thumbnail448();
    for (auto _ : state) embedPicture(m, picture, state);
}
BENCHMARK(BM_PictureDefaultSize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PictureOneThread(benchmark::State& state) {
    auto& m = model();
    const auto picture = thumbnail448();
    for (auto _ : state)
        ThreadPool::shared().parallelFor(2, 1, [&](size_t b, size_t) {
            if (b == 0) embedPicture(m, picture, state);
        });
}
BENCHMARK(BM_PictureOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
