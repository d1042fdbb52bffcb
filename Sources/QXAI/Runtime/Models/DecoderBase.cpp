/*
 * Drives a decoder over one call: the arguments are checked first, then the tokens go to the
 * derived class's chunk() in order, piece by piece. The Sequence links the pieces, so each must
 * finish before the next starts. embedTokens() and finalLogits() serve chunk() at its two ends,
 * before the blocks and after them.
 */
#include "QXAI/Runtime/Models/DecoderBase.h"

#include "QXAI/Runtime/Ops/Embedding.h"
#include "QXAI/Runtime/Ops/Positions.h"
#include "QXAI/Runtime/Ops/RmsNorm.h"

#include <algorithm>

namespace qx::runtime {

Status DecoderBase::forward(Sequence& seq, std::span<const int32_t> tokens, std::span<const PositionId> positions,
                            const InjectedEmbeddings* injected, float* lastLogits) {
    // The code below needs at least one token: positions.back() and a final chunk exist only then.
    if (tokens.empty()) return Error("Nessun token da elaborare");
    if (seq.layers.size() != layerCount()) return Error("Sequenza di un altro modello");
    if (!tokensInTable(tokens, embedding.outFeatures())) return Error("Token fuori dal vocabolario");
    // Negative values are rejected before the casts, where they would wrap to huge sizes.
    if (injected && (injected->count < 0 || injected->firstToken < 0 || !injected->rows ||
                     size_t(injected->firstToken) + size_t(injected->count) > tokens.size()))
        return Error("Immagine fuori dal prompt");
    std::vector<PositionId> running;
    if (positions.empty()) {
        // positions becomes a view of running, so running is declared outside this branch to
        // outlive the chunks.
        running = consecutivePositions(tokens.size(), seq.nextPosition);
        positions = running;
    } else if (positions.size() != tokens.size()) {
        return Error("Posizioni e token non corrispondono");
    }
    // For example, 1200 tokens run as 512, 512 and 176, starting at 0, 512 and 1024; the third
    // alone gets lastLogits.
    for (size_t start = 0; start < tokens.size(); start += kPrefillStep) {
        const size_t n = std::min<size_t>(kPrefillStep, tokens.size() - start);
        const bool last = start + n == tokens.size();
        const Chunk c{tokens.subspan(start, n), positions.subspan(start, n), injected, int(start),
                      last ? lastLogits : nullptr};
        if (auto s = chunk(seq, c); !s) return s;
    }
    // Text after the prompt continues past the highest position used (an image may spread
    // wider than it is long).
    const PositionId& p = positions.back();
    seq.nextPosition = std::max({p.t, p.h, p.w}) + 1;
    return {};
}

size_t DecoderBase::embeddingAndHeadBytes() const {
    // The max keeps an empty table from dividing by zero.
    const size_t row = embedding.weightBytes() / size_t(std::max(1, embedding.outFeatures()));
    return row + (head ? head->weightBytes() : embedding.weightBytes());
}

void DecoderBase::embedTokens(const Chunk& c, float* rows) const {
    embedRows(embedding, c.tokens, c.injected, c.offset, 1.0f, rows);
}

void DecoderBase::finalLogits(const float* row, float* scratch, float eps, float* lastLogits, ThreadPool& pool) const {
    rmsNorm(row, scratch, 1, embedding.inFeatures(), finalNorm.data(), 0.0f, eps);
    (head ? *head : embedding).forward(scratch, 1, lastLogits, pool);
}

// The last "model." and what follows it are replaced: "language_model.model." gives
// "language_model.lm_head".
std::string outputHeadName(const std::string& prefix) {
    const auto dot = prefix.rfind("model.");
    return dot == std::string::npos ? "lm_head" : prefix.substr(0, dot) + "lm_head";
}

}  // namespace qx::runtime
