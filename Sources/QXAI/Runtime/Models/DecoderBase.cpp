#include "QXAI/Runtime/Models/DecoderBase.h"

#include "QXAI/Runtime/Ops/Layers.h"

#include <algorithm>
#include <cstring>

namespace qx::runtime {

Status DecoderBase::forward(Sequence& seq, std::span<const int32_t> tokens, std::span<const PositionId> positions,
                            const InjectedEmbeddings* injected, float* lastLogits) {
    if (tokens.empty()) return Error("Nessun token da elaborare");
    if (seq.layers.size() != layerCount()) return Error("Sequenza di un altro modello");
    for (int32_t t : tokens)
        if (t < 0 || t >= embedding.outFeatures()) return Error("Token fuori dal vocabolario");
    if (injected && (injected->count < 0 || injected->firstToken < 0 || !injected->rows ||
                     size_t(injected->firstToken) + size_t(injected->count) > tokens.size()))
        return Error("Immagine fuori dal prompt");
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
    const size_t row = embedding.weightBytes() / size_t(std::max(1, embedding.outFeatures()));
    return row + (head ? head->weightBytes() : embedding.weightBytes());
}

void DecoderBase::embedTokens(const Chunk& c, float* rows) const {
    const size_t hidden = size_t(embedding.inFeatures());
    const InjectedEmbeddings* injected = c.injected;
    for (size_t i = 0; i < c.tokens.size(); ++i) {
        const int global = c.offset + int(i);
        float* row = rows + i * hidden;
        if (injected && global >= injected->firstToken && global < injected->firstToken + injected->count)
            std::memcpy(row, injected->rows + size_t(global - injected->firstToken) * hidden, sizeof(float) * hidden);
        else
            embedding.row(c.tokens[i], row);
    }
}

void DecoderBase::finalLogits(const float* row, float* scratch, float eps, float* lastLogits, ThreadPool& pool) const {
    rmsNorm(row, scratch, 1, embedding.inFeatures(), finalNorm.data(), 0.0f, eps);
    (head ? *head : embedding).forward(scratch, 1, lastLogits, pool);
}

void addSwiGlu(const Linear& gate, const Linear& up, const Linear& down, float* h, int rows, float* g, float* u,
               float* x, ThreadPool& pool) {
    Linear::forwardShared({{&gate, g}, {&up, u}}, h, rows, pool);
    const size_t values = size_t(rows) * size_t(gate.outFeatures());
    // Thousands of transcendental calls per token: spread them like the matrix work.
    pool.parallelFor(values, 4096, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) g[i] = silu(g[i]) * u[i];
    });
    down.forward(g, rows, h, pool);
    const size_t width = size_t(rows) * size_t(down.outFeatures());
    for (size_t i = 0; i < width; ++i) x[i] += h[i];
}

std::string outputHeadName(const std::string& prefix) {
    const auto dot = prefix.rfind("model.");
    return dot == std::string::npos ? "lm_head" : prefix.substr(0, dot) + "lm_head";
}

}  // namespace qx::runtime
