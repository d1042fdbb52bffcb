// 4-bit, group-64, bf16-scaled weights (MLX affine) unpacked to bf16 pairs for the vdpbf16ps
// products: a uint32 holds the bf16 values of columns 2p (low half) and 2p + 1. Each weight is
// scale · q + bias rounded to bf16, computed as the panel kernels compute it, so every product
// path sees the same weights.
//
//   if (fourBitPairsSupported(w)) fourBitRowPairs(w, row, 0, w.groupsPerRow(), pairs);
//   fourBitPanelBf16(w, rowBegin, rows, colBegin, depth, panel, width);   // as quantizedPanelBf16
//
// A group has only sixteen possible weights: they are computed once and looked up by nibble,
// cheaper than converting 64 nibbles. No locks, no allocation; callers split the rows.
#pragma once

#include "QXAI/Runtime/BufferPool.h"
#include "QXAI/Runtime/Kernels.h"
#include "QXAI/Runtime/ThreadPool.h"

#include <cstdint>

namespace qx::runtime {

// AVX-512 BF16, 4 bits, groups of 64, bf16 scales and biases.
bool fourBitPairsSupported(const QuantizedMatrix& w);
// Groups [groupBegin, groupEnd) of one row: 32 pairs a group, written to out[0 …).
void fourBitRowPairs(const QuantizedMatrix& w, int row, int groupBegin, int groupEnd, uint32_t* out);
// The panel of kernels::quantizedPanelBf16, bit for bit, built by rows and then transposed in
// registers instead of scattered. Falls back to that function when the matrix, the CPU or the
// panel width (32) does not fit; returns false, writing nothing, when neither can build it.
bool fourBitPanelBf16(const QuantizedMatrix& w, int rowBegin, int rows, int colBegin, int depth, uint32_t* panel,
                      int width);
// Rows already in bf16 pairs (a bf16 matrix as stored): panel[p][j] = rows[j · ld + p] for 32
// rows and `pairs` pairs (a multiple of 16), by the same in-register transpose. False, writing
// nothing, without AVX-512 BF16.
bool bf16RowsPanel(const uint32_t* rows, size_t ld, int pairs, uint32_t* panel);

// Activation rows x[rows][cols] (cols even) as bf16 pairs, the other operand of the panel
// products: converted on the pool into a pooled buffer that is not cleared first (every pair
// is written), read through pairRows().
Buffer bf16PairRows(const float* x, int rows, int cols, ThreadPool& pool);
inline const uint32_t* pairRows(const Buffer& b) {
    return reinterpret_cast<const uint32_t*>(b.data());
}

}  // namespace qx::runtime
