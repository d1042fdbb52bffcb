// A model repository described by its layout alone: config.json and every tensor's name, dtype
// and shape. Tests write a layout over a sparse data region to check a loader's mapping of a
// full-size checkpoint; benchmarks fill it with random weights.
//
//   qxtest::ModelLayout layout{config, {}};
//   qxtest::addQuantized(layout, "model.embed_tokens", vocab, hidden);
//   qxtest::writeModelLayout(folder, layout, fillOrNull);
#pragma once

#include "QXAI/Runtime/Weights/SafeTensors.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace qxtest {

struct LayoutTensor {
    std::string name;
    qx::runtime::DType dtype;
    std::vector<int64_t> shape;
};

struct ModelLayout {
    nlohmann::json config;
    std::vector<LayoutTensor> tensors;
};

// The three tensors of an MLX 4-bit [rows][cols] matrix: packed words, bf16 scales and biases.
inline void addQuantized(ModelLayout& layout, const std::string& prefix, int64_t rows, int64_t cols) {
    using qx::runtime::DType;
    layout.tensors.push_back({prefix + ".weight", DType::u32, {rows, cols / 8}});
    layout.tensors.push_back({prefix + ".scales", DType::bf16, {rows, cols / 64}});
    layout.tensors.push_back({prefix + ".biases", DType::bf16, {rows, cols / 64}});
}

// Writes config.json and model.safetensors; `fill` (may be empty) writes each tensor's bytes,
// otherwise the data region stays a hole in a sparse file.
inline qx::Status writeModelLayout(const std::filesystem::path& folder, const ModelLayout& layout,
                                   const std::function<void(const LayoutTensor&, uint8_t*, size_t)>& fill) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "config.json") << layout.config.dump(2);
    std::vector<qx::runtime::TensorToWrite> list;
    for (const LayoutTensor& t : layout.tensors) {
        qx::runtime::TensorToWrite w{t.name, t.dtype, t.shape, nullptr};
        if (fill) w.fill = [&fill, &t](uint8_t* d, size_t n) { fill(t, d, n); };
        list.push_back(std::move(w));
    }
    return qx::runtime::writeSafetensors(folder / "model.safetensors", list);
}

}  // namespace qxtest
