// 4-bit matrix products for a few token rows at once (a search query: about 16 tokens). Weight
// rows are unpacked once, four at a time, into a small bf16 buffer and multiplied with every
// token (vdpbf16ps, f32 accumulation), so a query reads its 4-bit weights once instead of
// unpacking them into panels built for hundreds of rows. Weights and activations are rounded to bf16 as
// the panel path rounds them (scale · q + bias, multiplied then added), so the two differ only
// in the order of the sums.
//
//   FewTokenInput in;
//   prepareFewTokenInput(x, tokens, cols, in);                  // once per input matrix
//   fewTokenGemv(w, in, y, ldy, rowBegin, rowEnd);              // y[t][r], r in [rowBegin, rowEnd)
//
// Only for matrices where fewTokenSupported() holds (AVX-512 BF16, 4 bits, groups of 64, bf16
// scales); otherwise fewTokenGemv writes nothing. No locks; callers split the rows.
#pragma once

#include "QXAI/Runtime/Kernels.h"

#include <vector>

namespace qx::runtime {

struct FewTokenInput {
    int tokens = 0, cols = 0;
    std::vector<uint16_t> bf16;  // [token][cols], natural order: a uint32 holds columns 2p, 2p+1
};

bool fewTokenSupported(const QuantizedMatrix& w);
void prepareFewTokenInput(const float* x, int tokens, int cols, FewTokenInput& out);
void fewTokenGemv(const QuantizedMatrix& w, const FewTokenInput& in, float* y, int ldy, int rowBegin, int rowEnd);

}  // namespace qx::runtime
