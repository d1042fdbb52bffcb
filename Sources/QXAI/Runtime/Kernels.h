// Matrix kernels of the runtime, chosen once at run time for the CPU: AVX-512, AVX2+FMA, or a
// portable scalar path. Every kernel works on a caller-given row range so the callers can
// split the work over the ThreadPool; none allocates or locks.
//
// Quantised weights are MLX affine: per row, `cols * bits / 32` little-endian uint32 words;
// value c of a row sits at bit c*bits of that stream (4 bits: nibble c%8 of word c/8, low
// nibble first); w = scale[g] * q + bias[g] for the group g = c / groupSize.
//
//   kernels::PreparedInput in;
//   kernels::prepareInput(W, x, in);                 // once per input vector
//   kernels::quantizedGemv(W, in, y, r0, r1);        // y[r] = Σ_c W[r][c] x[c], r in [r0, r1)
//
// Decoding multiplies a vector by each matrix (GEMV, memory bound: the 4-bit kernel reads
// 4.5 bits a weight and folds the bias term as bias[g]·Σx over the group). Prefill multiplies
// up to 512 token rows at once: weights are unpacked into small f32 panels and fed to a
// register-blocked micro-kernel (compute bound).
#pragma once

#include "QXAI/Runtime/Weights/Tensor.h"

#include <cstdint>
#include <vector>

namespace qx::runtime {

struct QuantizedMatrix {
    const uint32_t* packed = nullptr;  // [rows][cols * bits / 32]
    const void* scales = nullptr;      // [rows][cols / groupSize], of scaleType
    const void* biases = nullptr;      // same shape and type as scales
    DType scaleType = DType::bf16;     // bf16, f16 or f32
    int rows = 0;
    int cols = 0;
    int bits = 4;
    int groupSize = 64;

    int wordsPerRow() const { return cols * bits / 32; }
    int groupsPerRow() const { return cols / groupSize; }
    float scale(int row, int group) const;
    float bias(int row, int group) const;
};

// Unquantised weights [rows][cols] in f32, f16 or bf16.
struct FloatMatrix {
    const void* data = nullptr;
    DType type = DType::f32;
    int rows = 0;
    int cols = 0;
};

namespace kernels {

// avx512vnni multiplies 4-bit weights with activations rounded to int8 per group (vpdpbusd):
// about three times the throughput of the exact f32 path, at a relative error of ~1e-3.
enum class Isa { scalar, avx2, avx512, avx512vnni };
Isa bestIsa();           // the best this CPU supports
Isa activeIsa();         // what the kernels use now (bestIsa() unless forced)
void forceIsa(Isa isa);  // for tests and benchmarks; clamped to bestIsa()
const char* isaName(Isa isa);

// The input vector reordered the way the active 4-bit kernel walks the packed words, plus
// the sum of x over each quantisation group (for the folded bias term).
struct PreparedInput {
    std::vector<float> ordered;
    std::vector<float> groupSums;    // padded with zeros to a multiple of 16 groups
    std::vector<int8_t> ordered8;    // int8 activations, even then odd columns of each 128
    std::vector<float> groupScales;  // x ≈ groupScales[g] · int8, same padding as groupSums
    const float* x = nullptr;        // the original vector, for kernels that read it as it is
};
void prepareInput(const QuantizedMatrix& w, const float* x, PreparedInput& out);
void quantizedGemv(const QuantizedMatrix& w, const PreparedInput& in, float* y, int rowBegin, int rowEnd);
void floatGemv(const FloatMatrix& w, const float* x, float* y, int rowBegin, int rowEnd);

// One weight row (or part of one), unpacked to f32: cols [colBegin, colBegin + count).
void dequantizeRow(const QuantizedMatrix& w, int row, int colBegin, int count, float* out);
void floatRow(const FloatMatrix& w, int row, int colBegin, int count, float* out);

// Prefill micro-kernel: y[m][j] += Σ_k x[m][k] · panel[k][j] for m < rows, j < width, where
// the panel is panelWidth() floats wide (columns beyond `width` zero-padded).
int panelWidth();
void gemmPanel(const float* x, int ldx, int rows, const float* panel, int depth, int width, float* y, int ldy);

// The level's float-panel builders and few-token 4-bit rows for the embedding model (see
// GemmaPanels.h, which checks the matrices and falls back to the portable forms): present from
// AVX-512F up.
bool hasFloatPanels();
void fourBitPanelF32(const QuantizedMatrix& w, int rowBegin, int rows, int colBegin, int depth, float* panel);
void bf16PanelF32(const uint32_t* pairs, int pairsPerRow, int rowBegin, int rows, int colBegin, int depth,
                  float* panel);
void fourBitFewTokenRows(const QuantizedMatrix& w, const float* prepared, int tokens, float* y, int ldy, int r0,
                         int r1);

// On CPUs with AVX-512 BF16 (at the avx512vnni level) prefill multiplies bf16 pairs with f32
// accumulation (vdpbf16ps), twice the products per instruction. x: [rows][pairs] and panel:
// [pairs][panelWidth()], each uint32 holding the bf16 values of columns 2p (low) and 2p+1.
bool bf16Prefill();
// out[i] = bf16 of x[i], rounded to nearest even.
void toBf16(const float* x, int n, uint16_t* out);
void gemmPanelBf16(const uint32_t* x, int ldx, int rows, const uint32_t* panel, int pairs, int width, float* y,
                   int ldy);
// Rows [rowBegin, rowBegin + rows) × columns [colBegin, colBegin + depth) of a 4-bit, group-64,
// bf16-scaled matrix as a gemmPanelBf16 panel of `width` columns (columns from `rows` on zero),
// equal bit for bit to dequantizeRow followed by toBf16. Returns false, writing nothing, when
// the matrix or the CPU has no such fast path (the caller then builds the panel itself).
bool quantizedPanelBf16(const QuantizedMatrix& w, int rowBegin, int rows, int colBegin, int depth, uint32_t* panel,
                        int width);

// Prefill of 4-bit, group-64, bf16-scaled weights can multiply the packed nibbles (unsigned
// bytes) with token rows rounded to int8 per group of 64 (vpdpbusd with VNNI, vpmaddubsw and
// vpmaddwd on plain AVX-512 and on AVX2), then scale each group's integer sums:
// y = Σ_g sw·sx·Σq·xq + bw·Σx. With VNNI taken when a measurement at first use finds it faster
// than the bf16 path; on AVX-512 and AVX2 only with QUILLMERE_PREFILL_KERNEL=int8 (which also
// forces it with VNNI; "bf16" turns it off). Relative error ~1e-3 a product, like the VNNI decoding kernel's.
bool int8Prefill();
// Token rows rounded to int8: for every packed weight word (8 columns) one int32 holding the
// int8 of its even columns, then one of its odd columns; per row and group the scale
// (largest |x| / 127) and the exact sum of x. cols % 64 == 0.
struct Int8Rows {
    std::vector<int32_t> values;  // [rows][cols / 4]
    std::vector<float> scales;    // [rows][groups]
    std::vector<float> sums;      // [rows][groups]
    int rows = 0, cols = 0;
    void resize(int rowCount, int colCount);
    void prepare(const float* x, int rowBegin, int rowEnd);  // rows [rowBegin, rowEnd) of x [rows][cols]
};
// The panel of int8 prefill: rows [rowBegin, rowBegin + rows) (≤ 32) of a 4-bit group-64 matrix,
// words[w][j] = packed word w of row j, scales/biases[g][j] in f32 (zero past `rows`).
constexpr int kInt8PanelWidth = 32;
void quantizedPanelInt8(const QuantizedMatrix& w, int rowBegin, int rows, uint32_t* words, float* scales,
                        float* biases);
// y[m][j] = Σ over all groups, for token rows [rowBegin, rowBegin + rows) and j < width.
void gemmPanelInt8(const Int8Rows& x, int rowBegin, int rows, const uint32_t* words, const float* scales,
                   const float* biases, int width, float* y, int ldy);

// x[i] ← exp(x[i] − shift), vectorised (relative error ~2e-7; inputs below −87 give 0).
void expShifted(float* x, int n, float shift);
// x[i] ← gelu_tanh(x[i]) = x · sigmoid(2·√(2/π)·(x + 0.044715·x³)), vectorised.
void geluTanhInPlace(float* x, size_t n);

// y += a · x
void axpy(float a, const float* x, float* y, int n);

}  // namespace kernels
}  // namespace qx::runtime
