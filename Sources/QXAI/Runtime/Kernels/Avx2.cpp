// Kernels for AVX2 with FMA and F16C. Built with those flags; see KernelTable.h for why this
// file includes nothing else.
#include "QXAI/Runtime/Kernels/KernelTable.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace qx::runtime::kernels {
namespace {

// Computes matrix-vector and matrix-panel products eight floats at a time, and hands them out as
// function pointers in the table built at the end. Each entry looks at the shape, bit width and
// scale type of its matrix, then runs a template specialised for that type or falls back to the
// portable scalar kernel. Quantised rows follow one path: scales and biases are converted to f32
// in chunks, packed weights are summed group by group against an input prepared beforehand, and
// bias terms come from the input's group sums. The kernels share no mutable state, so callers may
// run disjoint row ranges at once.
inline int smaller(int a, int b) {
    return a < b ? a : b;
}

// Folds the register in halves: the upper four lanes onto the lower four, then two onto two, then
// one onto one.
inline float hsum(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
}

// Eight f32, f16 or bf16 values from element i of a table.
template <ScaleKind K>
inline __m256 load8(const void* data, size_t i) {
    // The index i counts elements, not bytes, and eight elements are read from there, so callers
    // must keep i + 8 within the table.
    if constexpr (K == ScaleKind::f32) {
        return _mm256_loadu_ps(static_cast<const float*>(data) + i);
    } else {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const uint16_t*>(data) + i));
        // A bf16 value is the upper half of an f32, so widening to 32 bits and shifting left by 16
        // converts it exactly: 0x3f80 becomes 0x3f800000, which is 1.0.
        if constexpr (K == ScaleKind::f16) return _mm256_cvtph_ps(h);
        else return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(h), 16));
    }
}

constexpr int kChunk = 128;  // groups whose scales a row converts at a time (a multiple of 16)
// One group of 4-bit weights takes 32 bytes, so this distance is 512 groups ahead. Near the end of
// the matrix the address runs past the data, which a prefetch tolerates without faulting.
constexpr int kPrefetchBytes = 16384;

// Scales and biases of groups [g0, g0 + n) of a row as f32, zero from n up to the next
// multiple of 8, converted eight at a time.
template <ScaleKind K>
inline void rowScales(const QuantView& w, int row, int g0, int n, float* s, float* b) {
    // Scales and biases are stored row after row, so the row's first group is at row *
    // groupsPerRow. Both output buffers need room for n rounded up to a multiple of 8.
    const size_t base = size_t(row) * size_t(w.groupsPerRow) + size_t(g0);
    int g = 0;
    for (; g + 8 <= n; g += 8) {
        _mm256_storeu_ps(s + g, load8<K>(w.scales, base + size_t(g)));
        _mm256_storeu_ps(b + g, load8<K>(w.biases, base + size_t(g)));
    }
    // The last groups are converted singly, because a load of eight could run past the end of the
    // table on the last row. With n = 13, one vector covers groups 0-7 and this loop covers 8-12.
    for (; g < n; ++g) {
        s[g] = scaleEntry(w.scales, K, base + size_t(g));
        b[g] = scaleEntry(w.biases, K, base + size_t(g));
    }
    // Callers read these buffers eight at a time up to n, so leftover lanes must be zero to add
    // nothing; otherwise values from an earlier chunk would enter the sums.
    for (; g % 8; ++g) s[g] = b[g] = 0.0f;
}

// One 64-value group of 4-bit weights against x ordered byNibble. Each nibble q is moved to
// the top of an f32 mantissa under the exponent of 1, which makes the float 1 + q/16 exactly
// with integer operations that any of three ports runs (a conversion would need one of the two
// FMA ports): the sums are Σ(1 + q/16)·x, and the caller takes away Σx and multiplies by 16.
template <int I>
inline __m256 nibbleAsFloat(__m256i packed) {
    constexpr int kShift = 19 - 4 * I;  // nibble I to bits 19-22
    // Both shifts are compiled for every I, so the inner conditions turn the count of the unused
    // one into 0 rather than a negative number.
    const __m256i moved = kShift >= 0 ? _mm256_slli_epi32(packed, kShift > 0 ? kShift : 0)
                                      : _mm256_srli_epi32(packed, kShift < 0 ? -kShift : 0);
    // The mask drops the neighbouring nibbles before the exponent is set. For q = 5 the result is
    // 1 + 5/16 = 1.3125.
    return _mm256_castsi256_ps(_mm256_or_si256(_mm256_and_si256(moved, _mm256_set1_epi32(0x00780000)),
                                               _mm256_set1_epi32(0x3f800000)));
}

inline __m256 group4(const uint32_t* words, const float* ordered) {
    const __m256i packed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
    // Even and odd nibbles go to separate accumulators, so the two chains of multiply-adds can
    // overlap instead of each waiting for the one before.
    __m256 a0 = _mm256_mul_ps(nibbleAsFloat<0>(packed), _mm256_loadu_ps(ordered));
    __m256 a1 = _mm256_mul_ps(nibbleAsFloat<1>(packed), _mm256_loadu_ps(ordered + 8));
    a0 = _mm256_fmadd_ps(nibbleAsFloat<2>(packed), _mm256_loadu_ps(ordered + 16), a0);
    a1 = _mm256_fmadd_ps(nibbleAsFloat<3>(packed), _mm256_loadu_ps(ordered + 24), a1);
    a0 = _mm256_fmadd_ps(nibbleAsFloat<4>(packed), _mm256_loadu_ps(ordered + 32), a0);
    a1 = _mm256_fmadd_ps(nibbleAsFloat<5>(packed), _mm256_loadu_ps(ordered + 40), a1);
    a0 = _mm256_fmadd_ps(nibbleAsFloat<6>(packed), _mm256_loadu_ps(ordered + 48), a0);
    a1 = _mm256_fmadd_ps(nibbleAsFloat<7>(packed), _mm256_loadu_ps(ordered + 56), a1);
    return _mm256_add_ps(a0, a1);
}

// R rows at once share each load of the input. Per group one broadcast of an already
// converted scale; the bias term is a vector dot of the row's biases with the group sums.
template <ScaleKind K, int R>
void gemv4Rows(const QuantView& w, const InputView& in, float* y, int r) {
    // Fixed buffers of one chunk per row keep the kernel free of allocation however wide the
    // matrix is. A row of 200 groups is done as 128 and then 72.
    float scales[R][kChunk], biases[R][kChunk];
    const uint32_t* rows[R];
    __m256 acc[R], biasAcc[R], offset[R];
    for (int j = 0; j < R; ++j) {
        rows[j] = w.packed + size_t(r + j) * size_t(w.wordsPerRow);
        acc[j] = biasAcc[j] = offset[j] = _mm256_setzero_ps();
    }
    for (int g0 = 0; g0 < w.groupsPerRow; g0 += kChunk) {
        const int n = smaller(kChunk, w.groupsPerRow - g0);
        for (int j = 0; j < R; ++j) {
            rowScales<K>(w, r + j, g0, n, scales[j], biases[j]);
            // The last step may read group sums beyond the row's last group, so that array has to
            // be zero-padded. As the chunk is a multiple of 16, g0 + g stays aligned with the
            // padding.
            for (int g = 0; g < n; g += 8) {
                const __m256 sums = _mm256_loadu_ps(in.groupSums + g0 + g);
                biasAcc[j] = _mm256_fmadd_ps(_mm256_loadu_ps(biases[j] + g), sums, biasAcc[j]);
                // This collects Σ scale · Σx, the surplus that the leading 1 in every nibble float
                // adds to acc. It is removed once per row at the end rather than once per group.
                offset[j] = _mm256_fmadd_ps(_mm256_loadu_ps(scales[j] + g), sums, offset[j]);
            }
        }
        for (int g = 0; g < n; ++g) {
            const float* xo = in.ordered + 64 * (g0 + g);
#pragma GCC unroll 4
            for (int j = 0; j < R; ++j) {
                // Each row is a stream read once: asking for it well ahead keeps enough lines in
                // flight for one core to approach its share of the bandwidth.
                _mm_prefetch(reinterpret_cast<const char*>(rows[j] + 8 * (g0 + g)) + kPrefetchBytes, _MM_HINT_T0);
                // A group is 8 packed words and 64 ordered inputs. The scale multiplies the whole
                // group's partial sums, so it costs one broadcast per group and row.
                acc[j] = _mm256_fmadd_ps(group4(rows[j] + 8 * (g0 + g), xo), _mm256_broadcast_ss(scales[j] + g), acc[j]);
            }
        }
    }
    // Subtracting the offset leaves Σ scale · (q/16) · x, and 16 restores q. For scale 0.5, q = 4
    // and x = 2: acc is 0.5 · 1.25 · 2 = 1.25, offset is 1, and 16 · 0.25 = 4 = 0.5 · 4 · 2.
    for (int j = 0; j < R; ++j) y[r + j] = 16.0f * (hsum(acc[j]) - hsum(offset[j])) + hsum(biasAcc[j]);
}

// Rows go in pairs, so at most one is left over and a single call finishes the range. Results are
// written at y[r] with r counted from the start of the matrix, not from r0.
template <ScaleKind K>
void gemv4(const QuantView& w, const InputView& in, float* y, int r0, int r1) {
    int r = r0;
    for (; r + 2 <= r1; r += 2) gemv4Rows<K, 2>(w, in, y, r);
    if (r < r1) gemv4Rows<K, 1>(w, in, y, r);
}

// With 8 bits each byte is one column, already in order, so this kernel reads the original vector
// in.x and not the reordered one. The bytes are converted to floats directly, so there is no
// offset to subtract as in gemv4Rows.
template <ScaleKind K>
void gemv8(const QuantView& w, const InputView& in, float* y, int r0, int r1) {
    float scales[kChunk], biases[kChunk];
    for (int r = r0; r < r1; ++r) {
        const uint8_t* row = reinterpret_cast<const uint8_t*>(w.packed + size_t(r) * size_t(w.wordsPerRow));
        __m256 acc = _mm256_setzero_ps(), biasAcc = _mm256_setzero_ps();
        for (int g0 = 0; g0 < w.groupsPerRow; g0 += kChunk) {
            const int n = smaller(kChunk, w.groupsPerRow - g0);
            rowScales<K>(w, r, g0, n, scales, biases);
            for (int g = 0; g < n; g += 8)
                biasAcc = _mm256_fmadd_ps(_mm256_loadu_ps(biases + g), _mm256_loadu_ps(in.groupSums + g0 + g), biasAcc);
            for (int j = 0; j < n; ++j) {
                const int g = g0 + j;
                __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
                for (int c = 0; c < 64; c += 16) {
                    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 64 * g + c));
                    const __m256 q0 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b));
                    // The widening instruction reads only the low eight bytes, so the upper eight
                    // are shifted down first.
                    const __m256 q1 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(b, 8)));
                    s0 = _mm256_fmadd_ps(q0, _mm256_loadu_ps(in.x + 64 * g + c), s0);
                    s1 = _mm256_fmadd_ps(q1, _mm256_loadu_ps(in.x + 64 * g + c + 8), s1);
                }
                // The two halves are joined before scaling, so the group's scale is applied once
                // to its 64 products.
                acc = _mm256_fmadd_ps(_mm256_add_ps(s0, s1), _mm256_broadcast_ss(scales + j), acc);
            }
        }
        y[r] = hsum(acc) + hsum(biasAcc);
    }
}

void quantizedGemv(const QuantView& w, const InputView& in, float* y, int r0, int r1) {
    // The 4-bit path needs the input in byNibble order. When no reordered input is given, the call
    // drops through to the scalar kernel.
    if (w.groupSize == 64 && w.bits == 4 && in.ordered) {
        switch (w.scaleKind) {
            case ScaleKind::bf16: return gemv4<ScaleKind::bf16>(w, in, y, r0, r1);
            case ScaleKind::f16: return gemv4<ScaleKind::f16>(w, in, y, r0, r1);
            default: return gemv4<ScaleKind::f32>(w, in, y, r0, r1);
        }
    }
    // The 8-bit path walks whole groups of 64 columns, so a width that leaves a partial group goes
    // to the scalar kernel.
    if (w.groupSize == 64 && w.bits == 8 && w.cols % 64 == 0) {
        switch (w.scaleKind) {
            case ScaleKind::bf16: return gemv8<ScaleKind::bf16>(w, in, y, r0, r1);
            case ScaleKind::f16: return gemv8<ScaleKind::f16>(w, in, y, r0, r1);
            default: return gemv8<ScaleKind::f32>(w, in, y, r0, r1);
        }
    }
    scalarTable().quantizedGemv(w, in, y, r0, r1);
}

// 4 bits, groups of 64: byte b of a group holds columns 2b (low nibble) and 2b + 1, so the
// masked low and high nibbles interleaved byte by byte are the columns in order.
template <ScaleKind K>
void dequantize4(const QuantView& w, int row, int colBegin, int count, float* out) {
    // Works on whole groups: colBegin and count must be multiples of 64, which dequantizeRow
    // checks before calling.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(w.packed + size_t(row) * size_t(w.wordsPerRow));
    const size_t base = size_t(row) * size_t(w.groupsPerRow);
    const __m128i nibble = _mm_set1_epi8(0x0f);
    for (int c = 0; c < count; c += 64) {
        const int g = (colBegin + c) / 64;
        const __m256 s = _mm256_set1_ps(scaleEntry(w.scales, K, base + size_t(g)));
        const __m256 b = _mm256_set1_ps(scaleEntry(w.biases, K, base + size_t(g)));
        for (int half = 0; half < 2; ++half) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 32 * size_t(g) + 16 * half));
            // There is no shift for single bytes, so 16-bit lanes are shifted and the mask then
            // clears the bits that came in from the neighbouring byte.
            const __m128i lo = _mm_and_si128(v, nibble), hi = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
            const __m128i parts[2] = {_mm_unpacklo_epi8(lo, hi), _mm_unpackhi_epi8(lo, hi)};  // 16 columns each
            for (int k = 0; k < 2; ++k) {
                // Each half is 16 bytes or 32 columns, and each part 16 columns. For half 1 and k
                // = 0, bytes 16-23 of the group fill columns 32-47.
                float* o = out + c + 32 * half + 16 * k;
                _mm256_storeu_ps(o, _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(parts[k])), s), b));
                _mm256_storeu_ps(o + 8, _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(parts[k], 8))), s), b));
            }
        }
    }
}

void dequantizeRow(const QuantView& w, int row, int colBegin, int count, float* out) {
    // The fast form writes 64 floats per step, so a count of 40 would overrun out. Unaligned
    // starts and partial groups therefore take the scalar form.
    if (w.bits == 4 && w.groupSize == 64 && colBegin % 64 == 0 && count % 64 == 0) {
        switch (w.scaleKind) {
            case ScaleKind::bf16: return dequantize4<ScaleKind::bf16>(w, row, colBegin, count, out);
            case ScaleKind::f16: return dequantize4<ScaleKind::f16>(w, row, colBegin, count, out);
            default: return dequantize4<ScaleKind::f32>(w, row, colBegin, count, out);
        }
    }
    dequantizeRowScalar(w, row, colBegin, count, out);
}

// Each row is a dot product over the columns that fill whole vectors, plus a scalar tail. With 21
// columns, 16 go through the vectors and 5 through the tail.
template <ScaleKind K>
void floatGemvOf(const FloatView& w, const float* x, float* y, int r0, int r1) {
    const int vecEnd = w.cols & ~7;
    for (int r = r0; r < r1; ++r) {
        const size_t base = size_t(r) * size_t(w.cols);
        __m256 acc = _mm256_setzero_ps();
        for (int c = 0; c < vecEnd; c += 8)
            acc = _mm256_fmadd_ps(load8<K>(w.data, base + size_t(c)), _mm256_loadu_ps(x + c), acc);
        float total = hsum(acc);
        // The tail has at most seven columns. Converting them through a small buffer avoids a full
        // load that would read past the end of x, and of the weights on the last row.
        if (vecEnd < w.cols) {
            float tail[8];
            floatRowScalar(w, r, vecEnd, w.cols - vecEnd, tail);
            for (int c = vecEnd; c < w.cols; ++c) total += tail[c - vecEnd] * x[c];
        }
        y[r] = total;
    }
}

void floatGemv(const FloatView& w, const float* x, float* y, int r0, int r1) {
    switch (w.type) {
        case ScaleKind::bf16: return floatGemvOf<ScaleKind::bf16>(w, x, y, r0, r1);
        case ScaleKind::f16: return floatGemvOf<ScaleKind::f16>(w, x, y, r0, r1);
        default: return floatGemvOf<ScaleKind::f32>(w, x, y, r0, r1);
    }
}

constexpr int kPanel = 16;

// Multiplies MR token rows by a panel of 16 columns, keeping all running sums in registers and
// touching y only after the last depth step. With MR = 6 that is 12 sums, two panel registers and
// one broadcast, 15 of the 16 available.
template <int MR>
void micro(const float* x, int ldx, const float* panel, int depth, int width, float* y, int ldy) {
    __m256 c0[MR], c1[MR];
#pragma GCC unroll 16
    for (int m = 0; m < MR; ++m) c0[m] = c1[m] = _mm256_setzero_ps();
    for (int k = 0; k < depth; ++k) {
        // The panel advances by 16 floats per depth step even when width is smaller, so narrow
        // panels must still be stored at full width.
        const __m256 b0 = _mm256_loadu_ps(panel + size_t(k) * kPanel);
        const __m256 b1 = _mm256_loadu_ps(panel + size_t(k) * kPanel + 8);
#pragma GCC unroll 16
        for (int m = 0; m < MR; ++m) {
            const __m256 a = _mm256_broadcast_ss(x + size_t(m) * size_t(ldx) + k);
            c0[m] = _mm256_fmadd_ps(a, b0, c0[m]);
            c1[m] = _mm256_fmadd_ps(a, b1, c1[m]);
        }
    }
#pragma GCC unroll 16
    for (int m = 0; m < MR; ++m) {
        float* yr = y + size_t(m) * size_t(ldy);
        if (width == kPanel) {
            _mm256_storeu_ps(yr, _mm256_add_ps(_mm256_loadu_ps(yr), c0[m]));
            _mm256_storeu_ps(yr + 8, _mm256_add_ps(_mm256_loadu_ps(yr + 8), c1[m]));
        } else {
            // For a narrow panel the sums are spilled first and only width of them added, leaving
            // y beyond that column untouched.
            alignas(32) float tmp[kPanel];
            _mm256_store_ps(tmp, c0[m]);
            _mm256_store_ps(tmp + 8, c1[m]);
            for (int j = 0; j < width; ++j) yr[j] += tmp[j];
        }
    }
}

using MicroFn = void (*)(const float*, int, const float*, int, int, float*, int);

void gemmPanel(const float* x, int ldx, int rows, const float* panel, int depth, int width, float* y, int ldy) {
    // Indexed by the number of rows left after the blocks of six. Entry 0 is never called, because
    // the tail call is made only when rows remain.
    static constexpr MicroFn tails[6] = {nullptr, micro<1>, micro<2>, micro<3>, micro<4>, micro<5>};
    int m = 0;
    // For 14 rows this runs two blocks of six and leaves two rows for micro<2>.
    for (; m + 6 <= rows; m += 6)
        micro<6>(x + size_t(m) * size_t(ldx), ldx, panel, depth, width, y + size_t(m) * size_t(ldy), ldy);
    if (m < rows) tails[rows - m](x + size_t(m) * size_t(ldx), ldx, panel, depth, width, y + size_t(m) * size_t(ldy), ldy);
}

// Updates y in place, with up to seven trailing elements done singly so that nothing past n is
// read or written.
void axpy(float a, const float* x, float* y, int n) {
    const __m256 av = _mm256_set1_ps(a);
    int i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, _mm256_fmadd_ps(av, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i) y[i] += a * x[i];
}

// ---- int8 prefill ---------------------------------------------------------------------
// As the AVX-512 tile (see Avx512.cpp): the panel's nibbles are vpmaddubsw's unsigned operand,
// the int8 token rows its signed one; four words of 16-bit pair sums (≤ 4 · 7620) fit before
// vpmaddwd widens them. Sixteen ymm registers hold one token row against 16 columns, so a tile
// of 32 columns is two passes over the same words.
inline void int8Row16(const int32_t* xg, const uint32_t* wg, __m256i& a0, __m256i& a1) {
    const __m256i nibble = _mm256_set1_epi8(0x0f), ones = _mm256_set1_epi16(1);
    // The group's eight words are split in two because of the 16-bit limit. One word adds at most
    // 4 · 15 · 127 = 7620 to a lane, so four reach 30480, while a fifth could pass 32767 and wrap.
    for (int half = 0; half < 2; ++half) {
        __m256i h0 = _mm256_setzero_si256(), h1 = _mm256_setzero_si256();
#pragma GCC unroll 4
        for (int w = 4 * half; w < 4 * half + 4; ++w) {
            const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wg + w * kInt8Width));
            const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wg + w * kInt8Width + 8));
            // Each int32 holds the four int8 activations that meet one word's low nibbles (even
            // columns) or high nibbles (odd columns). It is broadcast because every lane of w0 and
            // w1 belongs to a different matrix row.
            const __m256i even = _mm256_set1_epi32(xg[2 * w]), odd = _mm256_set1_epi32(xg[2 * w + 1]);
            h0 = _mm256_add_epi16(h0, _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_and_si256(w0, nibble), even),
                                                       _mm256_maddubs_epi16(
                                                           _mm256_and_si256(_mm256_srli_epi16(w0, 4), nibble), odd)));
            h1 = _mm256_add_epi16(h1, _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_and_si256(w1, nibble), even),
                                                       _mm256_maddubs_epi16(
                                                           _mm256_and_si256(_mm256_srli_epi16(w1, 4), nibble), odd)));
        }
        // Multiplying by ones adds neighbouring 16-bit sums into 32 bits, giving one total per
        // matrix row.
        a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(h0, ones));
        a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(h1, ones));
    }
}

void gemmPanelInt8(const Int8RowsView& x, int rowBegin, int rows, const uint32_t* words, const float* scales,
                   const float* biases, int width, float* y, int ldy) {
    const int groups = x.cols / 64;
    // A token row stores two int32 for every 8 columns, hence cols / 4 values, and one scale and
    // one sum per group.
    const size_t ldx = size_t(x.cols) / 4, ldg = size_t(groups);
    for (int m = 0; m < rows; ++m) {
        // rowBegin applies only to the prepared token rows; y is written from its own first row.
        const size_t r = size_t(rowBegin + m);
        const int32_t* xr = x.values + r * ldx;
        float* yr = y + size_t(m) * size_t(ldy);
        for (int c0 = 0; c0 < width; c0 += 16) {
            __m256 f0 = _mm256_setzero_ps(), f1 = _mm256_setzero_ps();
            for (int g = 0; g < groups; ++g) {
                __m256i a0 = _mm256_setzero_si256(), a1 = _mm256_setzero_si256();
                // The integer sums start from zero for each group, since the next group has other
                // scales. A sum is at most 64 · 15 · 127 = 121920, which converts to f32 exactly.
                int8Row16(xr + size_t(g) * 16, words + size_t(g) * 8 * kInt8Width + c0, a0, a1);
                const __m256 sx = _mm256_set1_ps(x.scales[r * ldg + size_t(g)]);
                const __m256 sum = _mm256_set1_ps(x.sums[r * ldg + size_t(g)]);
                const float* sg = scales + size_t(g) * kInt8Width + c0;
                const float* bg = biases + size_t(g) * kInt8Width + c0;
                f0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(a0), _mm256_mul_ps(_mm256_loadu_ps(sg), sx), f0);
                f1 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(a1), _mm256_mul_ps(_mm256_loadu_ps(sg + 8), sx), f1);
                // The bias term uses the stored sum of x instead of the rounded int8 values, so
                // the rounding of the activations affects only the scaled product.
                f0 = _mm256_fmadd_ps(sum, _mm256_loadu_ps(bg), f0);
                f1 = _mm256_fmadd_ps(sum, _mm256_loadu_ps(bg + 8), f1);
            }
            alignas(32) float out[16];
            _mm256_store_ps(out, f0);
            _mm256_store_ps(out + 8, f1);
            // Results replace what y held, unlike gemmPanel, which adds to it. With width 20 the
            // second pass writes columns 16-19 and leaves the rest alone.
            for (int j = c0; j < width && j < c0 + 16; ++j) yr[j] = out[j - c0];
        }
    }
}

// The gated delta rule's step, eight keys a register; k and q stay in L1 and are read again for
// every state row (sixteen blocks of each would not fit the sixteen registers).
void deltaRuleStep(float* S, const float* q, const float* k, const float* v, float g, float beta, float* y, int keyDim,
                   int valueDim) {
    // The loops below have no tail handling, so key sizes that are not a multiple of 8 go to the
    // scalar version.
    if (keyDim % 8 != 0) return deltaRuleStepScalar(S, q, k, v, g, beta, y, keyDim, valueDim);
    __m256 kqAcc = _mm256_setzero_ps();
    // k · q is the same for every state row, so it is computed once up front.
    for (int j = 0; j < keyDim; j += 8) kqAcc = _mm256_fmadd_ps(_mm256_loadu_ps(k + j), _mm256_loadu_ps(q + j), kqAcc);
    const float kq = hsum(kqAcc);
    const __m256 gv = _mm256_set1_ps(g);
    for (int i = 0; i < valueDim; ++i) {
        float* row = S + size_t(i) * size_t(keyDim);
        __m256 sk = _mm256_setzero_ps(), sq = _mm256_setzero_ps();
        for (int j = 0; j < keyDim; j += 8) {
            const __m256 r = _mm256_loadu_ps(row + j);
            sk = _mm256_fmadd_ps(r, _mm256_loadu_ps(k + j), sk);
            sq = _mm256_fmadd_ps(r, _mm256_loadu_ps(q + j), sq);
        }
        // d is the row's correction: what v[i] differs from the decayed prediction g · (row · k),
        // scaled by beta.
        const float d = (v[i] - g * hsum(sk)) * beta;
        // This equals the updated row dotted with q, since (g · row + d · k) · q = g · (row · q) +
        // d · (k · q), so the new row need not be read again. With row, k and q all 1 in the first
        // place and 0 elsewhere, g = 0.5, beta = 1 and v = 3: d = 2.5 and y = 0.5 + 2.5 = 3.
        y[i] = g * hsum(sq) + d * kq;
        const __m256 dv = _mm256_set1_ps(d);
        // The row is overwritten only now, because both dot products above need its old values.
        for (int j = 0; j < keyDim; j += 8)
            _mm256_storeu_ps(row + j, _mm256_fmadd_ps(dv, _mm256_loadu_ps(k + j), _mm256_mul_ps(gv, _mm256_loadu_ps(row + j))));
    }
}

}  // namespace

// The table is built on the first call and shared afterwards. Nothing here checks the CPU, so it
// must be chosen only where AVX2, FMA and F16C are present. Its layout entry has to match the
// order group4 expects, and panelWidth the stride micro uses. The exponential and GELU entries are
// taken from the scalar table.
const KernelTable& avx2Table() {
    static const KernelTable table{.layout = InputLayout::byNibble,
                                   .panelWidth = kPanel,
                                   .quantizedGemv = quantizedGemv,
                                   .floatGemv = floatGemv,
                                   .dequantizeRow = dequantizeRow,
                                   .gemmPanel = gemmPanel,
                                   .axpy = axpy,
                                   .expShifted = scalarTable().expShifted,
                                   .geluTanh = scalarTable().geluTanh,
                                   .gemmPanelInt8 = gemmPanelInt8,
                                   .deltaRuleStep = deltaRuleStep};
    return table;
}

}  // namespace qx::runtime::kernels

#endif
