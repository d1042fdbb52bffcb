// Whole attention in bf16: scores and weighted values are panel products of bf16 pairs with f32
// sums (AVX-512 BF16), the softmax in 16 lanes. Every query sees every key; thousands of each
// per head, as the patches of a picture.
#include "QXAI/Runtime/Ops/AttentionPaths.h"

#include "QXAI/Runtime/Avx512Math.h"
#include "QXAI/Runtime/BufferPool.h"
#include "QXAI/Runtime/Kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace qx::runtime::attention_paths {

namespace {

constexpr int kRowBlock = 48;  // query rows per task: their scores stay in L2 beside the panels

#if defined(__x86_64__)
// row[j] ← e^(row[j] − max) for j < n; returns the sum.
QX_MATH_AVX512 float expShifted(float* row, int n, float max) {
    const __m512 m = _mm512_set1_ps(max);
    __m512 sum = _mm512_setzero_ps();
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        const __m512 e = exp512(_mm512_sub_ps(_mm512_loadu_ps(row + j), m));
        _mm512_storeu_ps(row + j, e);
        sum = _mm512_add_ps(sum, e);
    }
    if (j < n) {
        // Only the remaining lanes are loaded and stored: with n = 35 the loop stops at j = 32 and
        // the mask is binary 111, so memory past the row is left alone.
        const __mmask16 tail = __mmask16((1u << (n - j)) - 1u);
        const __m512 e = exp512(_mm512_sub_ps(_mm512_maskz_loadu_ps(tail, row + j), m));
        _mm512_mask_storeu_ps(row + j, tail, e);
        // Unused lanes were loaded as 0 and now hold e^(−max), so they are masked out before they
        // can reach the sum.
        sum = _mm512_add_ps(sum, _mm512_maskz_mov_ps(tail, e));
    }
    return _mm512_reduce_add_ps(sum);
}

QX_MATH_AVX512 float rowMax(const float* row, int n) {
    // Starting from −∞ lets any score win, and rows shorter than 16 are decided by the scalar loop
    // alone.
    __m512 m = _mm512_set1_ps(-INFINITY);
    int j = 0;
    for (; j + 16 <= n; j += 16) m = _mm512_max_ps(m, _mm512_loadu_ps(row + j));
    float best = _mm512_reduce_max_ps(m);
    for (; j < n; ++j) best = std::max(best, row[j]);
    return best;
}
#endif

}  // namespace

bool wholeBf16Available(int headDim) {
#if defined(__x86_64__)
    // An odd headDim cannot be cut into bf16 pairs, and the packing in wholeBf16() is written for
    // panels of exactly 32 columns.
    return kernels::bf16Prefill() && headDim % 2 == 0 && kernels::panelWidth() == 32;
#else
    (void)headDim;
    return false;
#endif
}

void wholeBf16(const AttentionCall& call, ThreadPool& pool) {
#if defined(__x86_64__)
    const float *q = call.q, *k = call.k, *v = call.v;
    float* out = call.out;
    // n stands for both the query and the key count, and call.mask is not read here: attend() must
    // have checked that the counts match and nothing is masked.
    const int n = call.queries, heads = call.heads, kvHeads = call.kvHeads, D = call.headDim;
    const float scale = call.scale;
    const int W = 32, pairsD = D / 2;
    // With 70 keys there are 3 key panels, 96 padded keys and 48 key pairs; a headDim of 72 gives
    // 36 pairs per key and 3 column panels.
    const int keyPanels = (n + W - 1) / W, paddedKeys = keyPanels * W, keyPairs = paddedKeys / 2;
    const int dimPanels = (D + W - 1) / W;
    const size_t kvStride = size_t(kvHeads) * size_t(D), qStride = size_t(heads) * size_t(D);
    const size_t keyPanelSize = size_t(pairsD) * W, valuePanelSize = size_t(keyPairs) * W;
    // Keys: panel kp holds pair p of keys kp·32 + j at [p][j]; values: panel dp holds the keys'
    // pair jp of column dp·32 + d at [jp][d]. Missing keys and columns are zero.
    Buffer kPacked = BufferPool::shared().acquire(size_t(kvHeads) * size_t(keyPanels) * keyPanelSize);
    Buffer vPacked = BufferPool::shared().acquire(size_t(kvHeads) * size_t(dimPanels) * valuePanelSize);
    // One bf16 pair takes the 4 bytes of a float, so sizes counted in pairs also serve as float
    // counts for the buffers.
    auto* kp32 = reinterpret_cast<uint32_t*>(kPacked.data());
    auto* vp32 = reinterpret_cast<uint32_t*>(vPacked.data());
    // The first value goes in the low half, which on x86 matches two consecutive uint16_t in
    // memory. That is how the queries and weights below are laid out before being read as pairs.
    auto pairOf = [](float a, float b) { return uint32_t(floatToBf16(a)) | (uint32_t(floatToBf16(b)) << 16); };
    pool.parallelFor(size_t(kvHeads) * size_t(keyPanels), 4, [&](size_t b, size_t e) {
        for (size_t task = b; task < e; ++task) {
            const int h = int(task / size_t(keyPanels)), panel = int(task % size_t(keyPanels));
            uint32_t* dst = kp32 + task * keyPanelSize;
            for (int j = 0; j < W; ++j) {
                const int key = panel * W + j;
                // A null source marks a lane past the last key, which is packed as zeros.
                const float* src = key < n ? k + size_t(key) * kvStride + size_t(h) * size_t(D) : nullptr;
                for (int p = 0; p < pairsD; ++p)
                    dst[size_t(p) * W + size_t(j)] = src ? pairOf(src[2 * p], src[2 * p + 1]) : 0u;
            }
            // The same task packs the values of these 32 keys (16 pairs) for every column panel.
            for (int dp = 0; dp < dimPanels; ++dp) {
                uint32_t* vdst = vp32 + (size_t(h) * size_t(dimPanels) + size_t(dp)) * valuePanelSize;
                // Key panel 2 holds keys 64 to 95, so it fills value pairs 32 to 47. Each task
                // therefore writes its own rows of the shared value panels. With 70 keys, pair 34
                // is keys 68 and 69, and the later pairs are zero.
                for (int jp = panel * W / 2; jp < (panel + 1) * W / 2; ++jp)
                    for (int d = 0; d < W; ++d) {
                        const int col = dp * W + d, k0 = 2 * jp, k1 = 2 * jp + 1;
                        const float a =
                            col < D && k0 < n ? v[size_t(k0) * kvStride + size_t(h) * size_t(D) + size_t(col)] : 0.0f;
                        const float c =
                            col < D && k1 < n ? v[size_t(k1) * kvStride + size_t(h) * size_t(D) + size_t(col)] : 0.0f;
                        vdst[size_t(jp) * W + size_t(d)] = pairOf(a, c);
                    }
            }
        }
    });

    const int group = heads / kvHeads, blocks = (n + kRowBlock - 1) / kRowBlock;
    // Tasks go by query head, so heads of one group score separately against the same packed kv
    // head. With n = 1000 each head has 21 blocks, the last holding 40 rows.
    pool.parallelFor(size_t(heads) * size_t(blocks), 1, [&](size_t b, size_t e) {
        thread_local std::vector<float> scores, oBlock, sums;
        thread_local std::vector<uint16_t> qb, pb;
        scores.resize(size_t(kRowBlock) * size_t(paddedKeys));
        // Rows are as wide as whole column panels, which can exceed headDim; only the first D
        // columns are copied out at the end.
        oBlock.resize(size_t(kRowBlock) * size_t(dimPanels) * W);
        sums.resize(kRowBlock);
        qb.resize(size_t(kRowBlock) * size_t(D));
        pb.resize(size_t(kRowBlock) * size_t(paddedKeys));
        for (size_t task = b; task < e; ++task) {
            const int h = int(task / size_t(blocks)), r0 = int(task % size_t(blocks)) * kRowBlock;
            const int rows = std::min(kRowBlock, n - r0), kvh = h / group;
            for (int r = 0; r < rows; ++r) {
                const float* src = q + size_t(r0 + r) * qStride + size_t(h) * size_t(D);
                // The scale is applied in f32 before rounding, so each query value is rounded just
                // once.
                for (int d = 0; d < D; ++d) qb[size_t(r) * size_t(D) + size_t(d)] = floatToBf16(src[d] * scale);
            }
            // The buffer is kept per thread and may still hold an earlier block's weights.
            std::fill(scores.begin(), scores.begin() + std::ptrdiff_t(size_t(rows) * size_t(paddedKeys)), 0.0f);
            for (int panel = 0; panel < keyPanels; ++panel)
                kernels::gemmPanelBf16(reinterpret_cast<const uint32_t*>(qb.data()), pairsD, rows,
                                       kp32 + (size_t(kvh) * size_t(keyPanels) + size_t(panel)) * keyPanelSize, pairsD,
                                       std::min(W, n - panel * W), scores.data() + size_t(panel) * W, paddedKeys);
            for (int r = 0; r < rows; ++r) {
                float* row = scores.data() + size_t(r) * size_t(paddedKeys);
                // The row is left unnormalised, with its largest weight near 1, and the f32 sum is
                // set aside. Dividing only after the value product keeps the division out of the
                // bf16 rounding.
                sums[size_t(r)] = expShifted(row, n, rowMax(row, n));
                uint16_t* p = pb.data() + size_t(r) * size_t(paddedKeys);
                kernels::toBf16(row, n, p);
                // The value product reads whole pairs up to the padded key count, so the weights
                // past the last key are cleared; otherwise they would be left over from earlier
                // use of this thread's buffer.
                std::fill(p + n, p + paddedKeys, uint16_t(0));
            }
            std::fill(oBlock.begin(), oBlock.begin() + std::ptrdiff_t(size_t(rows) * size_t(dimPanels) * W), 0.0f);
            for (int dp = 0; dp < dimPanels; ++dp)
                kernels::gemmPanelBf16(reinterpret_cast<const uint32_t*>(pb.data()), keyPairs, rows,
                                       vp32 + (size_t(kvh) * size_t(dimPanels) + size_t(dp)) * valuePanelSize, keyPairs,
                                       std::min(W, D - dp * W), oBlock.data() + size_t(dp) * W, dimPanels * W);
            for (int r = 0; r < rows; ++r) {
                // The largest term of the sum is about 1, so for finite scores this never divides
                // by zero.
                const float inv = 1.0f / sums[size_t(r)];
                float* dst = out + size_t(r0 + r) * qStride + size_t(h) * size_t(D);
                const float* o = oBlock.data() + size_t(r) * size_t(dimPanels) * W;
                for (int d = 0; d < D; ++d) dst[d] = o[d] * inv;
                // The gate is applied to the normalised f32 row, after the division, as in the
                // other two paths.
                gateRow(call.gate, r0 + r, h, dst, D);
            }
        }
    });
#else
    (void)call;
    (void)pool;
#endif
}

}  // namespace qx::runtime::attention_paths
