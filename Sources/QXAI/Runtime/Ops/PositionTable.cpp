/*
 * Adds two table rows to each patch's embedding, one chosen by its column and one by its row in
 * the grid.
 */
#include "QXAI/Runtime/Ops/PositionTable.h"

#include <vector>

namespace qx::runtime {

void addGridPositions(float* x, const TensorView& table, int positions, const RasterGrid& grid, int width,
                      ThreadPool& pool) {
    const size_t w = size_t(width);
    pool.parallelFor(size_t(grid.count()), 16, [&](size_t b, size_t e) {
        // Each chunk has its own scratch rows, so parallel chunks don't overwrite each other's.
        std::vector<float> ex(w), ey(w);
        for (int t = int(b); t < int(e); ++t) {
            convertToFloat(table, size_t(grid.columnOf(t)) * w, w, ex.data());
            // Entries for grid rows follow those for columns: with 100 positions, grid row 2 reads
            // table row 102.
            convertToFloat(table, (size_t(positions) + size_t(grid.rowOf(t))) * w, w, ey.data());
            float* xr = x + size_t(t) * w;
            for (size_t j = 0; j < w; ++j) xr[j] += ex[j] + ey[j];
        }
    });
}

}  // namespace qx::runtime
