// Embedding vectors kept as one signed byte a dimension with one float scale a vector: a
// quarter of the memory of floats. Cosine similarity between unit vectors needs about three
// significant digits, and rounding each dimension to the nearest 1/127 of the vector's largest
// magnitude keeps a dot product within about 0.003 of the float one. Internal to QXIndex.
//
//   qx::ByteVector v = qx::ByteVector::of(floats);
//   float s = qx::ByteVector::dot(v.scale, v.values.data(), query.data(), query.size());
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qx {

struct ByteVector {
    float scale = 0;             // value of one step: a dimension is values[i] * scale
    std::vector<int8_t> values;  // each dimension rounded to the nearest step, within ±127

    static ByteVector of(std::span<const float> floats);
    // scale * sum(values[i] * query[i]).
    static float dot(float scale, const int8_t* values, const float* query, size_t count);
};

}  // namespace qx
