/*
 * Opens a model folder by parsing config.json, opening the tensor store, then working out the
 * quantisation settings and the text model's tensor prefix. The typed getters read through
 * textConfig(), so nested settings take precedence over the top level as a whole, not key by key.
 */
#include "QXAI/Runtime/ModelFolder.h"

#include <fstream>

namespace qx::runtime {

namespace fs = std::filesystem;

Result<ModelFolder> ModelFolder::open(const fs::path& folder) {
    ModelFolder m;
    m.path_ = folder;
    std::ifstream in(folder / "config.json", std::ios::binary);
    if (!in) return Error("Configurazione del modello mancante: " + (folder / "config.json").string());
    // With exceptions off, malformed JSON yields a discarded value, which the object check below
    // turns into an Error before the weights are opened.
    m.config_ = nlohmann::json::parse(in, nullptr, false);
    if (!m.config_.is_object()) return Error("Configurazione del modello non valida");
    auto store = TensorStore::openFolder(folder);
    if (!store) return store.error();
    m.tensors_ = std::move(*store);

    // The first key holding an object wins, and its absent fields default to groups of 64 and 4
    // bits.
    for (const char* key : {"quantization", "quantization_config"}) {
        auto it = m.config_.find(key);
        if (it != m.config_.end() && it->is_object()) {
            m.quantization_.present = true;
            m.quantization_.groupSize = it->value("group_size", 64);
            m.quantization_.bits = it->value("bits", 4);
            break;
        }
    }
    // The embedding table names the text model's prefix in every layout we know.
    std::string best;
    for (const auto& name : m.tensors_.names()) {
        const std::string suffix = "embed_tokens.weight";
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            std::string p = name.substr(0, name.size() - suffix.size());
            if (p.find("vision") != std::string::npos || p.find("audio") != std::string::npos) continue;
            if (best.empty() || p.size() < best.size()) best = p;
        }
    }
    m.prefix_ = best;
    return m;
}

// The reference points into config_, so it must not outlive this ModelFolder.
const nlohmann::json& ModelFolder::textConfig() const {
    auto it = config_.find("text_config");
    if (it != config_.end() && it->is_object()) return *it;
    return config_;
}

std::string ModelFolder::modelType() const {
    const auto& c = textConfig();
    auto it = c.find("model_type");
    if (it != c.end() && it->is_string()) return it->get<std::string>();
    // A nested config without its own type falls back to the top level's; with neither, the result
    // is empty.
    it = config_.find("model_type");
    return it != config_.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<int64_t> ModelFolder::integer(const std::string& key) const {
    const auto& c = textConfig();
    auto it = c.find(key);
    if (it == c.end() || !it->is_number_integer()) return Error("Configurazione del modello senza " + key);
    return it->get<int64_t>();
}

// A missing key and a value of another type both give the fallback; 64.0 is not an integer here.
int64_t ModelFolder::integer(const std::string& key, int64_t fallback) const {
    const auto& c = textConfig();
    auto it = c.find(key);
    return it != c.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}

// Integers count too, so 10000 reads as 10000.0.
double ModelFolder::number(const std::string& key, double fallback) const {
    const auto& c = textConfig();
    auto it = c.find(key);
    return it != c.end() && it->is_number() ? it->get<double>() : fallback;
}

bool ModelFolder::flag(const std::string& key, bool fallback) const {
    const auto& c = textConfig();
    auto it = c.find(key);
    return it != c.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace qx::runtime
