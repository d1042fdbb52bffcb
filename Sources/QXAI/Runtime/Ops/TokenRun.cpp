/*
 * Lays several encoder inputs end to end as one block of rows, validates them and fills in their
 * embeddings. The checks belong before the other two steps, which do not repeat them.
 */
#include "QXAI/Runtime/Ops/TokenRun.h"

#include "QXAI/Runtime/Ops/Embedding.h"

#include <algorithm>

namespace qx::runtime {

// Inputs of 3 and 5 tokens give offsets 0, 3, 8, positions 0–2 then 0–4, and longest 5.
TokenRun::TokenRun(std::span<const EncoderInput> inputs) {
    for (const EncoderInput& in : inputs) {
        const int count = int(in.tokens.size());
        for (int i = 0; i < count; ++i) positions.push_back({i, i, i});
        offsets.push_back(offsets.back() + count);
        longest = std::max(longest, count);
    }
}

Status checkEncoderInputs(std::span<const EncoderInput> inputs, int vocabulary, int maxTokens) {
    for (const EncoderInput& in : inputs) {
        if (in.tokens.empty()) return Error("Nessun token da elaborare");
        if (int(in.tokens.size()) > maxTokens) return Error("Testo troppo lungo per il modello");
        if (!tokensInTable(in.tokens, vocabulary)) return Error("Token fuori dal vocabolario");
        // An injected span may be empty, but its row pointer must still be set.
        if (in.injected && (in.injected->firstToken < 0 || in.injected->count < 0 || !in.injected->rows ||
                            in.injected->firstToken + in.injected->count > int(in.tokens.size())))
            return Error("Righe dell'immagine fuori dalla sequenza");
    }
    return {};
}

void embedTokenRun(const Linear& table, std::span<const EncoderInput> inputs, const TokenRun& run, float scale,
                   float* x) {
    // The run must come from these same inputs in the same order, since its offsets decide where
    // each one is written.
    for (size_t s = 0; s < inputs.size(); ++s)
        embedRows(table, inputs[s].tokens, inputs[s].injected, 0, scale,
                  x + size_t(run.offsets[s]) * size_t(table.inFeatures()));
}

}  // namespace qx::runtime
