#include "QXAI/Runtime/Ops/TokenRun.h"

#include <algorithm>
#include <cstring>

namespace qx::runtime {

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
        if (std::any_of(in.tokens.begin(), in.tokens.end(), [&](int32_t t) { return t < 0 || t >= vocabulary; }))
            return Error("Token fuori dal vocabolario");
        if (in.injected && (in.injected->firstToken < 0 || in.injected->count < 0 || !in.injected->rows ||
                            in.injected->firstToken + in.injected->count > int(in.tokens.size())))
            return Error("Righe dell'immagine fuori dalla sequenza");
    }
    return {};
}

void embedTokenRun(const Linear& table, std::span<const EncoderInput> inputs, const TokenRun& run, float scale,
                   float* x) {
    const size_t width = size_t(table.inFeatures());
    for (size_t s = 0; s < inputs.size(); ++s) {
        const EncoderInput& in = inputs[s];
        const InjectedEmbeddings* inj = in.injected;
        for (int i = 0; i < int(in.tokens.size()); ++i) {
            float* row = x + size_t(run.offsets[s] + i) * width;
            if (inj && i >= inj->firstToken && i < inj->firstToken + inj->count) {
                std::memcpy(row, inj->rows + size_t(i - inj->firstToken) * width, sizeof(float) * width);
            } else {
                table.row(in.tokens[size_t(i)], row);
                for (size_t j = 0; j < width; ++j) row[j] *= scale;
            }
        }
    }
}

}  // namespace qx::runtime
