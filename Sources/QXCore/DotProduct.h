// Dot products of 32-bit float vectors, the inner loop of similarity ranking and of the
// models' attention. The widest kernel the processor supports (AVX-512, else AVX2 with FMA,
// else plain C++; see CpuFeatures.h) is chosen once at run time. Kernels sum in different
// orders, so results may differ in the last bits.
//
//   float s = qx::simd::dot(a.data(), b.data(), 256);
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace qx::simd {

float dot(const float* a, const float* b, size_t count);
// out[i] = dot(rows + i * count, query, count) for every i below rowCount: one pass over a
// contiguous block of vectors.
void dotRows(const float* rows, size_t rowCount, size_t count, const float* query, float* out);

// "avx512", "avx2" or "scalar".
std::string_view kernelName();

// The kernels themselves, for tests and benchmarks; the AVX ones must only be called when the
// processor supports them (supports() says so).
namespace kernels {
float scalar(const float* a, const float* b, size_t count);
float avx2(const float* a, const float* b, size_t count);
float avx512(const float* a, const float* b, size_t count);
bool supports(std::string_view kernel);
}  // namespace kernels

}  // namespace qx::simd
