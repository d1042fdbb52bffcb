// Float panels for the Gemma embedding model's products on AVX-512 machines without bf16
// instructions: the weights of a 32-row tile, depth columns deep, laid out as the float panel
// kernel (kernels::gemmPanel) reads them, panel[k][j] = W[rowBegin + j][colBegin + k], with
// columns j ≥ rows zero. The fast forms are the kernel table's (Runtime/Kernels, from AVX-512F
// up); other machines get the portable ones here.
//
//   if (fourBitFloatPanels(w)) fourBitPanelF32(w, o0, 32, k0, 128, panel);
//   if (floatPanelsSupported()) bf16PanelF32(words, pairsPerRow, o0, 32, k0, 128, panel);
//
// Built by gathering one packed word per row into the lanes of a vector (lanes are rows), so
// every store writes sixteen panel entries at once: the scalar unpack-and-transpose costs more
// than the product itself for a short input. The same weights as kernels::dequantizeRow, to the
// last bit (scale · q + bias in single precision, one rounding). No locks, no allocation.
#pragma once

#include "QXAI/Runtime/Kernels.h"
#include "QXAI/Runtime/Kernels/KernelTable.h"
#include "QXAI/Runtime/ThreadPool.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace qx::runtime {

constexpr int kFloatPanelWidth = kernels::kFloatPanel;

// AVX-512F present (and the kernels not forced below it).
bool floatPanelsSupported();
// 4 bits, groups of 64, bf16 scales and biases, on such a CPU.
bool fourBitFloatPanels(const QuantizedMatrix& w);

// `rows` ≤ 32; `colBegin` and `depth` multiples of 8 within the row.
void fourBitPanelF32(const QuantizedMatrix& w, int rowBegin, int rows, int colBegin, int depth, float* panel);
// A bf16 matrix stored as pairs (uint32 p of a row holds columns 2p and 2p + 1), `pairsPerRow`
// pairs a row; `colBegin` and `depth` even.
void bf16PanelF32(const uint32_t* pairs, int pairsPerRow, int rowBegin, int rows, int colBegin, int depth,
                  float* panel);

// A few tokens (a query) against 4-bit matrices: each weight row is unpacked once through a
// sixteen-entry table per group and multiplied with up to eight tokens at a time, without a
// panel. `prepared` is prepareFewFloatTokens' reordering of x (each 32-column block as its 16
// even columns, then its 16 odd ones: the order the packed bytes unpack to). Rows [r0, r1) of
// y[t][r] (row stride ldy) for every token.
void prepareFewFloatTokens(const float* x, int tokens, int cols, std::vector<float>& prepared);
void fourBitFewTokenRows(const QuantizedMatrix& w, const float* prepared, int tokens, float* y, int ldy, int r0,
                         int r1);

// y = x·Wᵀ for float-panel matrices that share the input x [n][in]: one pool job over the
// 32-row tiles of all of them (and over blocks of tokens when tiles are few). `build` writes a
// tile's panel: build(matrix index, rowBegin, rows, colBegin, depth, panel).
struct FloatPanelTarget {
    int outFeatures = 0;
    float* y = nullptr;
};
using PanelBuilder = std::function<void(size_t matrix, int rowBegin, int rows, int colBegin, int depth, float* panel)>;
// `maxThreads` > 0 caps the team (short inputs wait less on a preempted thread).
void floatPanelProject(const std::vector<FloatPanelTarget>& targets, int in, const float* x, int n, ThreadPool& pool,
                       const PanelBuilder& build, unsigned maxThreads = 0);

}  // namespace qx::runtime
