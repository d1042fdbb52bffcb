/*
 * Builds the hybrid decoder's settings from a folder's text config. The block shape comes first,
 * since its layer count fixes the length of the layer list and its head size bounds the rotary
 * width. Later reads go through readers whose status is tested after a group of reads, so a config
 * is handed out only once the text, rotary and top-level readers have all passed.
 */
#include "QXAI/Runtime/Weights/HybridConfig.h"

#include "QXAI/Runtime/Weights/ConfigReader.h"

#include <cmath>

namespace qx::runtime {

Result<HybridConfig> readHybridConfig(const ModelFolder& f) {
    const Error invalid("Configurazione del modello non valida");
    HybridConfig c;
    auto block = readBlockShape(f);
    if (!block) return block.error();
    c.block = *block;

    const nlohmann::json& text = f.textConfig();
    ConfigReader settings = f.settings();
    auto types = text.find("layer_types");
    if (types != text.end()) {
        // One entry per layer is required, so linearLayer ends up as long as the block has layers
        // on both branches.
        if (!types->is_array() || int64_t(types->size()) != c.block.layers) return invalid;
        for (const auto& t : *types) {
            if (!t.is_string()) return invalid;
            const std::string kind = t.get<std::string>();
            if (kind != "linear_attention" && kind != "full_attention") return invalid;
            c.linearLayer.push_back(kind == "linear_attention");
        }
    } else {
        // Full attention closes each group of interval layers: with 4, layers 3, 7 and 11 are full
        // and the rest linear, while 1 makes them all full.
        const int64_t interval = settings.integer("full_attention_interval", 4, 1, 1024);
        for (int64_t i = 0; i < c.block.layers; ++i) c.linearLayer.push_back((i + 1) % interval != 0);
    }

    const int64_t keyHeads = settings.integer("linear_num_key_heads", 1, 1024);
    const int64_t valueHeads = settings.integer("linear_num_value_heads", 1, 4096);
    const int64_t keyDim = settings.integer("linear_key_head_dim", 1, 1024);
    const int64_t valueDim = settings.integer("linear_value_head_dim", 1, 1024);
    const int64_t kernel = settings.integer("linear_conv_kernel_dim", 1, 16);
    if (valueHeads % keyHeads != 0) settings.refuse("linear_num_value_heads");
    c.delta = {int(keyHeads), int(valueHeads), int(keyDim), int(valueDim), int(kernel)};
    c.outputGate = settings.flag("attn_output_gate", true);

    // Rotary settings live in "rope_parameters" (or the older "rope_scaling"), else beside the sizes.
    const nlohmann::json* rope = &text;
    // The first key holding an object wins; a null or other value is passed over.
    for (const char* key : {"rope_parameters", "rope_scaling"}) {
        auto it = text.find(key);
        if (it != text.end() && it->is_object()) {
            rope = &*it;
            break;
        }
    }
    ConfigReader ropeSettings(*rope);
    // The outer value serves as the default of the inner read, so it is itself read and
    // range-checked even when the inner one exists.
    c.ropeTheta = ropeSettings.number("rope_theta", settings.number("rope_theta", 10000.0, 1.0, 1e12), 1.0, 1e12);
    const double partial =
        ropeSettings.number("partial_rotary_factor", settings.number("partial_rotary_factor", 1.0, 0.0, 1.0), 0.0, 1.0);
    if (auto st = ropeSettings.status(); !st) return st.error();
    // Dimensions turn in pairs, so an odd count drops by one: 0.3 of a 64-wide head is 19.2,
    // rounded to 19, then cut to 18.
    c.rotaryDims = int(std::lround(partial * c.block.headDim));
    c.rotaryDims -= c.rotaryDims % 2;
    if (c.ropeTheta <= 1.0 || c.rotaryDims <= 0 || c.rotaryDims > c.block.headDim) return invalid;
    auto sections = rope->find("mrope_section");
    if (sections != rope->end()) {
        if (!sections->is_array() || sections->size() != 3) return invalid;
        int total = 0;
        for (size_t i = 0; i < 3; ++i) {
            if (!(*sections)[i].is_number_integer() || (*sections)[i].get<int64_t>() < 0) return invalid;
            c.sections[i] = int((*sections)[i].get<int64_t>());
            total += c.sections[i];
        }
        // Sections count pairs, not dimensions: 64 rotary dimensions allow a total of 32, such as
        // 11 + 11 + 10.
        if (total > c.rotaryDims / 2) return invalid;
        auto inter = rope->find("mrope_interleaved");
        c.interleaved = inter != rope->end() && inter->is_boolean() && inter->get<bool>();
    }
    // The text config's own setting wins; else the top level's; else tied, as the hub ships it.
    ConfigReader top(f.config());
    c.tied = settings.flag("tie_word_embeddings", top.flag("tie_word_embeddings", true));
    if (auto st = top.status(); !st) return st.error();
    if (auto st = settings.status(); !st) return st.error();
    return c;
}

}  // namespace qx::runtime
