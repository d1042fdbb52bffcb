// The sizes of a stack of transformer blocks as config.json spells them: what every test model
// and every benchmark model writes alike, whatever its architecture adds around them.
//
//   nlohmann::json config = qxtest::blockSizesJson(hidden, intermediate, layers, heads, kvHeads, headDim);
//   config.update({{"model_type", "qwen3"}, {"rope_theta", 10000.0}});
#pragma once

#include <nlohmann/json.hpp>

namespace qxtest {

inline nlohmann::json blockSizesJson(int hidden, int intermediate, int layers, int heads, int kvHeads, int headDim) {
    return {{"hidden_size", hidden},        {"intermediate_size", intermediate}, {"num_hidden_layers", layers},
            {"num_attention_heads", heads}, {"num_key_value_heads", kvHeads},    {"head_dim", headDim}};
}

}  // namespace qxtest
