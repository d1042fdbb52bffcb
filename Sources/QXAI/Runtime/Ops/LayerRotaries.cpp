/*
 * Keeps one rotary per distinct kind and maps each layer, in the order added, to its kind's index.
 */
#include "QXAI/Runtime/Ops/LayerRotaries.h"

#include <algorithm>

namespace qx::runtime {

void LayerRotaries::add(std::pair<int, int> kind, const std::function<Rotary()>& make) {
    auto found = std::find(kinds_.begin(), kinds_.end(), kind);
    if (found == kinds_.end()) {
        kinds_.push_back(kind);
        rotaries_.push_back(make());
        found = kinds_.end() - 1;
    }
    // Kinds A, B, A give kindOf_ = {0, 1, 0}, with make() called only twice.
    kindOf_.push_back(size_t(found - kinds_.begin()));
}

std::vector<std::vector<float>> LayerRotaries::consecutiveTables(int count) const {
    std::vector<std::vector<float>> tables;
    for (const Rotary& r : rotaries_) tables.push_back(r.consecutiveTable(count));
    return tables;
}

}  // namespace qx::runtime
