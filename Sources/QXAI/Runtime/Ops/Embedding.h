// The rows a model starts from: each token's row of the embedding table, or the injected row
// (a picture's features) where the injected span covers the token.
//
//   embedRows(embedding, tokens, injected, 0, std::sqrt(float(hidden)), x);   // scaled text rows
//
// Pure; writes tokens.size() rows of table.inFeatures() floats.
#pragma once

#include "QXAI/Runtime/Models/Model.h"
#include "QXAI/Runtime/Ops/Linear.h"

#include <cstdint>
#include <span>

namespace qx::runtime {

// Every token is a row of a table with `rows` rows.
bool tokensInTable(std::span<const int32_t> tokens, int rows);

// Token i is token firstIndex + i of the whole input (the index `injected` counts in). Table rows
// are multiplied by `scale` (skipped at 1); injected rows are copied as they are, already in the
// model's scale.
void embedRows(const Linear& table, std::span<const int32_t> tokens, const InjectedEmbeddings* injected, int firstIndex,
               float scale, float* rows);

}  // namespace qx::runtime
