// What the runtime benchmarks share: where their generated models live, random weights written
// in the MLX layout, the machine's streaming read bandwidth (the ceiling of a decoding step), and
// the decoding and prefill loops they time.
#pragma once

#include "QXAI/Runtime/Models/Model.h"
#include "QXAI/Runtime/ThreadPool.h"
#include "QXAI/Runtime/Weights/SafeTensors.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace qxbench {

using namespace qx::runtime;

// The folder $TMPDIR/qxai-bench/<name> of a model of random weights: `write` fills it on the first
// run, and the ".complete" marker keeps it for the next ones. A failed write ends the program.
inline std::filesystem::path generatedModel(const std::string& name,
                                            const std::function<qx::Status(const std::filesystem::path&)>& write) {
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path folder = std::filesystem::path(tmp ? tmp : "/tmp") / "qxai-bench" / name;
    if (std::filesystem::exists(folder / ".complete")) return folder;
    std::filesystem::create_directories(folder);
    std::cerr << "generating random weights into " << folder << " (once)\n";
    if (auto written = write(folder); !written) {
        std::cerr << "could not write " << folder << ": " << written.error().message << "\n";
        std::exit(1);
    }
    std::ofstream(folder / ".complete");
    return folder;
}

// The loaded value, or the error on stderr and the end of the program: a benchmark without its
// model has nothing to measure.
template <typename T>
T orExit(qx::Result<T> r) {
    if (!r) {
        std::cerr << r.error().message << "\n";
        std::exit(1);
    }
    return std::move(*r);
}

inline bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Fills `bytes` with cheap pseudo-random data, split over the pool.
inline void randomFill(uint8_t* dst, size_t bytes, uint64_t seed) {
    const size_t words = bytes / 8;
    ThreadPool::shared().parallelFor(words, 1 << 16, [&](size_t b, size_t e) {
        uint64_t x = seed ^ (b * 0x9e3779b97f4a7c15ULL) ^ 0x2545f4914f6cdd1dULL;
        for (size_t i = b; i < e; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(dst + 8 * i, &x, 8);
        }
    });
    for (size_t i = words * 8; i < bytes; ++i) dst[i] = uint8_t(i * 131 + seed);
}

inline void constantBf16(uint8_t* dst, size_t bytes, float value) {
    const uint16_t h = floatToBf16(value);
    for (size_t i = 0; i + 1 < bytes; i += 2) std::memcpy(dst + i, &h, 2);
}

// bf16 values with random signs and mantissas and the one exponent 2^power: |w| in
// [2^power, 2^(power+1)), finite and small enough to keep activations finite.
inline void randomBf16(uint8_t* dst, size_t bytes, uint64_t seed, int power) {
    randomFill(dst, bytes, seed);
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        uint16_t h;
        std::memcpy(&h, dst + i, 2);
        h = uint16_t((h & 0x807f) | (uint16_t(127 + power) << 7));
        std::memcpy(dst + i, &h, 2);
    }
}

inline void constantF32(uint8_t* dst, size_t bytes, float value) {
    for (size_t i = 0; i + 3 < bytes; i += 4) std::memcpy(dst + i, &value, 4);
}

// A fresh seed for each random tensor (the weights are written on one thread).
inline uint64_t nextSeed() {
    static uint64_t seed = 1;
    return seed++;
}

// 4-bit matrices hold random packed values that constant scales and biases spread ±0.0225:
// small enough to keep activations finite through every block.
inline constexpr float kQuantizedScale = 0.003f, kQuantizedBias = -0.0225f;

// Fills `name` when it is one of a 4-bit matrix's packed words, scales or biases; false, with
// nothing written, for any other tensor.
inline bool fillQuantizedPart(const std::string& name, DType dtype, uint8_t* dst, size_t bytes) {
    if (dtype == DType::u32)
        randomFill(dst, bytes, nextSeed());
    else if (endsWith(name, ".scales"))
        constantBf16(dst, bytes, kQuantizedScale);
    else if (endsWith(name, ".biases"))
        constantBf16(dst, bytes, kQuantizedBias);
    else
        return false;
    return true;
}

inline void addQuantized(std::vector<TensorToWrite>& list, const std::string& prefix, int rows, int cols) {
    auto part = [&](const std::string& name, DType dtype, std::vector<int64_t> shape) {
        list.push_back({name, dtype, std::move(shape),
                        [name, dtype](uint8_t* d, size_t n) { fillQuantizedPart(name, dtype, d, n); }});
    };
    part(prefix + ".weight", DType::u32, {rows, cols / 8});
    part(prefix + ".scales", DType::bf16, {rows, cols / 64});
    part(prefix + ".biases", DType::bf16, {rows, cols / 64});
}

// Streaming read bandwidth over 1 GiB with every thread of `pool`: the ceiling for decoding.
inline double bandwidthOf(ThreadPool& pool) {
    {
        const size_t words = size_t(1) << 27;  // 1 GiB of uint64
        std::vector<uint64_t> data(words, 1);
        double best = 0.0;
        for (int round = 0; round < 5; ++round) {
            std::atomic<uint64_t> sink{0};
            const auto t0 = std::chrono::steady_clock::now();
            pool.parallelFor(words / 8192, 4, [&](size_t b, size_t e) {
                uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;  // independent sums keep loads in flight
                for (size_t i = b * 8192; i < e * 8192; i += 4) {
                    s0 += data[i];
                    s1 += data[i + 1];
                    s2 += data[i + 2];
                    s3 += data[i + 3];
                }
                sink += s0 + s1 + s2 + s3;
            });
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            best = std::max(best, double(words) * 8 / secs / 1e9);
            benchmark::DoNotOptimize(sink.load());
        }
        return best;
    }
}

// Runs `work` on one thread of the shared pool: the pool calls nested in it run inline, so it
// measures the work itself without the waits at each step that a busy machine adds.
template <typename Work>
void onOneThread(Work&& work) {
    ThreadPool::shared().parallelFor(2, 1, [&](size_t b, size_t) {
        if (b == 0) work();
    });
}

// `n` token ids spread over the first `vocab` ids.
inline std::vector<int32_t> spreadTokens(int n, int vocab) {
    std::vector<int32_t> t(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) t[size_t(i)] = int32_t((uint64_t(i) * 2654435761u) % uint64_t(vocab));
    return t;
}

// A side × side picture of pseudo-random pixels (no flat areas for the model to skim).
inline qx::RgbImage noisePicture(int side) {
    qx::RgbImage picture{side, side, std::vector<uint8_t>(size_t(side) * size_t(side) * 3)};
    for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = uint8_t(i * 2654435761u >> 24);
    return picture;
}

// The shared pool's read bandwidth, measured once per run.
inline double sharedPoolBandwidth() {
    static const double gbs = bandwidthOf(ThreadPool::shared());
    return gbs;
}

// Decoding one token at a time after a 32-token prompt, with tokens below `vocab`: tokens a
// second beside the bound (read bandwidth ÷ bytes read per token).
inline void timeDecoding(benchmark::State& state, LanguageModel& m, int vocab) {
    const double bandwidth = sharedPoolBandwidth();
    // One prompt per model and run: the benchmark library calls this once per trial, and a
    // prompt read again each time would swamp a profile of the decoding itself.
    static LanguageModel* owner = nullptr;
    static decltype(m.newSequence()) seq;
    std::vector<float> logits(static_cast<size_t>(m.vocabularySize()));
    if (owner != &m) {
        owner = &m;
        seq = m.newSequence();
        (void)m.forward(*seq, spreadTokens(32, vocab), {}, nullptr, logits.data());
    }
    int32_t next = 17;
    for (auto _ : state) {
        if (!m.forward(*seq, std::span<const int32_t>(&next, 1), {}, nullptr, logits.data()))
            state.SkipWithError("forward failed");
        next = int32_t((next * 31 + 7) % vocab);
    }
    const double bytes = double(m.weightBytes());
    state.counters["tok/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["GB/token"] = bytes / 1e9;
    state.counters["bound tok/s"] = bandwidth * 1e9 / bytes;
    state.counters["read GB/s"] = bandwidth;
}

// Reading a prompt of `tokens` tokens below `vocab` into a fresh sequence.
inline void timePrefill(benchmark::State& state, LanguageModel& m, int tokens, int vocab) {
    std::vector<float> logits(static_cast<size_t>(m.vocabularySize()));
    const auto prompt = spreadTokens(tokens, vocab);
    for (auto _ : state) {
        auto seq = m.newSequence();
        if (!m.forward(*seq, prompt, {}, nullptr, logits.data())) state.SkipWithError("forward failed");
    }
    state.counters["tok/s"] =
        benchmark::Counter(double(tokens) * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace qxbench
