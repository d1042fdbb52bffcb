// Safetensors model files, mapped from disk and never copied.
//
//   auto store = TensorStore::openFolder(folder);   // model.safetensors, or the shards that
//                                                    // model.safetensors.index.json lists
//   if (const TensorView* t = store->find("model.embed_tokens.weight")) ...
//
// A file is: u64 little-endian header length, a JSON header {name: {dtype, shape,
// data_offsets}} (plus "__metadata__"), then the raw little-endian tensor bytes. Every offset,
// shape and size in the header is checked against the file before a view is handed out, so a
// truncated or hostile file fails with an Error instead of reading out of bounds.
//
// A TensorStore is immutable once opened: all const calls are thread-safe. Views stay valid
// while any copy of the store lives (the mappings are shared).
#pragma once

#include "QXAI/Runtime/Weights/Tensor.h"
#include "QXCore/Error.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qx::runtime {

class MappedFile {
public:
    static Result<std::shared_ptr<MappedFile>> open(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    MappedFile() = default;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

struct NamedTensor {
    std::string name;
    TensorView view;
};

// Parses and checks one safetensors image held in memory.
Result<std::vector<NamedTensor>> parseSafetensors(const uint8_t* data, size_t size);

class TensorStore {
public:
    static Result<TensorStore> openFolder(const std::filesystem::path& folder);
    static Result<TensorStore> openFiles(const std::vector<std::filesystem::path>& files);

    // A tensor's view; the name is then recorded as read.
    const TensorView* find(const std::string& name) const;
    // Whether the tensor exists, without recording a read.
    bool contains(const std::string& name) const { return tensors_.count(name) != 0; }
    std::vector<std::string> names() const;
    // The names find() handed out (shared by every copy of the store), and the others: what a
    // loader left unread, for checking that it uses a checkpoint as shipped. Sorted.
    std::vector<std::string> readNames() const;
    std::vector<std::string> unreadNames() const;
    size_t tensorCount() const { return tensors_.size(); }
    // Bytes of every mapped file: what a full pass over the weights reads at most.
    size_t mappedBytes() const;
    // The mappings behind the views: a model keeps a copy so its weights outlive the store.
    const std::vector<std::shared_ptr<MappedFile>>& mappings() const { return files_; }

private:
    struct ReadLog;
    std::vector<std::shared_ptr<MappedFile>> files_;
    std::unordered_map<std::string, TensorView> tensors_;
    std::shared_ptr<ReadLog> reads_;
};

// Writes a safetensors file in place through a mapping, so multi-gigabyte files (benchmark
// weights) are filled without a second copy. Each tensor's `fill` writes exactly its bytes.
struct TensorToWrite {
    std::string name;
    DType dtype = DType::f32;
    std::vector<int64_t> shape;
    std::function<void(uint8_t* destination, size_t bytes)> fill;
};
Status writeSafetensors(const std::filesystem::path& path, const std::vector<TensorToWrite>& tensors);

}  // namespace qx::runtime
