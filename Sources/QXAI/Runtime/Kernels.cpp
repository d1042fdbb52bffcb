// The public kernels: each one converts its arguments to plain views once per call and goes
// through the table of the active instruction-set level (Kernels/KernelTable.h).
#include "QXAI/Runtime/Kernels.h"

#include "QXAI/Runtime/Kernels/Dispatch.h"
#include "QXAI/Runtime/Kernels/KernelTable.h"
#include "QXCore/CpuFeatures.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace qx::runtime {

namespace {
// Any type other than f32 and f16 is read as bf16, so a new scale type needs its own case here.
kernels::ScaleKind kindOf(DType type) {
    switch (type) {
        case DType::f32: return kernels::ScaleKind::f32;
        case DType::f16: return kernels::ScaleKind::f16;
        default: return kernels::ScaleKind::bf16;
    }
}
}  // namespace

float QuantizedMatrix::scale(int row, int group) const {
    return kernels::scaleEntry(scales, kindOf(scaleType), size_t(row) * size_t(groupsPerRow()) + size_t(group));
}

float QuantizedMatrix::bias(int row, int group) const {
    return kernels::scaleEntry(biases, kindOf(scaleType), size_t(row) * size_t(groupsPerRow()) + size_t(group));
}

namespace kernels {

namespace {

// VNNI counts only on top of AVX-512; without AVX-512 the choice falls to AVX2 or scalar.
Isa detectIsa() {
    const cpu::Features& cpu = cpu::features();
    if (cpu.avx512) return cpu.avx512vnni ? Isa::avx512vnni : Isa::avx512;
    if (cpu.avx2) return Isa::avx2;
    return Isa::scalar;
}

// Off x86 every level maps to the scalar table, and the cast to void below silences the unused
// parameter.
const KernelTable& tableOf(Isa isa) {
#if QX_X86
    switch (isa) {
        case Isa::avx512vnni: return avx512VnniTable();
        case Isa::avx512: return avx512Table();
        case Isa::avx2: return avx2Table();
        default: break;
    }
#endif
    (void)isa;
    return scalarTable();
}

// A function-local static is set up on first use, thread-safely, so kernels also work when called
// while other globals are still being initialised.
std::atomic<Isa>& currentIsa() {
    static std::atomic<Isa> isa{detectIsa()};
    return isa;
}

// The active level's table, set once from the CPU and again only by forceIsa.
std::atomic<const KernelTable*>& currentTable() {
    static std::atomic<const KernelTable*> table{&tableOf(currentIsa().load())};
    return table;
}

// Relaxed order is enough here: the call needs a whole pointer, not any ordering with other
// memory.
inline const KernelTable& table() {
    return *currentTable().load(std::memory_order_relaxed);
}

FloatView viewOf(const FloatMatrix& w) {
    return FloatView{w.data, kindOf(w.type), w.rows, w.cols};
}

// An empty vector becomes a null pointer, which stands for a layout prepareInput did not fill. The
// view borrows the vectors and ends with them.
InputView viewOf(const PreparedInput& in) {
    return InputView{in.x, in.ordered.empty() ? nullptr : in.ordered.data(), in.groupSums.data(),
                     in.ordered8.empty() ? nullptr : in.ordered8.data(),
                     in.groupScales.empty() ? nullptr : in.groupScales.data()};
}

Int8RowsView viewOf(const Int8Rows& x) {
    return Int8RowsView{x.values.data(), x.scales.data(), x.sums.data(), x.rows, x.cols};
}

// The shape for which prepareInput reorders the input; other matrices get group sums and the plain
// x only.
bool fastFourBit(const QuantizedMatrix& w) {
    return w.bits == 4 && w.groupSize == 64 && w.cols % 64 == 0;
}

}  // namespace

const KernelTable& activeTable() {
    return table();
}

QuantView viewOf(const QuantizedMatrix& w) {
    return QuantView{w.packed, w.scales, w.biases, kindOf(w.scaleType), w.rows, w.cols,
                     w.bits,   w.groupSize, w.wordsPerRow(), w.groupsPerRow()};
}

// What the CPU can do, unlike activeIsa, which follows forceIsa.
Isa bestIsa() {
    static const Isa best = detectIsa();
    return best;
}

Isa activeIsa() {
    return currentIsa().load(std::memory_order_relaxed);
}

// A request above the CPU's level is lowered to it, e.g. AVX-512 on an AVX2 machine gives AVX2.
// Panel width and input layout depend on the table, so inputs and panels made before a switch must
// be built again after it.
void forceIsa(Isa isa) {
    const Isa chosen = std::min(isa, bestIsa());
    currentIsa().store(chosen);
    currentTable().store(&tableOf(chosen));
}

const char* isaName(Isa isa) {
    switch (isa) {
        case Isa::avx512vnni: return "AVX-512 VNNI";
        case Isa::avx512: return "AVX-512";
        case Isa::avx2: return "AVX2";
        default: return "scalar";
    }
}

// Gets x ready for quantizedGemv in the layout the active table asks for. Only the pointer to x is
// stored, so x must stay alive and unchanged while `out` is in use.
void prepareInput(const QuantizedMatrix& w, const float* x, PreparedInput& out) {
    out.x = x;
    const int groups = w.groupsPerRow();
    // Rounds the group count up to a multiple of 16, e.g. 40 to 48, with zeros in the extra
    // entries.
    const size_t padded = (size_t(groups) + 15) / 16 * 16;
    out.groupSums.assign(padded, 0.0f);
    for (int g = 0; g < groups; ++g) {
        // A weight is q · scale + bias, so a group's dot product is scale · Σ(q · x) + bias · Σx.
        // The second sum does not depend on the row and is computed just once here.
        float s = 0.0f;
        for (int c = g * w.groupSize; c < (g + 1) * w.groupSize; ++c) s += x[c];
        out.groupSums[size_t(g)] = s;
    }
    // `out` may be reused for another matrix or level: layouts left from the last call must be
    // emptied, or viewOf would pass them on.
    out.ordered.clear();
    out.ordered8.clear();
    out.groupScales.clear();
    if (!fastFourBit(w)) return;
    InputLayout layout = table().layout;
    // The int8 layout is used with bf16 scales only; other scale types take the float order for
    // paired groups.
    if (layout == InputLayout::int8Pairs && w.scaleType != DType::bf16) layout = InputLayout::pairNibble;
    if (layout == InputLayout::natural) return;
    if (layout == InputLayout::int8Pairs) {
        // Round each group to int8 against its largest magnitude.
        out.groupScales.assign(padded, 0.0f);
        // For 192 columns this is 256 bytes; the half without a group stays zero and adds nothing.
        out.ordered8.assign((size_t(w.cols) + 127) / 128 * 128, 0);  // whole blocks, even for a lone last group
        for (int g = 0; g < groups; ++g) {
            const float* xg = x + 64 * g;
            float amax = 0.0f;
            for (int i = 0; i < 64; ++i) amax = std::max(amax, std::fabs(xg[i]));
            const float scale = amax / 127.0f;
            // A group of zeros has scale 0; an inverse of 0 avoids the division and rounds all its
            // values to 0. Otherwise, with a largest magnitude of 2.54, the scale is 0.02 and 1.0
            // becomes 50.
            const float inv = scale > 0.0f ? 1.0f / scale : 0.0f;
            out.groupScales[size_t(g)] = scale;
            const int block = g / 2, half = g % 2;
            int8_t* o = out.ordered8.data() + 128 * block;
            for (int i = 0; i < 64; ++i) {
                const int column = 64 * half + i;  // within the block
                const int8_t q = int8_t(std::lrint(xg[i] * inv));
                // Even columns of the 128-column block come first, then odd ones. Value 5 of group
                // 1 is column 69, which goes to byte 64 + 34 = 98.
                o[(column % 2) * 64 + column / 2] = q;
            }
        }
        return;
    }
    // Lane k of the i-th shift of a group's 8 words holds column 8k+i.
    out.ordered.resize(size_t(w.cols));
    float* o = out.ordered.data();
    const bool paired = layout == InputLayout::pairNibble;
    for (int g = 0; g < groups; ++g) {
        const float* xg = x + 64 * g;
        // Two neighbouring groups are interleaved so that each run of 16 floats holds 8 lanes of
        // either. With an odd group count the last group has no partner and takes the single-group
        // order below. Column 19 of group 1 (k = 2, i = 3) goes to 48 + 8 + 2 = 58 when paired.
        if (paired && (g / 2) * 2 + 1 < groups) {
            const int p = g / 2, h = g % 2;
            for (int i = 0; i < 8; ++i)
                for (int k = 0; k < 8; ++k) o[128 * p + 16 * i + 8 * h + k] = xg[8 * k + i];
        } else {
            for (int i = 0; i < 8; ++i)
                for (int k = 0; k < 8; ++k) o[64 * g + 8 * i + k] = xg[8 * k + i];
        }
    }
}

void quantizedGemv(const QuantizedMatrix& w, const PreparedInput& in, float* y, int r0, int r1) {
    table().quantizedGemv(viewOf(w), viewOf(in), y, r0, r1);
}

void floatGemv(const FloatMatrix& w, const float* x, float* y, int r0, int r1) {
    table().floatGemv(viewOf(w), x, y, r0, r1);
}

void dequantizeRow(const QuantizedMatrix& w, int row, int colBegin, int count, float* out) {
    table().dequantizeRow(viewOf(w), row, colBegin, count, out);
}

// Uses the scalar routine at every level instead of going through the table.
void floatRow(const FloatMatrix& w, int row, int colBegin, int count, float* out) {
    floatRowScalar(viewOf(w), row, colBegin, count, out);
}

// Belongs to the active table, so ask again after forceIsa.
int panelWidth() {
    return table().panelWidth;
}

void gemmPanel(const float* x, int ldx, int rows, const float* panel, int depth, int width, float* y, int ldy) {
    table().gemmPanel(x, ldx, rows, panel, depth, width, y, ldy);
}

// Needs both the CPU feature and a kernel in the active table, so forcing a level whose table has
// none also turns this path off.
bool bf16Prefill() {
    return cpu::features().avx512bf16 && table().gemmPanelBf16 != nullptr;
}

void toBf16(const float* x, int n, uint16_t* out) {
    if (bf16Prefill()) return table().toBf16(x, n, out);
    for (int i = 0; i < n; ++i) out[i] = floatToBf16(x[i]);
}

// Adds to y and does not clear it, so a caller can run the slices of a deep matrix one after
// another over a zeroed y. Each word of x and of the panel carries two neighbouring columns, low
// half first.
void gemmPanelBf16(const uint32_t* x, int ldx, int rows, const uint32_t* panel, int pairs, int width, float* y,
                   int ldy) {
    if (bf16Prefill()) return table().gemmPanelBf16(x, ldx, rows, panel, pairs, width, y, ldy);
    // Portable fallback (never chosen by Linear, kept so the call is always valid).
    for (int m = 0; m < rows; ++m)
        for (int j = 0; j < width; ++j) {
            float acc = 0.0f;
            for (int k = 0; k < pairs; ++k) {
                // The panel is spaced by panelWidth() even when `width` is smaller, as in a narrow
                // last tile.
                const uint32_t a = x[size_t(m) * size_t(ldx) + size_t(k)],
                               b = panel[size_t(k) * size_t(panelWidth()) + size_t(j)];
                acc += bf16ToFloat(uint16_t(a)) * bf16ToFloat(uint16_t(b)) +
                       bf16ToFloat(uint16_t(a >> 16)) * bf16ToFloat(uint16_t(b >> 16));
            }
            y[size_t(m) * size_t(ldy) + size_t(j)] += acc;
        }
}

// A level's table may have no float panel builders. The wrappers below call their entries without
// a null test, so callers must ask here first.
bool hasFloatPanels() {
    return table().fourBitPanelF32 != nullptr;
}

void fourBitPanelF32(const QuantizedMatrix& w, int rowBegin, int rows, int colBegin, int depth, float* panel) {
    table().fourBitPanelF32(viewOf(w), rowBegin, rows, colBegin, depth, panel);
}

void bf16PanelF32(const uint32_t* pairs, int pairsPerRow, int rowBegin, int rows, int colBegin, int depth,
                  float* panel) {
    table().bf16PanelF32(pairs, pairsPerRow, rowBegin, rows, colBegin, depth, panel);
}

void fourBitFewTokenRows(const QuantizedMatrix& w, const float* prepared, int tokens, float* y, int ldy, int r0,
                         int r1) {
    table().fourBitFewTokenRows(viewOf(w), prepared, tokens, y, ldy, r0, r1);
}

// Returns false without touching the panel when the matrix, the slice or the active level does not
// fit, and the caller must then build it another way. The slice has to start and end on group
// borders, because each group of 64 has its own scale and bias.
bool quantizedPanelBf16(const QuantizedMatrix& w, int rowBegin, int rows, int colBegin, int depth, uint32_t* panel,
                        int width) {
    if (bf16Prefill() && w.bits == 4 && w.groupSize == 64 && w.scaleType == DType::bf16 && colBegin % 64 == 0 &&
        depth % 64 == 0 && rows <= width) {
        table().quantizedPanelBf16(viewOf(w), rowBegin, rows, colBegin, depth, panel, width);
        return true;
    }
    return false;
}

// Four int8 values share one word, and each 64 columns have one scale and one sum: 2560 columns
// take 640 words and 40 groups per row. colCount must be a multiple of 64, as the divisions would
// drop a rest.
void Int8Rows::resize(int rowCount, int colCount) {
    rows = rowCount;
    cols = colCount;
    values.resize(size_t(rowCount) * size_t(colCount / 4));
    scales.resize(size_t(rowCount) * size_t(colCount / 64));
    sums.resize(scales.size());
}

// Quantizes rows [rowBegin, rowEnd) after resize has made room. A row writes only its own entries,
// so separate ranges can be prepared by different threads.
void Int8Rows::prepare(const float* x, int rowBegin, int rowEnd) {
    const int colCount = cols;
    const int groups = colCount / 64;
    for (int r = rowBegin; r < rowEnd; ++r) {
        const float* xr = x + size_t(r) * size_t(colCount);
        int32_t* out = values.data() + size_t(r) * size_t(colCount / 4);
        for (int g = 0; g < groups; ++g) {
            const float* xg = xr + 64 * g;
            float amax = 0.0f, sum = 0.0f;
            for (int i = 0; i < 64; ++i) {
                // The sum is taken from the exact floats, not the rounded ones, so the bias part
                // of the product carries no int8 rounding error.
                amax = std::max(amax, std::fabs(xg[i]));
                sum += xg[i];
            }
            const float scale = amax / 127.0f;
            const float inv = scale > 0.0f ? 1.0f / scale : 0.0f;
            scales[size_t(r) * size_t(groups) + size_t(g)] = scale;
            sums[size_t(r) * size_t(groups) + size_t(g)] = sum;
            for (int w = 0; w < 8; ++w) {
                // Mirrors the 4-bit words, whose bytes hold an even column in the low nibble and
                // an odd one in the high nibble. With evens and odds in separate words, a masked
                // weight word lines up byte by byte with its inputs.
                uint32_t even = 0, odd = 0;
                // Round half away from zero: |x · inv| ≤ 127, and no library call per value.
                auto round8 = [inv](float v) {
                    const float s = v * inv;
                    return uint32_t(uint8_t(int8_t(int(s + (s >= 0.0f ? 0.5f : -0.5f)))));
                };
                for (int i = 0; i < 4; ++i) {
                    // For w = 1 and i = 2, column 12 goes to bits 16–23 of the even word and
                    // column 13 to the same bits of the odd one.
                    even |= round8(xg[8 * w + 2 * i]) << (8 * i);
                    odd |= round8(xg[8 * w + 2 * i + 1]) << (8 * i);
                }
                out[16 * g + 2 * w] = int32_t(even);
                out[16 * g + 2 * w + 1] = int32_t(odd);
            }
        }
    }
}

// Regroups whole matrix rows so that word k of all rows in the tile lies side by side. The weights
// stay packed at 4 bits; scales and biases are widened to float in the same order, one line per
// group.
void quantizedPanelInt8(const QuantizedMatrix& w, int rowBegin, int rows, uint32_t* words, float* scales,
                        float* biases) {
    const int wordsPerRow = w.wordsPerRow(), groups = w.groupsPerRow();
    for (int j = 0; j < kInt8PanelWidth; ++j) {
        if (j < rows) {
            const uint32_t* row = w.packed + size_t(rowBegin + j) * size_t(wordsPerRow);
            for (int k = 0; k < wordsPerRow; ++k) words[size_t(k) * kInt8PanelWidth + size_t(j)] = row[k];
            if (w.scaleType == DType::bf16) {  // the converters' type: read it straight
                const uint16_t* sc = static_cast<const uint16_t*>(w.scales) + size_t(rowBegin + j) * size_t(groups);
                const uint16_t* bi = static_cast<const uint16_t*>(w.biases) + size_t(rowBegin + j) * size_t(groups);
                for (int g = 0; g < groups; ++g) {
                    scales[size_t(g) * kInt8PanelWidth + size_t(j)] = bf16ToFloat(sc[g]);
                    biases[size_t(g) * kInt8PanelWidth + size_t(j)] = bf16ToFloat(bi[g]);
                }
            } else {
                for (int g = 0; g < groups; ++g) {
                    scales[size_t(g) * kInt8PanelWidth + size_t(j)] = w.scale(rowBegin + j, g);
                    biases[size_t(g) * kInt8PanelWidth + size_t(j)] = w.bias(rowBegin + j, g);
                }
            }
        } else {
            // Unused places in the tile are zeroed, so they yield 0 and leave nothing from an
            // earlier tile.
            for (int k = 0; k < wordsPerRow; ++k) words[size_t(k) * kInt8PanelWidth + size_t(j)] = 0u;
            for (int g = 0; g < groups; ++g)
                scales[size_t(g) * kInt8PanelWidth + size_t(j)] = biases[size_t(g) * kInt8PanelWidth + size_t(j)] =
                    0.0f;
        }
    }
}

// Multiplies `rows` prepared token rows, starting at rowBegin, by one tile from
// quantizedPanelInt8. The tile covers the full matrix width, so one call gives the finished
// result.
void gemmPanelInt8(const Int8Rows& x, int rowBegin, int rows, const uint32_t* words, const float* scales,
                   const float* biases, int width, float* y, int ldy) {
    if (table().gemmPanelInt8) return table().gemmPanelInt8(viewOf(x), rowBegin, rows, words, scales, biases, width, y, ldy);
    // Portable fallback (never chosen for prefill, kept so the call is always valid).
    const int groups = x.cols / 64;
    for (int m = 0; m < rows; ++m) {
        const size_t r = size_t(rowBegin + m);
        for (int j = 0; j < width; ++j) {
            float total = 0.0f;
            for (int g = 0; g < groups; ++g) {
                // Integers cannot overflow here: 64 products of at most 15 · 127 sum to 121920 at
                // most.
                int32_t acc = 0;
                for (int wd = 0; wd < 8; ++wd) {
                    const uint32_t word = words[size_t(8 * g + wd) * kInt8PanelWidth + size_t(j)];
                    const uint32_t even = uint32_t(x.values[r * size_t(x.cols / 4) + size_t(16 * g + 2 * wd)]);
                    const uint32_t odd = uint32_t(x.values[r * size_t(x.cols / 4) + size_t(16 * g + 2 * wd + 1)]);
                    for (int i = 0; i < 4; ++i) {
                        acc += int32_t((word >> (8 * i)) & 0xfu) * int32_t(int8_t(even >> (8 * i)));
                        acc += int32_t((word >> (8 * i + 4)) & 0xfu) * int32_t(int8_t(odd >> (8 * i)));
                    }
                }
                // The integer sum is scaled by the weight scale and the input scale, then the bias
                // times the exact input sum is added.
                total += float(acc) * scales[size_t(g) * kInt8PanelWidth + size_t(j)] *
                             x.scales[r * size_t(groups) + size_t(g)] +
                         x.sums[r * size_t(groups) + size_t(g)] * biases[size_t(g) * kInt8PanelWidth + size_t(j)];
            }
            // Stores the total, unlike gemmPanelBf16, which adds to y; no clearing is needed
            // beforehand.
            y[size_t(m) * size_t(ldy) + size_t(j)] = total;
        }
    }
}

// Decides whether prefill takes the int8 path. The tests run in order: a kernel must exist, then
// the environment variable decides if set, then the instruction level, and last a timing of both
// paths.
bool int8Prefill() {
#if QX_X86
    if (!table().gemmPanelInt8) return false;
    // Any value other than int8 turns the path off. The missing-kernel test above comes first, so
    // the variable cannot select a path the table lacks.
    if (const char* forced = std::getenv("QUILLMERE_PREFILL_KERNEL")) return std::string_view(forced) == "int8";
    // Without VNNI (AVX-512 or AVX2) the other path multiplies exact f32 panels: int8 rows
    // (vpmaddubsw) are faster but move a small model's logits by about 1e-2, so there they are
    // taken only on request.
    if (activeIsa() != Isa::avx512vnni) return false;
    // With VNNI and BF16 both are fast: measured once, a tile of a 4-bit matrix against 96
    // token rows on both paths, single thread, best of three.
    static const bool faster = [] {
        if (!bf16Prefill()) return true;
        constexpr int rows = 64, cols = 2560, tokens = 96;
        // Eight weights per word: 64 · 2560 / 8 = 20480 words.
        std::vector<uint32_t> packed(size_t(rows) * cols / 8);
        // A fixed seed gives the same weights on every run, so only the timing varies.
        uint32_t seed = 12345;
        for (auto& v : packed) v = seed = seed * 1664525u + 1013904223u;
        std::vector<uint16_t> scales(size_t(rows) * cols / 64, floatToBf16(0.01f)),
            biases(scales.size(), floatToBf16(-0.08f));
        const QuantizedMatrix w{packed.data(), scales.data(), biases.data(), DType::bf16, rows, cols, 4, 64};
        std::vector<float> x(size_t(tokens) * cols), y(size_t(tokens) * rows);
        // Spreads the inputs over -1.00 to 0.99.
        for (size_t i = 0; i < x.size(); ++i) x[i] = float(int(i * 7919 % 200) - 100) / 100.0f;
        auto seconds = [](auto&& f) {
            double best = 1e9;
            for (int pass = 0; pass < 3; ++pass) {
                const auto t0 = std::chrono::steady_clock::now();
                f();
                // The fastest pass counts, since other load on the machine can only slow a pass
                // down.
                best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            }
            return best;
        };
        // Only the per-tile work is timed: the token rows are prepared once per call and shared.
        Int8Rows in;
        in.resize(tokens, cols);
        in.prepare(x.data(), 0, tokens);
        std::vector<uint32_t> words(size_t(cols / 8) * kInt8PanelWidth);
        std::vector<float> s(size_t(cols / 64) * kInt8PanelWidth), b(s.size());
        const double int8 = seconds([&] {
            for (int o0 = 0; o0 < rows; o0 += kInt8PanelWidth) {
                quantizedPanelInt8(w, o0, kInt8PanelWidth, words.data(), s.data(), b.data());
                // y is laid out as [tokens][rows], so a tile starts at column o0 and the stride is
                // `rows`.
                avx512VnniTable().gemmPanelInt8(viewOf(in), 0, tokens, words.data(), s.data(), b.data(), kInt8PanelWidth, y.data() + o0,
                                  rows);
            }
        });
        // A slice of 256 columns makes 128 pairs, for 32 rows of the tile.
        std::vector<uint32_t> xb(size_t(tokens) * cols / 2), panel(size_t(128) * 32);
        for (int t = 0; t < tokens; ++t)
            toBf16(x.data() + size_t(t) * cols, cols, reinterpret_cast<uint16_t*>(xb.data() + size_t(t) * cols / 2));
        const double bf16 = seconds([&] {
            // Needed in every pass because gemmPanelBf16 accumulates over the slices.
            std::fill(y.begin(), y.end(), 0.0f);
            for (int o0 = 0; o0 < rows; o0 += 32)
                for (int k0 = 0; k0 < cols; k0 += 256) {
                    // The result can be ignored: slices of 256 columns start and end on group
                    // borders, the tile is as wide as its rows, and bf16Prefill was tested above.
                    quantizedPanelBf16(w, o0, 32, k0, 256, panel.data(), 32);
                    gemmPanelBf16(xb.data() + k0 / 2, cols / 2, tokens, panel.data(), 128, 32, y.data() + o0, rows);
                }
        });
        // A tie goes to bf16.
        return int8 < bf16;
    }();
    return faster;
#else
    return false;
#endif
}

void expShifted(float* x, int n, float shift) {
    table().expShifted(x, n, shift);
}

void geluTanhInPlace(float* x, size_t n) {
    table().geluTanh(x, n);
}

void axpy(float a, const float* x, float* y, int n) {
    table().axpy(a, x, y, n);
}

}  // namespace kernels
}  // namespace qx::runtime
