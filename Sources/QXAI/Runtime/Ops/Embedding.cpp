/*
 * Fills a model's starting rows from the embedding table or from injected features. embedRows does
 * no range check itself, so ids go through tokensInTable first.
 */
#include "QXAI/Runtime/Ops/Embedding.h"

#include <cstring>

namespace qx::runtime {

bool tokensInTable(std::span<const int32_t> tokens, int rows) {
    for (int32_t t : tokens)
        if (t < 0 || t >= rows) return false;
    return true;
}

void embedRows(const Linear& table, std::span<const int32_t> tokens, const InjectedEmbeddings* injected, int firstIndex,
               float scale, float* rows) {
    const size_t hidden = size_t(table.inFeatures());
    for (size_t i = 0; i < tokens.size(); ++i) {
        const int global = firstIndex + int(i);
        float* row = rows + i * hidden;
        // With firstIndex 10 and an injected span of 3 from token 12, i = 2, 3, 4 copy injected
        // rows 0, 1, 2; their token ids are not looked up.
        if (injected && global >= injected->firstToken && global < injected->firstToken + injected->count) {
            std::memcpy(row, injected->rows + size_t(global - injected->firstToken) * hidden, sizeof(float) * hidden);
        } else {
            table.row(tokens[i], row);
            if (scale != 1.0f)
                for (size_t j = 0; j < hidden; ++j) row[j] *= scale;
        }
    }
}

}  // namespace qx::runtime
