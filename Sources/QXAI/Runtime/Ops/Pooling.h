// What turns an encoder's token rows into one embedding: the mean over the rows and the L2
// normalisation of the result.
//
//   std::vector<float> pooled = meanOfRows(x, tokens, hidden);
//   l2Normalize(pooled);
//
// Pure functions on the calling thread.
#pragma once

#include <vector>

namespace qx::runtime {

// The mean of `rows` rows of `width` floats, summed row after row in f32.
std::vector<float> meanOfRows(const float* x, int rows, int width);

// v ← v / |v| (sum of squares in double); a zero vector stays zero.
void l2Normalize(std::vector<float>& v);

}  // namespace qx::runtime
