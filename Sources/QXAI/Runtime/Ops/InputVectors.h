// What turns the rows of a batch laid end to end (a TokenRun) into one vector per input: the
// mean of each input's rows, and, after any linear map of those means, their unit vectors.
//
//   std::vector<float> means = meanOfEachInput(x, run.offsets, hidden);   // inputs × hidden
//   out = unitVectors(means.data(), run.inputs(), hidden);
//
// Pure functions on the calling thread.
#pragma once

#include <span>
#include <vector>

namespace qx::runtime {

// Input s's rows summed in f32 one after another, then times 1 / count.
std::vector<float> meanOfEachInput(const float* x, std::span<const int> offsets, int width);

// Each of `count` rows of `width` floats as a vector of its own, scaled to unit length (a zero
// row stays zero).
std::vector<std::vector<float>> unitVectors(const float* rows, size_t count, int width);

}  // namespace qx::runtime
