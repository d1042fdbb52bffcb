// Zeroes the first `cols` floats of `rows` rows `ld` floats apart, before a panel product adds
// into them. A strip of 32 (the AVX-512 panel) is cleared with fixed-size stores: a call to
// memset for every row costs a few percent of a whole product.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace qx::runtime {

inline void zeroStrip(float* y, int rows, size_t ld, int cols) {
    if (cols == 32) {
        for (int r = 0; r < rows; ++r) std::memset(y + size_t(r) * ld, 0, 32 * sizeof(float));
        return;
    }
    for (int r = 0; r < rows; ++r) std::fill_n(y + size_t(r) * ld, cols, 0.0f);
}

}  // namespace qx::runtime
