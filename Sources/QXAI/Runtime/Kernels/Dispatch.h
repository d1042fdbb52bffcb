// The active level's kernel table for the runtime's modules whose vector forms live in the
// per-level files (FourBitPairs, FewTokenKernel, GatedDeltaNet): they check what they need, then
// call the table's entry with the matrix as a plain view. Not for the per-level files themselves
// (KernelTable.h says why they include nothing but that header).
#pragma once

#include "QXAI/Runtime/Kernels.h"
#include "QXAI/Runtime/Kernels/KernelTable.h"

namespace qx::runtime::kernels {

const KernelTable& activeTable();
QuantView viewOf(const QuantizedMatrix& w);

}  // namespace qx::runtime::kernels
