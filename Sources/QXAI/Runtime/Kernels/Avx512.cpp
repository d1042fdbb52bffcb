// Kernels for AVX-512 F, BW, VL and DQ. Built with those flags; see KernelTable.h for why this
// file includes nothing else.
#include "QXAI/Runtime/Kernels/KernelTable.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace qx::runtime::kernels {
namespace {

inline int smaller(int a, int b) {
    return a < b ? a : b;
}

// Folds the vector in halves, 8 lanes to 4 to 2 to 1, so the additions run as a tree and not from
// left to right; rounding can differ from a scalar loop over the same values.
inline float hsum256(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
}

// Sixteen f32, f16 or bf16 values from element i of a table; lanes past `lanes` are zero.
template <ScaleKind K>
inline __m512 load16(const void* data, size_t i, __mmask16 lanes = 0xffff) {
    if constexpr (K == ScaleKind::f32) {
        // The index i counts elements, not vectors. Masked-off lanes are not read at all, so a
        // tail that ends at the last entry of a table can't fault on the memory after it.
        return _mm512_maskz_loadu_ps(lanes, static_cast<const float*>(data) + i);
    } else {
        const __m256i h = _mm256_maskz_loadu_epi16(lanes, static_cast<const uint16_t*>(data) + i);
        // A bf16 value is the upper half of an f32, so widening and shifting by 16 is an exact
        // conversion: 0x3f80 becomes 0x3f800000, which is 1.0.
        if constexpr (K == ScaleKind::f16) return _mm512_cvtph_ps(h);
        else return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(h), 16));
    }
}

// Mask of the lowest n lanes, clamped at both ends because callers pass what is left of a count,
// which may be above 16 or negative. For n = 5 it gives 0x1f. The clamp also keeps the shift
// inside the width of the integer.
inline __mmask16 firstLanes(int n) {
    return n >= 16 ? __mmask16(0xffff) : n <= 0 ? __mmask16(0) : __mmask16((1u << n) - 1u);
}

constexpr int kChunk = 128;  // groups whose scales a row converts at a time (a multiple of 16)
// A pair of groups takes 64 bytes of a row, one cache line, so this distance is 256 pairs ahead in
// the same row stream. Near the end of the weights the address runs past them, which is harmless
// because a prefetch never faults.
constexpr int kPrefetchBytes = 16384;

// Scales and biases of groups [g0, g0 + n) of a row as f32, zero up to the next multiple of 16.
template <ScaleKind K>
inline void rowScales(const QuantView& w, int row, int g0, int n, float* s, float* b) {
    // Both tables are dense and row-major, with groupsPerRow entries for each row.
    const size_t base = size_t(row) * size_t(w.groupsPerRow) + size_t(g0);
    for (int g = 0; g < n; g += 16) {
        // With n = 20 the second pass has a mask of 4 lanes and stores 4 values and 12 zeros. The
        // store is still a full vector, so s and b need room up to the next multiple of 16.
        // Callers rely on the zeros to cancel lanes past the last group.
        const __mmask16 m = firstLanes(n - g);
        _mm512_storeu_ps(s + g, load16<K>(w.scales, base + size_t(g), m));
        _mm512_storeu_ps(b + g, load16<K>(w.biases, base + size_t(g), m));
    }
}

// Two 64-value groups of 4-bit weights (16 words) against x ordered pairNibble; lanes 0-7
// hold the first group's partial sums, 8-15 the second's. Each nibble q is moved to the top of
// an f32 mantissa and given the exponent of 1, which makes the float 1 + q/16 exactly in two
// instructions (shift, ternary logic) instead of three (shift, and, convert): the sums are
// Σ(1 + q/16)·x, and the caller takes away Σx and multiplies by 16.
template <int I>
inline __m512 nibbleAsFloat(__m512i packed) {
    // Nibble 0 sits at bits 0-3 and moves left by 19, nibble 4 moves left by 3, and nibble 5 (bits
    // 20-23) has a shift of -1 and moves right by 1. The inner conditionals keep the count of the
    // branch not taken from being negative.
    constexpr int kShift = 19 - 4 * I;  // nibble I to bits 19-22
    const __m512i moved = kShift >= 0 ? _mm512_slli_epi32(packed, unsigned(kShift > 0 ? kShift : 0))
                                      : _mm512_srli_epi32(packed, unsigned(kShift < 0 ? -kShift : 0));
    // (moved & mantissa top) | exponent of 1.0
    return _mm512_castsi512_ps(
        _mm512_ternarylogic_epi32(moved, _mm512_set1_epi32(0x00780000), _mm512_set1_epi32(0x3f800000), 0xEA));
}

inline __m512 groupPair4(const uint32_t* words, const float* ordered) {
    const __m512i packed = _mm512_loadu_si512(words);
    __m512 a0 = _mm512_mul_ps(nibbleAsFloat<0>(packed), _mm512_loadu_ps(ordered));
    __m512 a1 = _mm512_mul_ps(nibbleAsFloat<1>(packed), _mm512_loadu_ps(ordered + 16));
    a0 = _mm512_fmadd_ps(nibbleAsFloat<2>(packed), _mm512_loadu_ps(ordered + 32), a0);
    a1 = _mm512_fmadd_ps(nibbleAsFloat<3>(packed), _mm512_loadu_ps(ordered + 48), a1);
    a0 = _mm512_fmadd_ps(nibbleAsFloat<4>(packed), _mm512_loadu_ps(ordered + 64), a0);
    a1 = _mm512_fmadd_ps(nibbleAsFloat<5>(packed), _mm512_loadu_ps(ordered + 80), a1);
    a0 = _mm512_fmadd_ps(nibbleAsFloat<6>(packed), _mm512_loadu_ps(ordered + 96), a0);
    a1 = _mm512_fmadd_ps(nibbleAsFloat<7>(packed), _mm512_loadu_ps(ordered + 112), a1);
    return _mm512_add_ps(a0, a1);
}

// A lone last group (odd group count), ordered byNibble.
inline float group4(const uint32_t* words, const float* ordered) {
    const __m256i packed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
    const __m256i mask = _mm256_set1_epi32(0xf);
    __m256 a = _mm256_setzero_ps();
    // Nibbles are converted to their plain values here, so the result is Σq·x with nothing to take
    // away. That is why gemv4Rows adds it outside the factor of 16. Each nibble position meets 8
    // input values, not the 16 of a pair.
    for (int i = 0; i < 8; ++i)
        a = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(packed, 4 * i), mask)),
                            _mm256_loadu_ps(ordered + 8 * i), a);
    return hsum256(a);
}

// R rows at once share each load of the input. A row's scales are converted sixteen at a
// time; each pair of groups takes its two scales from them with one permute, so the loop has
// no division, no type switch and no scalar work. The bias term is a vector dot of the row's
// biases with the group sums.
template <ScaleKind K, int R>
void gemv4Rows(const QuantView& w, const InputView& in, float* y, int r) {
    // Aligned to 64 bytes because the loops below use aligned loads on them. kChunk bounds the
    // stack use however long a row is.
    alignas(64) float scales[R][kChunk], biases[R][kChunk];
    const uint32_t* rows[R];
    __m512 acc[R], biasAcc[R], offset[R];
    for (int j = 0; j < R; ++j) {
        rows[j] = w.packed + size_t(r + j) * size_t(w.wordsPerRow);
        acc[j] = biasAcc[j] = offset[j] = _mm512_setzero_ps();
    }
    const int groups = w.groupsPerRow;
    // An odd count drops its last group from the pairs: 5 groups give 4 here, and the fifth goes
    // through group4.
    const int pairedGroups = groups & ~1;
    float lone[R] = {};
    for (int g0 = 0; g0 < groups; g0 += kChunk) {
        const int n = smaller(kChunk, groups - g0);
        for (int j = 0; j < R; ++j) {
            rowScales<K>(w, r + j, g0, n, scales[j], biases[j]);
            for (int g = 0; g < n; g += 16) {
                // Reads sixteen sums even when fewer groups remain, so groupSums must be readable
                // up to the next multiple of 16. The extra lanes meet scales and biases of zero
                // and add nothing as long as they hold finite values.
                const __m512 sums = _mm512_loadu_ps(in.groupSums + g0 + g);
                biasAcc[j] = _mm512_fmadd_ps(_mm512_load_ps(biases[j] + g), sums, biasAcc[j]);
                // offset gathers scale · Σx for the groups that groupPair4 handles, which is the
                // surplus left by the leading 1 in 1 + q/16. With 5 groups the block fails this
                // test and the mask keeps lanes 0-3, leaving out the scale of group 4. With 17
                // groups the second block has an empty mask.
                if (g0 + g + 16 <= pairedGroups)
                    offset[j] = _mm512_fmadd_ps(_mm512_load_ps(scales[j] + g), sums, offset[j]);
                else  // the lone last group is summed exactly, without the offset
                    offset[j] = _mm512_fmadd_ps(
                        _mm512_maskz_load_ps(firstLanes(pairedGroups - g0 - g), scales[j] + g), sums, offset[j]);
            }
        }
        // kChunk is even, so a pair never straddles two chunks. With 131 groups the second chunk
        // starts at 128 and holds 3, pairedGroups is 130, and one pair is left; the third group is
        // the lone one.
        const int pairs = (smaller(g0 + n, pairedGroups) - g0) / 2;
        for (int p16 = 0; p16 < pairs; p16 += 8) {
            __m512 s[R];
            // One register holds the scales of 16 groups, hence of 8 pairs. p16 moves in steps of
            // 8, so the offset 2 * p16 stays a multiple of 16 and the load stays aligned.
            for (int j = 0; j < R; ++j) s[j] = _mm512_load_ps(scales[j] + 2 * p16);
            const int end = smaller(pairs, p16 + 8);
            for (int p = p16; p < end; ++p) {
                const int k = p - p16;
                // Lanes 0-7 pick scale 2k and lanes 8-15 pick scale 2k + 1, the same split between
                // first and second group that groupPair4 returns. For k = 3 those are the scales
                // at 6 and 7.
                const __m512i pick = _mm512_inserti32x8(_mm512_set1_epi32(2 * k), _mm256_set1_epi32(2 * k + 1), 1);
                const size_t pair = size_t(g0 / 2 + p);
                // A pair covers 128 columns, so its input block starts at 128 times the pair's
                // index in the whole row, not in the chunk.
                const float* xo = in.ordered + 128 * pair;
#pragma GCC unroll 4
                for (int j = 0; j < R; ++j) {
                    // Each row is a stream read once: ask for it well ahead so enough lines
                    // are in flight for one core to approach its share of the bandwidth.
                    _mm_prefetch(reinterpret_cast<const char*>(rows[j] + 16 * pair) + kPrefetchBytes, _MM_HINT_T0);
                    acc[j] = _mm512_fmadd_ps(groupPair4(rows[j] + 16 * pair, xo), _mm512_permutexvar_ps(pick, s[j]),
                                             acc[j]);
                }
            }
        }
        // Runs in the chunk that contains the last group, where its scale is at n - 1. Its 8 words
        // and 64 input values follow directly after those of the pairs.
        if (pairedGroups != groups && g0 + n == groups)
            for (int j = 0; j < R; ++j)
                lone[j] = group4(rows[j] + 8 * (groups - 1), in.ordered + 64 * (groups - 1)) * scales[j][n - 1];
    }
    // acc holds Σ scale · (Σx + Σq·x / 16) and offset holds Σ scale · Σx, so 16 times the
    // difference is Σ scale · Σq·x. With a single x = 2, q = 5 and scale = 0.5, acc is 1.3125,
    // offset is 1, and 16 · 0.3125 = 5 = 0.5 · 5 · 2. The lone group and the bias term never had
    // the offset and are added as they are.
    for (int j = 0; j < R; ++j)
        y[r + j] = 16.0f * (_mm512_reduce_add_ps(acc[j]) - _mm512_reduce_add_ps(offset[j])) + lone[j] +
                   _mm512_reduce_add_ps(biasAcc[j]);
}

// Takes rows four at a time and the last one to three singly. y is indexed by the absolute row, so
// separate calls on disjoint ranges write disjoint entries of the same y.
template <ScaleKind K>
void gemv4(const QuantView& w, const InputView& in, float* y, int r0, int r1) {
    int r = r0;
    for (; r + 4 <= r1; r += 4) gemv4Rows<K, 4>(w, in, y, r);
    for (; r < r1; ++r) gemv4Rows<K, 1>(w, in, y, r);
}

// Computes scale · Σq·x + bias · Σx for each group of 64 bytes, with the input in plain column
// order (in.x), not the reordered copy that the 4-bit kernel needs. Whole groups are read, so cols
// must be a multiple of 64; quantizedGemv checks that.
template <ScaleKind K>
void gemv8(const QuantView& w, const InputView& in, float* y, int r0, int r1) {
    alignas(64) float scales[kChunk], biases[kChunk];
    for (int r = r0; r < r1; ++r) {
        const uint8_t* row = reinterpret_cast<const uint8_t*>(w.packed + size_t(r) * size_t(w.wordsPerRow));
        __m512 acc = _mm512_setzero_ps(), biasAcc = _mm512_setzero_ps();
        for (int g0 = 0; g0 < w.groupsPerRow; g0 += kChunk) {
            const int n = smaller(kChunk, w.groupsPerRow - g0);
            rowScales<K>(w, r, g0, n, scales, biases);
            // The same padded read as in gemv4Rows: lanes past the last group meet a bias of zero,
            // so groupSums must be readable there.
            for (int g = 0; g < n; g += 16)
                biasAcc = _mm512_fmadd_ps(_mm512_load_ps(biases + g), _mm512_loadu_ps(in.groupSums + g0 + g), biasAcc);
            for (int j = 0; j < n; ++j) {
                const int g = g0 + j;
                __m512 s0 = _mm512_setzero_ps(), s1 = _mm512_setzero_ps();
                // Two passes cover the 64 columns: s0 sums columns 0-15 and 32-47, s1 sums 16-31
                // and 48-63. Byte weights are converted to their true value, so there is no offset
                // term to remove.
                for (int c = 0; c < 64; c += 32) {
                    const __m512 q0 = _mm512_cvtepi32_ps(
                        _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 64 * g + c))));
                    const __m512 q1 = _mm512_cvtepi32_ps(
                        _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 64 * g + c + 16))));
                    s0 = _mm512_fmadd_ps(q0, _mm512_loadu_ps(in.x + 64 * g + c), s0);
                    s1 = _mm512_fmadd_ps(q1, _mm512_loadu_ps(in.x + 64 * g + c + 16), s1);
                }
                acc = _mm512_fmadd_ps(_mm512_add_ps(s0, s1), _mm512_set1_ps(scales[j]), acc);
            }
        }
        y[r] = _mm512_reduce_add_ps(acc) + _mm512_reduce_add_ps(biasAcc);
    }
}

// Picks a kernel by shape and scale type once per call, which keeps type tests out of the loops.
// The 4-bit kernel needs the reordered input, so a null in.ordered sends that case to the scalar
// table, as does a shape that neither kernel covers.
void quantizedGemv(const QuantView& w, const InputView& in, float* y, int r0, int r1) {
    if (w.groupSize == 64 && w.bits == 4 && in.ordered) {
        switch (w.scaleKind) {
            case ScaleKind::bf16: return gemv4<ScaleKind::bf16>(w, in, y, r0, r1);
            case ScaleKind::f16: return gemv4<ScaleKind::f16>(w, in, y, r0, r1);
            default: return gemv4<ScaleKind::f32>(w, in, y, r0, r1);
        }
    }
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
    // colBegin and count must be multiples of 64, as dequantizeRow checks, because each pass
    // decodes one whole group and writes 64 floats.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(w.packed + size_t(row) * size_t(w.wordsPerRow));
    const size_t base = size_t(row) * size_t(w.groupsPerRow);
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    for (int c = 0; c < count; c += 64) {
        const int g = (colBegin + c) / 64;
        const __m512 s = _mm512_set1_ps(scaleEntry(w.scales, K, base + size_t(g)));
        const __m512 b = _mm512_set1_ps(scaleEntry(w.biases, K, base + size_t(g)));
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32 * size_t(g)));
        // There is no 8-bit shift, so the 16-bit one pulls the low bits of the next byte into the
        // high nibble's upper half; the mask after it clears them. A byte 0xA3 gives lo = 3 and hi
        // = 10.
        const __m256i lo = _mm256_and_si256(v, nibble), hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
        const __m256i a = _mm256_unpacklo_epi8(lo, hi);  // columns 0-15 | 32-47
        const __m256i d = _mm256_unpackhi_epi8(lo, hi);  // columns 16-31 | 48-63
        // The unpack instructions work inside each 128-bit half, so column order is a low, d low,
        // a high, d high. Listing a's two halves first would swap columns 16-31 with 32-47.
        const __m128i parts[4] = {_mm256_castsi256_si128(a), _mm256_castsi256_si128(d), _mm256_extracti128_si256(a, 1),
                                  _mm256_extracti128_si256(d, 1)};
        // Multiply and add stay two separately rounded steps. A fused multiply-add could change
        // the last bit, and the float panels further down are meant to give exactly these weights.
        for (int k = 0; k < 4; ++k)
            _mm512_storeu_ps(out + c + 16 * k,
                             _mm512_add_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(parts[k])), s), b));
    }
}

void dequantizeRow(const QuantView& w, int row, int colBegin, int count, float* out) {
    // The vector path handles whole groups only. A range that starts or ends inside a group goes
    // to the scalar version, which takes the same arguments.
    if (w.bits == 4 && w.groupSize == 64 && colBegin % 64 == 0 && count % 64 == 0) {
        switch (w.scaleKind) {
            case ScaleKind::bf16: return dequantize4<ScaleKind::bf16>(w, row, colBegin, count, out);
            case ScaleKind::f16: return dequantize4<ScaleKind::f16>(w, row, colBegin, count, out);
            default: return dequantize4<ScaleKind::f32>(w, row, colBegin, count, out);
        }
    }
    dequantizeRowScalar(w, row, colBegin, count, out);
}

template <ScaleKind K>
void floatGemvOf(const FloatView& w, const float* x, float* y, int r0, int r1) {
    // Rounds down to a multiple of 16: 100 columns give 96, and the last four take the scalar path
    // below.
    const int vecEnd = w.cols & ~15;
    for (int r = r0; r < r1; ++r) {
        const size_t base = size_t(r) * size_t(w.cols);
        __m512 acc = _mm512_setzero_ps();
        for (int c = 0; c < vecEnd; c += 16)
            acc = _mm512_fmadd_ps(load16<K>(w.data, base + size_t(c)), _mm512_loadu_ps(x + c), acc);
        float total = _mm512_reduce_add_ps(acc);
        if (vecEnd < w.cols) {
            // At most 15 values are left, so this buffer is large enough. floatRowScalar writes
            // them as floats starting at tail[0], hence the index c - vecEnd.
            float tail[16];
            floatRowScalar(w, r, vecEnd, w.cols - vecEnd, tail);
            for (int c = vecEnd; c < w.cols; ++c) total += tail[c - vecEnd] * x[c];
        }
        y[r] = total;
    }
}

// The element type is resolved once here, so floatGemvOf is compiled with a fixed conversion. A
// type other than bf16 or f16 is read as f32.
void floatGemv(const FloatView& w, const float* x, float* y, int r0, int r1) {
    switch (w.type) {
        case ScaleKind::bf16: return floatGemvOf<ScaleKind::bf16>(w, x, y, r0, r1);
        case ScaleKind::f16: return floatGemvOf<ScaleKind::f16>(w, x, y, r0, r1);
        default: return floatGemvOf<ScaleKind::f32>(w, x, y, r0, r1);
    }
}

// Columns in a float panel: two registers of 16. The table publishes it as panelWidth, and micro
// uses it as the stride between panel rows, so it can't change without changing micro's
// two-register layout.
constexpr int kPanel = 32;

inline __mmask16 columnMask(int width) {
    return firstLanes(width);
}

// Adds the product of MR rows of x and a packed panel to y. Row m of x starts at m · ldx, and
// panel[k · 32 + j] is the weight for depth k and column j. For MR = 12 the sums take 24
// registers, and with b0, b1 and a that makes 27 of the 32 available; more rows would soon force
// spills.
template <int MR>
void micro(const float* x, int ldx, const float* panel, int depth, int width, float* y, int ldy) {
    __m512 c0[MR], c1[MR];
#pragma GCC unroll 16
    for (int m = 0; m < MR; ++m) c0[m] = c1[m] = _mm512_setzero_ps();
    for (int k = 0; k < depth; ++k) {
        // Both halves are read in full whatever the width, so a narrow panel still needs 32
        // readable entries for each k.
        const __m512 b0 = _mm512_loadu_ps(panel + size_t(k) * kPanel);
        const __m512 b1 = _mm512_loadu_ps(panel + size_t(k) * kPanel + 16);
#pragma GCC unroll 16
        for (int m = 0; m < MR; ++m) {
            const __m512 a = _mm512_set1_ps(x[size_t(m) * size_t(ldx) + size_t(k)]);
            c0[m] = _mm512_fmadd_ps(a, b0, c0[m]);
            c1[m] = _mm512_fmadd_ps(a, b1, c1[m]);
        }
    }
    // A width of 20 gives all lanes in m0 and 4 in m1. A width of 10 gives 10 lanes in m0 and,
    // through the clamp of firstLanes, none in m1.
    const __mmask16 m0 = columnMask(width), m1 = columnMask(width - 16);
#pragma GCC unroll 16
    for (int m = 0; m < MR; ++m) {
        float* yr = y + size_t(m) * size_t(ldy);
        // The result is added to what y holds, so the caller must set y before the first panel.
        // Load and store share the mask, so memory beyond width is neither read nor written.
        _mm512_mask_storeu_ps(yr, m0, _mm512_add_ps(_mm512_maskz_loadu_ps(m0, yr), c0[m]));
        _mm512_mask_storeu_ps(yr + 16, m1, _mm512_add_ps(_mm512_maskz_loadu_ps(m1, yr + 16), c1[m]));
    }
}

using MicroFn = void (*)(const float*, int, const float*, int, int, float*, int);

// Splits rows into blocks of 12 and one remainder: 29 rows run as 12, 12 and 5. tails is indexed
// by the remainder, and its null entry is never called because the last call is made only when
// rows are left.
void gemmPanel(const float* x, int ldx, int rows, const float* panel, int depth, int width, float* y, int ldy) {
    static constexpr MicroFn tails[12] = {nullptr,  micro<1>, micro<2>, micro<3>, micro<4>,  micro<5>,
                                          micro<6>, micro<7>, micro<8>, micro<9>, micro<10>, micro<11>};
    int m = 0;
    for (; m + 12 <= rows; m += 12)
        micro<12>(x + size_t(m) * size_t(ldx), ldx, panel, depth, width, y + size_t(m) * size_t(ldy), ldy);
    if (m < rows) tails[rows - m](x + size_t(m) * size_t(ldx), ldx, panel, depth, width, y + size_t(m) * size_t(ldy), ldy);
}

void axpy(float a, const float* x, float* y, int n) {
    const __m512 av = _mm512_set1_ps(a);
    int i = 0;
    for (; i + 16 <= n; i += 16)
        _mm512_storeu_ps(y + i, _mm512_fmadd_ps(av, _mm512_loadu_ps(x + i), _mm512_loadu_ps(y + i)));
    if (i < n) {
        // The remainder runs through the same multiply-add under a mask, so each element is
        // rounded as in the full blocks and nothing past n is touched.
        const __mmask16 m = firstLanes(n - i);
        _mm512_mask_storeu_ps(y + i, m, _mm512_fmadd_ps(av, _mm512_maskz_loadu_ps(m, x + i), _mm512_maskz_loadu_ps(m, y + i)));
    }
}

// ---- int8 prefill without VNNI --------------------------------------------------------
// The panel of kernels::quantizedPanelInt8 (words[w][j], 32 columns) against token rows rounded
// to int8 (Int8Rows: per packed word one int32 of its even columns' int8, one of its odd). The
// nibbles are the unsigned operand of vpmaddubsw, the int8 rows the signed one: each 16-bit lane
// sums two products, at most 2 · 15 · 127 = 3810, so the sums of four words (8 products,
// ≤ 30480) still fit before vpmaddwd widens them to 32 bits. Exact integer sums, as VNNI's.
template <int MR>
void microInt8(const int32_t* x, size_t ldx, const float* xs, const float* xsum, size_t ldg, const uint32_t* words,
               const float* scales, const float* biases, int groups, int width, float* y, int ldy) {
    const __m512i nibble = _mm512_set1_epi8(0x0f);
    const __m512i ones = _mm512_set1_epi16(1);
    __m512 f0[MR], f1[MR];
#pragma GCC unroll 8
    for (int m = 0; m < MR; ++m) f0[m] = f1[m] = _mm512_setzero_ps();
    for (int g = 0; g < groups; ++g) {
        __m512i a0[MR], a1[MR];
#pragma GCC unroll 8
        for (int m = 0; m < MR; ++m) a0[m] = a1[m] = _mm512_setzero_si512();
        // A group has 8 packed words for each of the kInt8Width columns, and a token has 16 int32
        // for it, two for each word.
        const uint32_t* wg = words + size_t(g) * 8 * kInt8Width;
        const int32_t* xg = x + size_t(g) * 16;
        // The 16-bit sums must be widened after four words. One word adds up to 2 · 3810 = 7620 to
        // a lane and four add 30480; a fifth could reach 38100, past the int16 limit of 32767.
        for (int half = 0; half < 2; ++half) {
            __m512i h0[MR], h1[MR];
#pragma GCC unroll 8
            for (int m = 0; m < MR; ++m) h0[m] = h1[m] = _mm512_setzero_si512();
#pragma GCC unroll 4
            for (int w = 4 * half; w < 4 * half + 4; ++w) {
                const __m512i w0 = _mm512_loadu_si512(wg + w * kInt8Width);
                const __m512i w1 = _mm512_loadu_si512(wg + w * kInt8Width + 16);
                const __m512i lo0 = _mm512_and_si512(w0, nibble), hi0 = _mm512_and_si512(_mm512_srli_epi16(w0, 4), nibble);
                const __m512i lo1 = _mm512_and_si512(w1, nibble), hi1 = _mm512_and_si512(_mm512_srli_epi16(w1, 4), nibble);
#pragma GCC unroll 8
                for (int m = 0; m < MR; ++m) {
                    // One int32 carries the four int8 values that meet the four low nibbles of a
                    // word. Broadcasting it pairs them with the same word of 16 panel columns at
                    // once; odd does the same for the high nibbles.
                    const __m512i even = _mm512_set1_epi32(xg[size_t(m) * ldx + size_t(2 * w)]);
                    const __m512i odd = _mm512_set1_epi32(xg[size_t(m) * ldx + size_t(2 * w + 1)]);
                    // The operand order matters: maddubs takes its first argument as unsigned and
                    // its second as signed, so the nibbles must come first.
                    h0[m] = _mm512_add_epi16(h0[m], _mm512_add_epi16(_mm512_maddubs_epi16(lo0, even),
                                                                     _mm512_maddubs_epi16(hi0, odd)));
                    h1[m] = _mm512_add_epi16(h1[m], _mm512_add_epi16(_mm512_maddubs_epi16(lo1, even),
                                                                     _mm512_maddubs_epi16(hi1, odd)));
                }
            }
#pragma GCC unroll 8
            for (int m = 0; m < MR; ++m) {
                // Multiplying by ones adds neighbouring 16-bit lanes into 32 bits. A group's total
                // is at most 64 · 15 · 127 = 121920, well below 2^24, so the later conversion to
                // float is exact too.
                a0[m] = _mm512_add_epi32(a0[m], _mm512_madd_epi16(h0[m], ones));
                a1[m] = _mm512_add_epi32(a1[m], _mm512_madd_epi16(h1[m], ones));
            }
        }
        const __m512 s0 = _mm512_loadu_ps(scales + size_t(g) * kInt8Width);
        const __m512 s1 = _mm512_loadu_ps(scales + size_t(g) * kInt8Width + 16);
        const __m512 b0 = _mm512_loadu_ps(biases + size_t(g) * kInt8Width);
        const __m512 b1 = _mm512_loadu_ps(biases + size_t(g) * kInt8Width + 16);
#pragma GCC unroll 8
        for (int m = 0; m < MR; ++m) {
            // xs and xsum hold one value per token and group, with ldg groups to a token. Both
            // apply to all 32 columns, while s0, s1, b0 and b1 differ from column to column.
            const __m512 sx = _mm512_set1_ps(xs[size_t(m) * ldg + size_t(g)]);
            const __m512 sum = _mm512_set1_ps(xsum[size_t(m) * ldg + size_t(g)]);
            f0[m] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(a0[m]), _mm512_mul_ps(s0, sx), f0[m]);
            f1[m] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(a1[m]), _mm512_mul_ps(s1, sx), f1[m]);
            f0[m] = _mm512_fmadd_ps(sum, b0, f0[m]);
            f1[m] = _mm512_fmadd_ps(sum, b1, f1[m]);
        }
    }
    const __mmask16 m0 = firstLanes(width), m1 = firstLanes(width - 16);
#pragma GCC unroll 8
    for (int m = 0; m < MR; ++m) {
        _mm512_mask_storeu_ps(y + size_t(m) * size_t(ldy), m0, f0[m]);
        _mm512_mask_storeu_ps(y + size_t(m) * size_t(ldy) + 16, m1, f1[m]);
    }
}

using MicroInt8Fn = void (*)(const int32_t*, size_t, const float*, const float*, size_t, const uint32_t*, const float*,
                             const float*, int, int, float*, int);

// rowBegin selects token rows in x alone; y starts at the first row of this call. Rows go in
// blocks of four, then one call for the remaining one to three.
void gemmPanelInt8(const Int8RowsView& x, int rowBegin, int rows, const uint32_t* words, const float* scales,
                   const float* biases, int width, float* y, int ldy) {
    static constexpr MicroInt8Fn tails[4] = {nullptr, microInt8<1>, microInt8<2>, microInt8<3>};
    const int groups = x.cols / 64;
    // A group of 64 columns takes 16 int32, so a token row is cols / 4 long: 128 columns give 2
    // groups and a stride of 32.
    const size_t ldx = size_t(x.cols) / 4, ldg = size_t(groups);
    int m = 0;
    for (; m + 4 <= rows; m += 4) {
        const size_t r = size_t(rowBegin + m);
        microInt8<4>(x.values + r * ldx, ldx, x.scales + r * ldg, x.sums + r * ldg, ldg, words, scales, biases, groups,
                     width, y + size_t(m) * size_t(ldy), ldy);
    }
    if (m < rows) {
        const size_t r = size_t(rowBegin + m);
        tails[rows - m](x.values + r * ldx, ldx, x.scales + r * ldg, x.sums + r * ldg, ldg, words, scales, biases,
                        groups, width, y + size_t(m) * size_t(ldy), ldy);
    }
}

// exp on 16 lanes: x = n·ln2 + r with |r| ≤ ln2/2, a degree-6 polynomial for e^r, scaled by 2^n.
inline __m512 exp16(__m512 x) {
    // The bounds keep the result a finite, normal float. Inputs below -87.3 therefore give about
    // 1.2e-38 and not zero, and inputs above 88.7 give about 3.3e38 and not infinity.
    x = _mm512_max_ps(x, _mm512_set1_ps(-87.3f));
    x = _mm512_min_ps(x, _mm512_set1_ps(88.7f));
    const __m512 n =
        _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)), _MM_FROUND_TO_NEAREST_INT);
    // ln2 is subtracted in two parts. The first constant has few significant bits, so its product
    // with n is exact, and the second supplies the rest; one rounded constant would lose low bits
    // of r when n is large.
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693145751953125f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(1.428606765330187e-06f), r);
    __m512 p = _mm512_set1_ps(1.0f / 720.0f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 120.0f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 24.0f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 6.0f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(0.5f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f));
    // Near the upper bound n rounds to 128, and 2^128 is not a finite float. scalef adjusts the
    // exponent of p directly, so the in-range product still comes out right.
    return _mm512_scalef_ps(p, n);
}

// Replaces x by exp(x - shift) in place. In the tail the masked-off lanes also go through exp16 as
// zeros, but the masked store drops them.
void expShifted(float* x, int n, float shift) {
    const __m512 s = _mm512_set1_ps(shift);
    int i = 0;
    for (; i + 16 <= n; i += 16) _mm512_storeu_ps(x + i, exp16(_mm512_sub_ps(_mm512_loadu_ps(x + i), s)));
    if (i < n) {
        const __mmask16 m = firstLanes(n - i);
        _mm512_mask_storeu_ps(x + i, m, exp16(_mm512_sub_ps(_mm512_maskz_loadu_ps(m, x + i), s)));
    }
}

// Uses 0.5 · (1 + tanh(u)) = 1 / (1 + exp(-2u)) with u = sqrt(2/π) · (v + 0.044715 · v³), so one
// exponential and one division replace tanh. The clamp in exp16 keeps the ends tame: a large
// positive v returns v, and v = -100 returns a tiny negative number.
inline __m512 gelu16(__m512 v) {
    const __m512 c = _mm512_set1_ps(-2.0f * 0.7978845608028654f), k = _mm512_set1_ps(0.044715f);
    const __m512 inner = _mm512_mul_ps(c, _mm512_fmadd_ps(_mm512_mul_ps(k, v), _mm512_mul_ps(v, v), v));
    return _mm512_div_ps(v, _mm512_add_ps(_mm512_set1_ps(1.0f), exp16(inner)));
}

void geluTanh(float* x, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) _mm512_storeu_ps(x + i, gelu16(_mm512_loadu_ps(x + i)));
    if (i < n) {
        // The remainder is below 16 at this point, so the narrowing to int loses nothing however
        // large n is.
        const __mmask16 m = firstLanes(int(n - i));
        _mm512_mask_storeu_ps(x + i, m, gelu16(_mm512_maskz_loadu_ps(m, x + i)));
    }
}

// Float panels: panel[k][j] = W[rowBegin + j][colBegin + k] for a 32-row tile, built by
// gathering one packed word per row into the lanes of a vector (lanes are rows), so every store
// writes sixteen panel entries at once. The same weights as dequantizeRow, to the last bit
// (scale · q, then + bias, in single precision).

inline float bf16Value(uint16_t h) {
    return __builtin_bit_cast(float, uint32_t(h) << 16);
}

// Lanes are the rows [half · 16, half · 16 + 16) of the tile; lanes at or beyond `rows` stay
// zero and are never read from memory.
inline __mmask16 tileLanes(int rows, int half) {
    return firstLanes(rows - 16 * half);
}

// Reads scales and biases as bf16 without looking at w.scaleKind, so the caller must pass such a
// view only. colBegin and depth must be multiples of 8, because columns are taken one packed word
// at a time.
void fourBitPanelF32(const QuantView& w, int rowBegin, int rows, int colBegin, int depth, float* panel) {
    const int wordsPerRow = w.wordsPerRow, groups = w.groupsPerRow;
    const __m512i nibble = _mm512_set1_epi32(0xf);
    // Lane j gets the offset of row j in 32-bit words, so one gather fetches the same word
    // position from sixteen rows.
    const __m512i index = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                             _mm512_set1_epi32(wordsPerRow));
    const auto* scaleTable = static_cast<const uint16_t*>(w.scales);
    const auto* biasTable = static_cast<const uint16_t*>(w.biases);
    alignas(64) float scales[16], biases[16];
    for (int half = 0; half < 2; ++half) {
        const __mmask16 m = tileLanes(rows, half);
        float* out = panel + 16 * half;
        // An empty half is still written, as zeros, because micro reads all 32 entries of a panel
        // row.
        if (!m) {
            for (int k = 0; k < depth; ++k) _mm512_storeu_ps(out + size_t(k) * kFloatPanel, _mm512_setzero_ps());
            continue;
        }
        const int first = rowBegin + 16 * half;
        const int* base = reinterpret_cast<const int*>(w.packed + size_t(first) * size_t(wordsPerRow));
        for (int c = colBegin; c < colBegin + depth;) {
            // Each run stops at a group boundary, so one pair of scale and bias vectors serves it.
            // With colBegin = 32 and depth = 64 the runs are columns 32-63 with group 0 and 64-95
            // with group 1.
            const int g = c / 64, groupEnd = smaller(colBegin + depth, (g + 1) * 64);
            for (int j = 0; j < 16; ++j) {
                // Table entries of rows outside the tile are not read, since they may lie past the
                // end of the table.
                const bool live = (m >> j) & 1u;
                const size_t at = size_t(first + j) * size_t(groups) + size_t(g);
                scales[j] = live ? bf16Value(scaleTable[at]) : 0.0f;
                biases[j] = live ? bf16Value(biasTable[at]) : 0.0f;
            }
            const __m512 s = _mm512_load_ps(scales), b = _mm512_load_ps(biases);
            for (; c < groupEnd; c += 8) {
                __m512i words = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), m, index, base + c / 8, 4);
                float* dst = out + size_t(c - colBegin) * kFloatPanel;
                // The lowest nibble belongs to the lowest column. Shifting by 4 after each store
                // brings the next column down, so one gather yields eight panel rows.
                for (int i = 0; i < 8; ++i, words = _mm512_srli_epi32(words, 4)) {
                    const __m512 q = _mm512_cvtepi32_ps(_mm512_and_si512(words, nibble));
                    // Multiply, then add: lanes beyond the rows hold q = s = b = 0.
                    _mm512_storeu_ps(dst + size_t(i) * kFloatPanel, _mm512_add_ps(_mm512_mul_ps(q, s), b));
                }
            }
        }
    }
}

// Each 32-bit word holds two neighbouring bf16 columns, the even one in the low half, so one
// gather fills two panel rows. colBegin must be even, and depth too, since each pass writes rows k
// and k + 1.
void bf16PanelF32(const uint32_t* pairs, int pairsPerRow, int rowBegin, int rows, int colBegin, int depth,
                  float* panel) {
    const __m512i index = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                             _mm512_set1_epi32(pairsPerRow));
    const __m512i high = _mm512_set1_epi32(int(0xffff0000u));
    for (int half = 0; half < 2; ++half) {
        const __mmask16 m = tileLanes(rows, half);
        float* out = panel + 16 * half;
        const int* base = reinterpret_cast<const int*>(pairs + size_t(rowBegin + 16 * half) * size_t(pairsPerRow));
        for (int k = 0; k < depth; k += 2) {
            // With no live rows the gather is skipped and zeros are written, so the panel's second
            // half is still defined.
            const __m512i words =
                m ? _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), m, index, base + (colBegin + k) / 2, 4)
                  : _mm512_setzero_si512();
            // The even column is shifted into the upper half of the float. The odd one is already
            // there and only needs the low half cleared.
            _mm512_storeu_ps(out + size_t(k) * kFloatPanel, _mm512_castsi512_ps(_mm512_slli_epi32(words, 16)));
            _mm512_storeu_ps(out + size_t(k + 1) * kFloatPanel, _mm512_castsi512_ps(_mm512_and_si512(words, high)));
        }
    }
}

// Up to 8 tokens × 2 rows of accumulators. Byte i of a 32-column block holds columns 2i (low
// nibble) and 2i + 1 (high nibble); the prepared tokens hold that block's even columns, then its
// odd ones, so the low nibbles meet the first half and the high nibbles the second. Each group's
// sixteen possible weights are one register, looked up by nibble.
template <int T>
void fewTokenRowPair(const QuantView& w, const float* prepared, int cols, int row, int rows, float* y, int ldy) {
    const __m512 levels = _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i nibble = _mm512_set1_epi32(0xf);
    const int groups = w.groupsPerRow;
    const auto* scales = static_cast<const uint16_t*>(w.scales);
    const auto* biases = static_cast<const uint16_t*>(w.biases);
    // Unrolled, so that the accumulators stay in registers.
    __m512 acc[2][T];
#pragma GCC unroll 2
    for (int r = 0; r < 2; ++r)
#pragma GCC unroll 8
        for (int t = 0; t < T; ++t) acc[r][t] = _mm512_setzero_ps();
    const uint8_t* bytes[2];
    // When rows is 1, the second slot repeats the first row instead of reading past the range. Its
    // sums are computed and then left out by the check before the store.
    for (int r = 0; r < 2; ++r)
        bytes[r] = reinterpret_cast<const uint8_t*>(w.packed) + size_t(row + smaller(r, rows - 1)) * size_t(cols / 2);
    for (int g = 0; g < groups; ++g) {
        __m512 table[2];
#pragma GCC unroll 2
        for (int r = 0; r < 2; ++r) {
            const size_t at = size_t(row + smaller(r, rows - 1)) * size_t(groups) + size_t(g);
            // q · scale, then + bias: the rounding of dequantizeRow.
            table[r] = _mm512_add_ps(_mm512_mul_ps(levels, _mm512_set1_ps(bf16Value(scales[at]))),
                                     _mm512_set1_ps(bf16Value(biases[at])));
        }
#pragma GCC unroll 2
        // A block is 32 columns, or 16 bytes of weights, which widen to one full register of
        // indices.
        for (int block = 0; block < 2; ++block) {
            const int c0 = g * 64 + block * 32;
            __m512 even[2], odd[2];
#pragma GCC unroll 2
            for (int r = 0; r < 2; ++r) {
                const __m512i z =
                    _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes[r] + c0 / 2)));
                // The permute serves as a table lookup with sixteen entries. The high nibble needs
                // no mask, because a zero-extended byte shifted by 4 is already between 0 and 15.
                even[r] = _mm512_permutexvar_ps(_mm512_and_si512(z, nibble), table[r]);
                odd[r] = _mm512_permutexvar_ps(_mm512_srli_epi32(z, 4), table[r]);
            }
#pragma GCC unroll 8
            for (int t = 0; t < T; ++t) {
                // In each block of 32 prepared values the 16 even columns come first and the 16
                // odd ones follow. The decoded weights are shared by all T tokens, which spreads
                // the lookup cost over them.
                const float* xt = prepared + size_t(t) * size_t(cols) + size_t(c0);
                const __m512 xe = _mm512_loadu_ps(xt), xo = _mm512_loadu_ps(xt + 16);
#pragma GCC unroll 2
                for (int r = 0; r < 2; ++r)
                    acc[r][t] = _mm512_fmadd_ps(odd[r], xo, _mm512_fmadd_ps(even[r], xe, acc[r][t]));
            }
        }
    }
#pragma GCC unroll 2
    for (int r = 0; r < 2; ++r)
#pragma GCC unroll 8
        for (int t = 0; t < T; ++t)
            if (r < rows) y[size_t(t) * size_t(ldy) + size_t(row + r)] = _mm512_reduce_add_ps(acc[r][t]);
}

void fourBitFewTokenRows(const QuantView& w, const float* prepared, int tokens, float* y, int ldy, int r0, int r1) {
    using Fn = void (*)(const QuantView&, const float*, int, int, int, float*, int);
    static constexpr Fn byTokens[9] = {nullptr,
                                       fewTokenRowPair<1>,
                                       fewTokenRowPair<2>,
                                       fewTokenRowPair<3>,
                                       fewTokenRowPair<4>,
                                       fewTokenRowPair<5>,
                                       fewTokenRowPair<6>,
                                       fewTokenRowPair<7>,
                                       fewTokenRowPair<8>};
    // 11 tokens run as a batch of 8 and one of 3. count is at least 1 inside the loop, so the null
    // entry is never called.
    for (int t0 = 0; t0 < tokens; t0 += 8) {
        const int count = smaller(8, tokens - t0);
        // Rows go in pairs counted from r0, and an odd range ends with a single row. The output
        // column is the absolute row, so calls on disjoint row ranges write separate entries of y.
        for (int r = r0; r < r1; r += 2)
            byTokens[count](w, prepared + size_t(t0) * size_t(w.cols), w.cols, r, smaller(2, r1 - r),
                            y + size_t(t0) * size_t(ldy), ldy);
    }
}

// The gated delta rule's step with a head's keys and queries held in registers (keyDim ≤ 256).
void deltaRuleStep(float* S, const float* q, const float* k, const float* v, float g, float beta, float* y, int keyDim,
                   int valueDim) {
    // The register arrays hold 16 blocks of 16 floats, so 256 is the largest key size that fits,
    // and there is no tail handling for a size that is not a multiple of 16.
    if (keyDim % 16 != 0 || keyDim > 256) return deltaRuleStepScalar(S, q, k, v, g, beta, y, keyDim, valueDim);
    const int blocks = keyDim / 16;
    __m512 kv[16], qv[16];
    __m512 kqAcc = _mm512_setzero_ps();
    for (int b = 0; b < blocks; ++b) {
        kv[b] = _mm512_loadu_ps(k + 16 * b);
        qv[b] = _mm512_loadu_ps(q + 16 * b);
        kqAcc = _mm512_fmadd_ps(kv[b], qv[b], kqAcc);
    }
    // k · q does not depend on the row, so it is computed once for all values of i.
    const float kq = _mm512_reduce_add_ps(kqAcc);
    const __m512 gv = _mm512_set1_ps(g);
    for (int i = 0; i < valueDim; ++i) {
        float* row = S + size_t(i) * size_t(keyDim);
        __m512 sk = _mm512_setzero_ps(), sq = _mm512_setzero_ps();
        for (int b = 0; b < blocks; ++b) {
            const __m512 r = _mm512_loadu_ps(row + 16 * b);
            sk = _mm512_fmadd_ps(r, kv[b], sk);
            sq = _mm512_fmadd_ps(r, qv[b], sq);
        }
        // Both dot products use the row as it was before this step. d is the scaled error between
        // v[i] and the decayed prediction g · (row · k).
        const float d = (v[i] - g * _mm512_reduce_add_ps(sk)) * beta;
        // This is the updated row times q, found without reading the row again: (g · row + d · k)
        // · q = g · (row · q) + d · (k · q). In one dimension with row = 2, k = 1, q = 3, g = 0.5,
        // v = 4 and beta = 0.5, d is 1.5, the new row is 2.5, and y is 3 + 4.5 = 7.5 = 2.5 · 3.
        y[i] = g * _mm512_reduce_add_ps(sq) + d * kq;
        const __m512 dv = _mm512_set1_ps(d);
        for (int b = 0; b < blocks; ++b)
            _mm512_storeu_ps(row + 16 * b,
                             _mm512_fmadd_ps(dv, kv[b], _mm512_mul_ps(gv, _mm512_loadu_ps(row + 16 * b))));
    }
}

}  // namespace

// The table is built on the first call and shared afterwards, so the returned reference stays
// valid. layout names the input order that groupPair4 expects and panelWidth the stride of micro,
// so each has to change together with its kernel.
const KernelTable& avx512Table() {
    static const KernelTable table{.layout = InputLayout::pairNibble,
                                   .panelWidth = kPanel,
                                   .quantizedGemv = quantizedGemv,
                                   .floatGemv = floatGemv,
                                   .dequantizeRow = dequantizeRow,
                                   .gemmPanel = gemmPanel,
                                   .axpy = axpy,
                                   .expShifted = expShifted,
                                   .geluTanh = geluTanh,
                                   .gemmPanelInt8 = gemmPanelInt8,
                                   .fourBitPanelF32 = fourBitPanelF32,
                                   .bf16PanelF32 = bf16PanelF32,
                                   .fourBitFewTokenRows = fourBitFewTokenRows,
                                   .deltaRuleStep = deltaRuleStep};
    return table;
}

}  // namespace qx::runtime::kernels

#endif
