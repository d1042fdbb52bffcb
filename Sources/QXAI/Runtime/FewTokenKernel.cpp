#include "QXAI/Runtime/FewTokenKernel.h"

#include "QXAI/Runtime/FourBitPairs.h"
#include "QXAI/Runtime/Kernels/Dispatch.h"

// The products themselves are the AVX-512 VNNI/BF16 level's fewTokenBf16 kernel; this file
// checks the matrix and keeps each thread's unpacking buffer.
namespace qx::runtime {

bool fewTokenSupported(const QuantizedMatrix& w) {
    return fourBitPairsSupported(w);
}

void prepareFewTokenInput(const float* x, int tokens, int cols, FewTokenInput& out) {
    out.tokens = tokens;
    out.cols = cols;
    out.bf16.resize(size_t(tokens) * size_t(cols));
    kernels::toBf16(x, tokens * cols, out.bf16.data());
}

void fewTokenGemv(const QuantizedMatrix& w, const FewTokenInput& in, float* y, int ldy, int rowBegin, int rowEnd) {
    if (!fewTokenSupported(w) || in.cols != w.cols) return;
    thread_local std::vector<uint32_t> unpacked;
    unpacked.resize(size_t(kernels::kFewTokenRowBlock) * size_t(in.cols) / 2);
    kernels::activeTable().fewTokenBf16(kernels::viewOf(w), reinterpret_cast<const uint32_t*>(in.bf16.data()),
                                        in.tokens, unpacked.data(), y, ldy, rowBegin, rowEnd);
}

}  // namespace qx::runtime
