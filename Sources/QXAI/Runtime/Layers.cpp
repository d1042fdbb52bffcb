/*
 * Float building blocks of a transformer layer: RMS normalisation, rotary position encoding,
 * attention and scaling to unit length. Rotary::init must run before Rotary::apply, which reads
 * the frequencies it fills in. Rotation works in place on [rows][heads][headDim] vectors, the
 * layout attention reads, where keys and values may have fewer heads than queries. Attention
 * spreads its (query, head) pairs over the thread pool, and each pair writes its own slice of out.
 */
#include "QXAI/Runtime/Layers.h"

#include "QXAI/Runtime/Kernels.h"

#include <algorithm>

namespace qx::runtime {

// x and out may be the same buffer: a row's sum of squares is complete before its first write. The
// row (3, 4) has mean square 12.5, so with a tiny eps inv is about 0.283.
void rmsNormInto(const float* x, float* out, int rows, int width, const float* weight, float offset, float eps) {
    for (int r = 0; r < rows; ++r) {
        const float* xr = x + size_t(r) * size_t(width);
        float* o = out + size_t(r) * size_t(width);
        double ss = 0.0;
        for (int i = 0; i < width; ++i) ss += double(xr[i]) * double(xr[i]);
        const float inv = float(1.0 / std::sqrt(ss / width + double(eps)));
        for (int i = 0; i < width; ++i) o[i] = xr[i] * inv * (offset + (weight ? weight[i] : 0.0f));
    }
}

void rmsNorm(float* x, int rows, int width, const float* weight, float offset, float eps) {
    rmsNormInto(x, x, rows, width, weight, offset, eps);
}

void Rotary::init(int hd, int dims, double th) {
    headDim = hd;
    rotaryDims = dims;
    theta = th;
    inverseFrequency.resize(size_t(dims / 2));
    // For th = 10000 and dims = 4 this gives 1 and 0.01.
    for (int j = 0; j < dims / 2; ++j) inverseFrequency[size_t(j)] = float(std::pow(th, -2.0 * j / dims));
}

void Rotary::apply(float* x, int rows, int heads, const PositionId* positions) const {
    const int half = rotaryDims / 2;
    std::vector<float> cosv(static_cast<size_t>(half)), sinv(static_cast<size_t>(half));
    for (int r = 0; r < rows; ++r) {
        const double p = positions[r].t;
        for (int j = 0; j < half; ++j) {
            const double a = p * double(inverseFrequency[size_t(j)]);
            cosv[size_t(j)] = float(std::cos(a));
            sinv[size_t(j)] = float(std::sin(a));
        }
        for (int h = 0; h < heads; ++h) {
            float* v = x + (size_t(r) * size_t(heads) + size_t(h)) * size_t(headDim);
            // Column j turns with column j + half, not with its neighbour; columns from 2 · half
            // on stay unrotated.
            for (int j = 0; j < half; ++j) {
                const float a = v[j], b = v[j + half];
                v[j] = a * cosv[size_t(j)] - b * sinv[size_t(j)];
                v[j + half] = b * cosv[size_t(j)] + a * sinv[size_t(j)];
            }
        }
    }
}

void attention(const float* q, int queries, int heads, const float* k, const float* v, int keys, int kvHeads,
               int headDim, float scale, const AttentionMask& mask, float* out, ThreadPool& pool) {
    // With 8 heads over 2 key/value heads, group is 4 and query head 5 reads key/value head 1.
    const int group = heads / kvHeads;
    const size_t kvStride = size_t(kvHeads) * size_t(headDim);
    pool.parallelFor(size_t(queries) * size_t(heads), 1, [&](size_t b, size_t e) {
        thread_local std::vector<float> scores;
        scores.resize(size_t(keys));
        for (size_t task = b; task < e; ++task) {
            const int i = int(task / size_t(heads)), h = int(task % size_t(heads));
            const int kvh = h / group;
            const float* qi = q + (size_t(i) * size_t(heads) + size_t(h)) * size_t(headDim);
            const int pos = mask.queryOffset + i;
            // The visible keys are first to last, both inclusive: causal with window 4 at pos 10
            // gives keys 6 to 10. An empty range leaves the output zero.
            int first = 0, last = keys - 1;
            if (mask.causal) last = std::min(last, pos);
            if (mask.window > 0) {
                first = std::max(first, pos - mask.window);
                last = std::min(last, pos + mask.window);
            }
            float* o = out + (size_t(i) * size_t(heads) + size_t(h)) * size_t(headDim);
            std::fill(o, o + headDim, 0.0f);
            if (first > last) continue;
            float maxScore = -INFINITY;
            for (int j = first; j <= last; ++j) {
                const float s = kernels::dot(qi, k + size_t(j) * kvStride + size_t(kvh) * size_t(headDim), headDim) * scale;
                scores[size_t(j)] = s;
                maxScore = std::max(maxScore, s);
            }
            float sum = 0.0f;
            for (int j = first; j <= last; ++j) {
                // Subtracting the largest score keeps every exponent at or below 0, so exp cannot
                // overflow and the best key contributes 1 to sum.
                scores[size_t(j)] = std::exp(scores[size_t(j)] - maxScore);
                sum += scores[size_t(j)];
            }
            const float inv = 1.0f / sum;
            for (int j = first; j <= last; ++j)
                kernels::axpy(scores[size_t(j)] * inv, v + size_t(j) * kvStride + size_t(kvh) * size_t(headDim), o, headDim);
        }
    });
}

void l2Normalize(std::vector<float>& v) {
    double ss = 0.0;
    for (float x : v) ss += double(x) * double(x);
    // A zero or empty vector has no direction, so it stays unchanged.
    if (ss <= 0.0) return;
    const float inv = float(1.0 / std::sqrt(ss));
    for (float& x : v) x *= inv;
}

}  // namespace qx::runtime
