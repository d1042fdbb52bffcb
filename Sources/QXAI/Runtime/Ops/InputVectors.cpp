/*
 * Reduces batch rows to one vector per input, first by averaging the rows between neighbouring
 * offsets and later by copying each row out and normalising it.
 */
#include "QXAI/Runtime/Ops/InputVectors.h"

#include "QXAI/Runtime/Ops/Pooling.h"

namespace qx::runtime {

std::vector<float> meanOfEachInput(const float* x, std::span<const int> offsets, int width) {
    const size_t inputs = offsets.size() - 1, w = size_t(width);
    std::vector<float> means(inputs * w, 0.0f);
    for (size_t s = 0; s < inputs; ++s) {
        float* mean = means.data() + s * w;
        for (int t = offsets[s]; t < offsets[s + 1]; ++t)
            for (size_t j = 0; j < w; ++j) mean[j] += x[size_t(t) * w + j];
        // Each input needs at least one row: with none, this is infinity and the zero sums become
        // NaN.
        const float inv = 1.0f / float(offsets[s + 1] - offsets[s]);
        for (size_t j = 0; j < w; ++j) mean[j] *= inv;
    }
    return means;
}

std::vector<std::vector<float>> unitVectors(const float* rows, size_t count, int width) {
    std::vector<std::vector<float>> out(count);
    for (size_t s = 0; s < count; ++s) {
        out[s].assign(rows + s * size_t(width), rows + (s + 1) * size_t(width));
        l2Normalize(out[s]);
    }
    return out;
}

}  // namespace qx::runtime
