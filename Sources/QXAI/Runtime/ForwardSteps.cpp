/*
 * Checks a whole call before running any of it, so a rejected call leaves the sequence as it was.
 * The caller's step function then gets matching slices of tokens and positions in order and does
 * the layer work; this code itself changes only nextPosition, after the last step has succeeded.
 */
#include "QXAI/Runtime/ForwardSteps.h"

#include <algorithm>

namespace qx::runtime {

Status forwardInSteps(Sequence& seq, size_t layerCount, int vocabularyRows, std::span<const int32_t> tokens,
                      std::span<const PositionId> positions, const InjectedEmbeddings* injected, float* lastLogits,
                      const ForwardStep& step) {
    if (tokens.empty()) return Error("Nessun token da elaborare");
    if (seq.layers.size() != layerCount) return Error("Sequenza di un altro modello");
    for (int32_t t : tokens)
        if (t < 0 || t >= vocabularyRows) return Error("Token fuori dal vocabolario");
    // Added as size_t so that large values cannot overflow int.
    if (injected && (injected->count < 0 || injected->firstToken < 0 || !injected->rows ||
                     size_t(injected->firstToken) + size_t(injected->count) > tokens.size()))
        return Error("Immagine fuori dal prompt");
    // Declared out here because positions may point into it until the end of the function.
    std::vector<PositionId> running;
    if (positions.empty()) {
        running.resize(tokens.size());
        for (size_t i = 0; i < tokens.size(); ++i) {
            const int32_t p = seq.nextPosition + int32_t(i);
            running[i] = {p, p, p};
        }
        positions = running;
    } else if (positions.size() != tokens.size()) {
        return Error("Posizioni e token non corrispondono");
    }
    // 1200 tokens run as 512, 512 and 176, at offsets 0, 512 and 1024.
    for (size_t start = 0; start < tokens.size(); start += kPrefillStep) {
        const size_t n = std::min<size_t>(kPrefillStep, tokens.size() - start);
        const bool last = start + n == tokens.size();
        if (auto s =
                step(tokens.subspan(start, n), positions.subspan(start, n), int(start), last ? lastLogits : nullptr);
            !s)
            return s;
    }
    // Text after the prompt continues past the highest position used (an image may spread
    // wider than it is long).
    const PositionId& p = positions.back();
    seq.nextPosition = std::max({p.t, p.h, p.w}) + 1;
    return {};
}

}  // namespace qx::runtime
