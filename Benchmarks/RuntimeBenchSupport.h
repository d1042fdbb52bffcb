// What the runtime benchmarks share: random weights written in the MLX layout and the
// machine's streaming read bandwidth, the ceiling of a decoding step.
#pragma once

#include "QXAI/Runtime/SafeTensors.h"
#include "QXAI/Runtime/ThreadPool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace qxbench {

using namespace qx::runtime;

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
    uint32_t u;
    std::memcpy(&u, &value, 4);
    const uint16_t h = uint16_t(u >> 16);
    for (size_t i = 0; i + 1 < bytes; i += 2) std::memcpy(dst + i, &h, 2);
}

inline void constantF32(uint8_t* dst, size_t bytes, float value) {
    for (size_t i = 0; i + 3 < bytes; i += 4) std::memcpy(dst + i, &value, 4);
}

inline void addQuantized(std::vector<TensorToWrite>& list, const std::string& prefix, int rows, int cols) {
    static uint64_t seed = 1;
    const uint64_t s = seed++;
    list.push_back(
        {prefix + ".weight", DType::u32, {rows, cols / 8}, [s](uint8_t* d, size_t n) { randomFill(d, n, s); }});
    // Scale and bias chosen so dequantised weights stay near ±0.02 and activations stay finite.
    list.push_back(
        {prefix + ".scales", DType::bf16, {rows, cols / 64}, [](uint8_t* d, size_t n) { constantBf16(d, n, 0.003f); }});
    list.push_back({prefix + ".biases", DType::bf16, {rows, cols / 64}, [](uint8_t* d, size_t n) {
                        constantBf16(d, n, -0.0225f);
                    }});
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

}  // namespace qxbench
