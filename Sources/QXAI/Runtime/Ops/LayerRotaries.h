// The rotaries of a stack of layers that differ by kind (sliding or full attention, head
// width): layers of one kind share one rotary, and, in a pass, one table of angles.
//
//   LayerRotaries r;
//   r.add({sliding, headDim}, [&] { return Rotary::proportional(headDim, partial, theta); });  // per layer
//   const auto tables = r.consecutiveTables(longest);
//   r.of(layer); tables[r.kindOf(layer)];
//
// Immutable once every layer is added.
#pragma once

#include "QXAI/Runtime/Ops/Rotary.h"

#include <functional>
#include <utility>
#include <vector>

namespace qx::runtime {

class LayerRotaries {
public:
    // The next layer is of kind `kind`; `make` builds that kind's rotary the first time it comes.
    void add(std::pair<int, int> kind, const std::function<Rotary()>& make);

    const Rotary& of(int layer) const { return rotaries_[kindOf_[size_t(layer)]]; }
    size_t kindOf(int layer) const { return kindOf_[size_t(layer)]; }
    // Angles of positions 0 … count − 1, one table per kind in the order kindOf() counts.
    std::vector<std::vector<float>> consecutiveTables(int count) const;

private:
    std::vector<std::pair<int, int>> kinds_;
    std::vector<Rotary> rotaries_;
    std::vector<size_t> kindOf_;
};

}  // namespace qx::runtime
