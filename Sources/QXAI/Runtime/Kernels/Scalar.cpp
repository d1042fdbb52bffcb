// The portable kernels: any CPU, built for the baseline instruction set. The 4-bit loops are
// written so the compiler can vectorise them with what the baseline offers (SSE2 on x86-64).
#include "QXAI/Runtime/Kernels/KernelTable.h"
#include "QXAI/Runtime/Weights/Tensor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

namespace qx::runtime::kernels {

float scaleEntry(const void* table, ScaleKind kind, size_t i) {
    switch (kind) {
        case ScaleKind::f32: return static_cast<const float*>(table)[i];
        case ScaleKind::f16: return halfToFloat(static_cast<const uint16_t*>(table)[i]);
        default: return bf16ToFloat(static_cast<const uint16_t*>(table)[i]);
    }
}

namespace {

template <ScaleKind K>
inline float entry(const void* table, size_t i) {
    if constexpr (K == ScaleKind::f32) return static_cast<const float*>(table)[i];
    else if constexpr (K == ScaleKind::f16) return halfToFloat(static_cast<const uint16_t*>(table)[i]);
    else return bf16ToFloat(static_cast<const uint16_t*>(table)[i]);
}

template <ScaleKind K>
void rowScalesOf(const QuantView& w, int row, int g0, int n, float* scales, float* biases) {
    const size_t base = size_t(row) * size_t(w.groupsPerRow) + size_t(g0);
    for (int g = 0; g < n; ++g) {
        scales[g] = entry<K>(w.scales, base + size_t(g));
        biases[g] = entry<K>(w.biases, base + size_t(g));
    }
}

// Any bit width: value c of a row starts at bit c*bits of the row's word stream.
inline uint32_t unpackValue(const uint32_t* row, int c, int bits) {
    const size_t bit = size_t(c) * size_t(bits);
    const size_t word = bit / 32;
    const unsigned shift = unsigned(bit % 32);
    uint64_t v = row[word] >> shift;
    if (shift + unsigned(bits) > 32) v |= uint64_t(row[word + 1]) << (32 - shift);
    return uint32_t(v) & ((1u << bits) - 1u);
}

constexpr int kGroupChunk = 128;  // groups whose scales a row converts at a time

// R rows' sums over their groups of scale · (weights · x) + bias · (sum of x in the group), the
// scales converted a chunk at a time (the one switch on their type, outside the loops).
// `groupDot(rows, g, part)` adds group g's weights-by-input products of each row to its L
// lanes, part[j][0 … L); the lanes are summed once a row, so no group needs a sum across
// lanes, and the rows share each read of the input.
template <int R, int L, typename GroupDot>
void rowsByGroups(const QuantView& w, const InputView& in, float* y, int r, GroupDot& groupDot) {
    float scales[R][kGroupChunk], biases[R][kGroupChunk];
    float acc[R][L] = {}, biasTerm[R] = {};
    const uint32_t* rows[R];
    for (int j = 0; j < R; ++j) rows[j] = w.packed + size_t(r + j) * size_t(w.wordsPerRow);
    for (int g0 = 0; g0 < w.groupsPerRow; g0 += kGroupChunk) {
        const int n = std::min(kGroupChunk, w.groupsPerRow - g0);
        for (int j = 0; j < R; ++j) rowScalesScalar(w, r + j, g0, n, scales[j], biases[j]);
        for (int i = 0; i < n; ++i) {
            float part[R][L] = {};
            groupDot(rows, g0 + i, part);
            for (int j = 0; j < R; ++j) {
                for (int l = 0; l < L; ++l) acc[j][l] += scales[j][i] * part[j][l];
                biasTerm[j] += biases[j][i] * in.groupSums[g0 + i];
            }
        }
    }
    for (int j = 0; j < R; ++j) {
        float total = 0.0f;
        for (int l = 0; l < L; ++l) total += acc[j][l];
        y[r + j] = total + biasTerm[j];
    }
}

template <int L, typename GroupDot>
void gemvByGroups(const QuantView& w, const InputView& in, float* y, int r0, int r1, GroupDot groupDot) {
    int r = r0;
    for (; r + 2 <= r1; r += 2) rowsByGroups<2, L>(w, in, y, r, groupDot);
    if (r < r1) rowsByGroups<1, L>(w, in, y, r, groupDot);
}

// 4 bits, groups of 64, input byNibble: lane k of nibble i is column 8k + i, so the eight
// lanes take one word each and the loop needs neither division nor table lookups.
void gemv4Scalar(const QuantView& w, const InputView& in, float* y, int r0, int r1) {
    gemvByGroups<8>(w, in, y, r0, r1, [&](const uint32_t* const* rows, int g, auto& part) {
        constexpr int R = int(std::extent_v<std::remove_reference_t<decltype(part)>>);
        const float* xo = in.ordered + 64 * g;
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < R; ++j)
                for (int k = 0; k < 8; ++k)
                    part[j][k] += float((rows[j][8 * g + k] >> (4 * i)) & 0xfu) * xo[8 * i + k];
    });
}

void gemvAnyBits(const QuantView& w, const InputView& in, float* y, int r0, int r1) {
    gemvByGroups<1>(w, in, y, r0, r1, [&](const uint32_t* const* rows, int g, auto& part) {
        constexpr int R = int(std::extent_v<std::remove_reference_t<decltype(part)>>);
        const int c0 = g * w.groupSize;
        for (int j = 0; j < R; ++j)
            for (int c = c0; c < c0 + w.groupSize; ++c) part[j][0] += float(unpackValue(rows[j], c, w.bits)) * in.x[c];
    });
}

void quantizedGemv(const QuantView& w, const InputView& in, float* y, int r0, int r1) {
    if (w.bits == 4 && w.groupSize == 64 && in.ordered) return gemv4Scalar(w, in, y, r0, r1);
    gemvAnyBits(w, in, y, r0, r1);
}

void floatGemv(const FloatView& w, const float* x, float* y, int r0, int r1) {
    std::vector<float> row(static_cast<size_t>(w.cols));
    for (int r = r0; r < r1; ++r) {
        floatRowScalar(w, r, 0, w.cols, row.data());
        float acc = 0.0f;
        for (int c = 0; c < w.cols; ++c) acc += row[size_t(c)] * x[c];
        y[r] = acc;
    }
}

constexpr int kScalarPanel = 16;

void gemmPanel(const float* x, int ldx, int rows, const float* panel, int depth, int width, float* y, int ldy) {
    for (int m = 0; m < rows; ++m) {
        float acc[kScalarPanel] = {};
        const float* xr = x + size_t(m) * size_t(ldx);
        for (int k = 0; k < depth; ++k) {
            const float a = xr[k];
            const float* p = panel + size_t(k) * kScalarPanel;
            for (int j = 0; j < kScalarPanel; ++j) acc[j] += a * p[j];
        }
        float* yr = y + size_t(m) * size_t(ldy);
        for (int j = 0; j < width; ++j) yr[j] += acc[j];
    }
}

void axpy(float a, const float* x, float* y, int n) {
    for (int i = 0; i < n; ++i) y[i] += a * x[i];
}

void expShifted(float* x, int n, float shift) {
    for (int i = 0; i < n; ++i) x[i] = std::exp(x[i] - shift);
}

void geluTanh(float* x, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const float v = x[i];
        x[i] = 0.5f * v * (1.0f + std::tanh(0.7978845608028654f * (v + 0.044715f * v * v * v)));
    }
}

}  // namespace

void rowScalesScalar(const QuantView& w, int row, int g0, int n, float* scales, float* biases) {
    switch (w.scaleKind) {
        case ScaleKind::f32: return rowScalesOf<ScaleKind::f32>(w, row, g0, n, scales, biases);
        case ScaleKind::f16: return rowScalesOf<ScaleKind::f16>(w, row, g0, n, scales, biases);
        default: return rowScalesOf<ScaleKind::bf16>(w, row, g0, n, scales, biases);
    }
}

void dequantizeRowScalar(const QuantView& w, int row, int colBegin, int count, float* out) {
    const uint32_t* packed = w.packed + size_t(row) * size_t(w.wordsPerRow);
    int c = colBegin;
    const int end = colBegin + count;
    int g = colBegin / w.groupSize;
    for (; c < end; ++g) {
        const int groupEnd = std::min(end, (g + 1) * w.groupSize);
        const size_t at = size_t(row) * size_t(w.groupsPerRow) + size_t(g);
        const float s = scaleEntry(w.scales, w.scaleKind, at), b = scaleEntry(w.biases, w.scaleKind, at);
        if (w.bits == 4 && c % 8 == 0) {
            for (; c + 8 <= groupEnd; c += 8) {
                const uint32_t word = packed[c / 8];
                for (int i = 0; i < 8; ++i) out[c - colBegin + i] = s * float((word >> (4 * i)) & 0xfu) + b;
            }
        } else if (w.bits == 8 && c % 4 == 0) {
            for (; c + 4 <= groupEnd; c += 4) {
                const uint32_t word = packed[c / 4];
                for (int i = 0; i < 4; ++i) out[c - colBegin + i] = s * float((word >> (8 * i)) & 0xffu) + b;
            }
        }
        for (; c < groupEnd; ++c) out[c - colBegin] = s * float(unpackValue(packed, c, w.bits)) + b;
    }
}

// Rows of S read once for S·k and S·q and written once, using y = g·(S·q) + d·(k·q) for the
// updated state.
void deltaRuleStepScalar(float* S, const float* q, const float* k, const float* v, float g, float beta, float* y,
                         int keyDim, int valueDim) {
    float kq = 0.0f;
    for (int j = 0; j < keyDim; ++j) kq += k[j] * q[j];
    for (int i = 0; i < valueDim; ++i) {
        float* row = S + size_t(i) * size_t(keyDim);
        float sk = 0.0f, sq = 0.0f;
        for (int j = 0; j < keyDim; ++j) {
            sk += row[j] * k[j];
            sq += row[j] * q[j];
        }
        const float d = (v[i] - g * sk) * beta;
        y[i] = g * sq + d * kq;
        for (int j = 0; j < keyDim; ++j) row[j] = g * row[j] + d * k[j];
    }
}

void floatRowScalar(const FloatView& w, int row, int colBegin, int count, float* out) {
    TensorView view;
    view.dtype = w.type == ScaleKind::f32 ? DType::f32 : w.type == ScaleKind::f16 ? DType::f16 : DType::bf16;
    view.data = static_cast<const uint8_t*>(w.data);
    convertToFloat(view, size_t(row) * size_t(w.cols) + size_t(colBegin), size_t(count), out);
}

const KernelTable& scalarTable() {
    static const KernelTable table{.layout = InputLayout::byNibble,
                                   .panelWidth = kScalarPanel,
                                   .quantizedGemv = quantizedGemv,
                                   .floatGemv = floatGemv,
                                   .dequantizeRow = dequantizeRowScalar,
                                   .gemmPanel = gemmPanel,
                                   .axpy = axpy,
                                   .expShifted = expShifted,
                                   .geluTanh = geluTanh,
                                   .deltaRuleStep = deltaRuleStepScalar};
    return table;
}

}  // namespace qx::runtime::kernels
