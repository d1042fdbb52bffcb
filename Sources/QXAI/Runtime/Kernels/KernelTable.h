// The kernels of one instruction-set level, as a table of plain functions. Each level lives in
// its own file built with that level's compiler flags (Scalar.cpp, Avx2.cpp, Avx512.cpp,
// Avx512Vnni.cpp); Kernels.cpp picks one table per process from QXCore's CPU features (QX_CPU
// caps it) and every public kernel goes through it.
//
// Why this header holds only plain structs and declarations: a file built with -mavx512f may
// emit its own out-of-line copy of any inline function or template it uses (std::vector's
// members, Tensor.h's converters), and the linker keeps one copy of each for the whole
// program, possibly the AVX-512 one, which would then fault on an older CPU. So the per-level
// files include nothing but this header, <cstdint> and <immintrin.h>, keep their helpers in an
// anonymous namespace, and see matrices and inputs through the views below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::runtime::kernels {

enum class ScaleKind : uint8_t { f32, f16, bf16 };

// A quantised matrix (see QuantizedMatrix): rows of `wordsPerRow` packed words; per row
// `groupsPerRow` scales and biases of `scaleKind`.
struct QuantView {
    const uint32_t* packed;
    const void* scales;
    const void* biases;
    ScaleKind scaleKind;
    int rows, cols, bits, groupSize, wordsPerRow, groupsPerRow;
};

struct FloatView {
    const void* data;
    ScaleKind type;  // f32, f16 or bf16 values
    int rows, cols;
};

// How prepareInput lays out the vector for a level's 4-bit kernel.
enum class InputLayout : uint8_t {
    natural,     // x as it is
    byNibble,    // per group of 64: [nibble i][word k] = x[64g + 8k + i]
    pairNibble,  // per 128 columns: [nibble i][group half h][word k]; a lone last group byNibble
    int8Pairs,   // int8 per group; per 128 columns the 64 even columns, then the 64 odd
};

struct InputView {
    const float* x;            // the vector as it is
    const float* ordered;      // by the level's layout (null for natural or int8Pairs)
    const float* groupSums;    // Σx per group, zero-padded to a multiple of 16 groups
    const int8_t* ordered8;    // int8Pairs only
    const float* groupScales;  // int8Pairs only: x ≈ groupScales[g] · int8
};

struct Int8RowsView {
    const int32_t* values;  // [rows][cols / 4]
    const float* scales;    // [rows][cols / 64]
    const float* sums;      // [rows][cols / 64]
    int rows, cols;
};

struct KernelTable {
    InputLayout layout;  // what quantizedGemv expects for 4-bit, group-64 matrices
    int panelWidth;      // columns of a gemmPanel panel
    void (*quantizedGemv)(const QuantView& w, const InputView& in, float* y, int r0, int r1);
    void (*floatGemv)(const FloatView& w, const float* x, float* y, int r0, int r1);
    // Columns [colBegin, colBegin + count) of one row as f32: scale · q, then + bias (not fused,
    // so every level gives the same floats).
    void (*dequantizeRow)(const QuantView& w, int row, int colBegin, int count, float* out);
    void (*gemmPanel)(const float* x, int ldx, int rows, const float* panel, int depth, int width, float* y, int ldy);
    void (*axpy)(float a, const float* x, float* y, int n);
    void (*expShifted)(float* x, int n, float shift);
    void (*geluTanh)(float* x, size_t n);
    // Only on the AVX-512 VNNI/BF16 level (null elsewhere).
    void (*toBf16)(const float* x, int n, uint16_t* out);
    void (*gemmPanelBf16)(const uint32_t* x, int ldx, int rows, const uint32_t* panel, int pairs, int width, float* y,
                          int ldy);
    void (*quantizedPanelBf16)(const QuantView& w, int rowBegin, int rows, int colBegin, int depth, uint32_t* panel,
                               int width);
    void (*gemmPanelInt8)(const Int8RowsView& x, int rowBegin, int rows, const uint32_t* words, const float* scales,
                          const float* biases, int width, float* y, int ldy);
    // Float panels of width kFloatPanel for the products of the embedding model, built from 4-bit
    // rows (groups of 64, bf16 scales and biases) or bf16 pairs, and the few-token product of
    // 4-bit rows without a panel (see GemmaPanels.h). Null on levels without a fast form.
    void (*fourBitPanelF32)(const QuantView& w, int rowBegin, int rows, int colBegin, int depth, float* panel);
    void (*bf16PanelF32)(const uint32_t* pairs, int pairsPerRow, int rowBegin, int rows, int colBegin, int depth,
                         float* panel);
    void (*fourBitFewTokenRows)(const QuantView& w, const float* prepared, int tokens, float* y, int ldy, int r0,
                                int r1);
    // One token of the gated delta rule on one head (GatedDeltaNet.h): the state's valueDim rows
    // of keyDim floats are read once for S·k and S·q and written once.
    void (*deltaRuleStep)(float* state, const float* q, const float* k, const float* v, float g, float beta, float* y,
                          int keyDim, int valueDim);
    // bf16 pairs for the vdpbf16ps products (FourBitPairs.h, FewTokenKernel.h): only on the
    // AVX-512 VNNI/BF16 level, and callable only where the CPU has BF16. Matrices: 4 bits,
    // groups of 64, bf16 scales. Groups [g0, g1) of a row: 32 pairs a group.
    void (*fourBitRowPairs)(const QuantView& w, int row, int g0, int g1, uint32_t* out);
    // panel[p][j] = rows[j · ld + p] for 32 rows and `pairs` (a multiple of 16) pairs.
    void (*bf16RowsPanel)(const uint32_t* rows, size_t ld, int pairs, uint32_t* panel);
    // The 32-wide panel of quantizedPanelBf16 (colBegin and depth multiples of 64).
    void (*fourBitPanelBf16)(const QuantView& w, int rowBegin, int rows, int colBegin, int depth, uint32_t* panel);
    // y[t][r] for r in [r0, r1) and t < tokens; x: [tokens][cols / 2] bf16 pairs; scratch:
    // kFewTokenRowBlock · cols / 2 pairs of the caller's.
    void (*fewTokenBf16)(const QuantView& w, const uint32_t* x, int tokens, uint32_t* scratch, float* y, int ldy,
                         int r0, int r1);
};

// Each level's table; a level's functions may hand cases they do not speed up to the scalar
// ones. The x86 tables exist only in x86 builds.
const KernelTable& scalarTable();
const KernelTable& avx2Table();
const KernelTable& avx512Table();
const KernelTable& avx512VnniTable();

// Portable helpers the level files share (defined in Scalar.cpp, built for the baseline).
void deltaRuleStepScalar(float* state, const float* q, const float* k, const float* v, float g, float beta, float* y,
                         int keyDim, int valueDim);
float scaleEntry(const void* table, ScaleKind kind, size_t i);
void dequantizeRowScalar(const QuantView& w, int row, int colBegin, int count, float* out);
void floatRowScalar(const FloatView& w, int row, int colBegin, int count, float* out);
// Scales and biases of groups [g0, g0 + n) of one row, as f32.
void rowScalesScalar(const QuantView& w, int row, int g0, int n, float* scales, float* biases);

constexpr int kFewTokenRowBlock = 4;  // weight rows fewTokenBf16 unpacks together
constexpr int kInt8Width = 32;   // columns of an int8 prefill panel
constexpr int kFloatPanel = 32;  // columns of a float panel built by fourBitPanelF32 / bf16PanelF32

}  // namespace qx::runtime::kernels
