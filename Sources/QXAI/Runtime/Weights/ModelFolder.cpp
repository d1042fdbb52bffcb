/*
 * Opens a model folder in a fixed order: config.json, then the weights, then the quantization
 * block, and last the text model's tensor prefix, which needs the tensor names. A failure at one
 * step returns its error at once, so a folder is never handed out half filled. The accessors then
 * only look things up in the parsed config.
 */
#include "QXAI/Runtime/Weights/ModelFolder.h"

#include "QXCore/FileBytes.h"

namespace qx::runtime {

namespace fs = std::filesystem;

namespace {
constexpr size_t kMaxConfigBytes = 8u << 20;  // real configs are a few KiB
constexpr int64_t kMaxGroupSize = 1 << 16;
}  // namespace

Result<ModelFolder> ModelFolder::open(const fs::path& folder) {
    ModelFolder m;
    m.path_ = folder;
    // Only a file that is not there is missing; a FIFO, a folder or an oversized file in its
    // place is there and unusable.
    const WholeFile text = readWholeFileOrWhy(folder / "config.json", kMaxConfigBytes);
    if (text.problem == WholeFile::Problem::missing)
        return Error("Configurazione del modello mancante: " + (folder / "config.json").string());
    if (text.problem != WholeFile::Problem::none)
        return Error("Configurazione del modello non valida: " + (folder / "config.json").string());
    // Exceptions are off: malformed JSON yields a discarded value, which the object test below
    // refuses as well.
    m.config_ = nlohmann::json::parse(text.bytes, nullptr, false);
    if (!m.config_.is_object()) return Error("Configurazione del modello non valida");
    auto store = TensorStore::openFolder(folder);
    if (!store) return store.error();
    m.tensors_ = std::move(*store);

    // The first key holding an object decides and ends the search; an absent or null one lets the
    // next be tried.
    for (const char* key : {"quantization", "quantization_config"}) {
        auto it = m.config_.find(key);
        if (it != m.config_.end() && it->is_object()) {
            ConfigReader q(*it);
            m.quantization_.present = true;
            m.quantization_.groupSize = int(q.integer("group_size", 64, 1, kMaxGroupSize));
            m.quantization_.bits = int(q.integer("bits", 4, 1, 8));
            if (auto st = q.status(); !st) return st.error();
            break;
        }
        // Any other value, such as a string or a list, is an error rather than being taken for an
        // unquantized model.
        if (it != m.config_.end() && !it->is_null())
            return Error(std::string("Configurazione del modello non valida: ") + key);
    }
    // The embedding table names the text model's prefix in every layout we know.
    std::string best;
    // The shortest prefix wins, so "model." beats "model.extra.", and since names() is sorted, the
    // first in order wins a tie. Without a match the prefix stays empty.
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

// The reference points into config_, so it must not outlive this folder.
const nlohmann::json& ModelFolder::textConfig() const {
    auto it = config_.find("text_config");
    if (it != config_.end() && it->is_object()) return *it;
    return config_;
}

// A nested type wins over the top-level one; the result is empty when neither is a string.
std::string ModelFolder::modelType() const {
    const auto& c = textConfig();
    auto it = c.find("model_type");
    if (it != c.end() && it->is_string()) return it->get<std::string>();
    it = config_.find("model_type");
    return it != config_.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace qx::runtime
