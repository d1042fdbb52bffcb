// The two models the program runs, where each lives on disk and whether it is installed.
//
//   qx::ModelCatalog::describer.directory();   // $XDG_DATA_HOME/Quillmere/Models/mlx-community--Qwen3.5-4B-MLX-4bit
//   qx::ModelCatalog::embedder.isInstalled();  // the ".complete" marker exists
//   for (const auto& spec : qx::ModelCatalog::all()) ...
//
// Everything here is a constant or a pure computation over the environment: thread-safe.
// Nothing here creates a folder; the downloader does that when it installs a model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace qx {

struct ModelSpec {
    std::string repo;         // model hub repository id: owner "/" name
    int64_t approxBytes = 0;  // size shown until the downloader reports the real total

    bool operator==(const ModelSpec&) const = default;
    auto operator<=>(const ModelSpec&) const = default;

    // rootDirectory() / repo with every "/" replaced by "--". Does not touch the disk.
    std::filesystem::path directory() const;
    // True exactly when an item (file or folder) named ".complete" exists in directory().
    bool isInstalled() const;
};

namespace ModelCatalog {

inline const ModelSpec describer{"mlx-community/Qwen3.5-4B-MLX-4bit", 3061000000};
inline const ModelSpec embedder{"mlx-community/embeddinggemma-2-4bit", 1131000000};

// The describer's spec, then the embedder's: the order installs and checks walk.
std::span<const ModelSpec> all();

// The user's data folder ($XDG_DATA_HOME, else ~/.local/share) + "Quillmere/Models",
// computed on every call.
std::filesystem::path rootDirectory();

// The folder name of a repository id: "a/b/c" gives "a--b--c".
std::string folderName(const std::string& repo);

}  // namespace ModelCatalog
}  // namespace qx

template <>
struct std::hash<qx::ModelSpec> {
    size_t operator()(const qx::ModelSpec& s) const noexcept {
        size_t h = std::hash<std::string>{}(s.repo);
        return h ^ (std::hash<int64_t>{}(s.approxBytes) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};
