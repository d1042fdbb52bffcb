/*
 * Maps weight files, turns their headers into checked views, and gathers these in a store keyed by
 * tensor name; it also writes such files. Opening a folder picks the files, opening the files maps
 * and parses each in turn, and the store keeps the mappings because the views point straight into
 * them. Lookups add to a log of names shared between copies of the store, guarded by its mutex.
 * Writing lays out the offsets first and lets callbacks fill the mapped body afterwards.
 */
#include "QXAI/Runtime/Weights/SafeTensors.h"

#include "QXCore/FileBytes.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <unordered_set>

namespace qx::runtime {

namespace fs = std::filesystem;

namespace {
constexpr size_t kMaxIndexBytes = 32u << 20;  // real indexes are well under 1 MiB
}  // namespace

Result<std::shared_ptr<MappedFile>> MappedFile::open(const fs::path& path) {
    // Non-blocking, so a FIFO put in place of a weight file cannot stall the load.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Error("Impossibile aprire il file del modello: " + path.string());
    struct stat st {};
    // Only a regular file has a size in st_size that can be relied on as the mapping length.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error("Impossibile aprire il file del modello: " + path.string());
    }
    // The constructor is private, out of reach of make_shared. From here on the destructor
    // releases whatever gets mapped.
    std::shared_ptr<MappedFile> file(new MappedFile());
    file->size_ = size_t(st.st_size);
    // mmap refuses a zero length, so an empty file keeps a null pointer and size 0, which
    // parseSafetensors turns down before reading a byte.
    if (file->size_ > 0) {
        // The mapping stays valid after the descriptor is closed, so no descriptor is held while
        // the model is in use.
        void* p = ::mmap(nullptr, file->size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
            ::close(fd);
            return Error("Impossibile mappare il file del modello: " + path.string());
        }
        file->data_ = static_cast<const uint8_t*>(p);
    }
    ::close(fd);
    return file;
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
}

Result<std::vector<NamedTensor>> parseSafetensors(const uint8_t* data, size_t size) {
    const Error malformed("File safetensors non valido");
    // This must come first: it also keeps size - 8 below from wrapping around.
    if (size < 8) return malformed;
    uint64_t headerLength = 0;
    // Starts from the highest byte, so the result does not depend on the host's byte order: bytes
    // 10 01 followed by six zeros, in hex, give 0x110, or 272.
    for (int i = 7; i >= 0; --i) headerLength = (headerLength << 8) | data[i];
    if (headerLength > size - 8 || headerLength > (100u << 20)) return malformed;
    // JSON keeps the last of two equal keys: a name given twice is caught while parsing.
    std::set<std::string> names;
    bool repeated = false;
    // Depth 1 holds the tensor names; deeper keys such as "dtype" recur in each entry and must not
    // count as repeats. Returning true keeps the parsed value.
    const auto noteName = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string())
            repeated = !names.insert(parsed.get<std::string>()).second || repeated;
        return true;
    };
    nlohmann::json header = nlohmann::json::parse(data + 8, data + 8 + headerLength, noteName, false);
    if (!header.is_object() || repeated) return malformed;
    // Offsets in the header count from here, not from the start of the file.
    const uint8_t* body = data + 8 + headerLength;
    const size_t bodySize = size - 8 - size_t(headerLength);

    std::vector<NamedTensor> out;
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (auto& [name, entry] : header.items()) {
        if (name == "__metadata__") continue;
        if (!entry.is_object()) return malformed;
        const auto dt = entry.find("dtype");
        const auto sh = entry.find("shape");
        const auto off = entry.find("data_offsets");
        if (dt == entry.end() || !dt->is_string() || sh == entry.end() || !sh->is_array() || off == entry.end() ||
            !off->is_array() || off->size() != 2)
            return malformed;
        auto type = dtypeFromName(dt->get<std::string>());
        if (!type) return Error("Tipo di tensore non supportato in " + name);
        TensorView view;
        view.dtype = *type;
        const uint64_t elementSize = dtypeSize(view.dtype);
        // Every dimension is later used as an int; the byte count must not wrap whatever the
        // element size.
        uint64_t elements = 1;
        // An empty shape leaves elements at 1, a scalar.
        for (const auto& d : *sh) {
            if (!d.is_number_unsigned()) return malformed;
            const uint64_t v = d.get<uint64_t>();
            if (v > uint64_t(std::numeric_limits<int32_t>::max())) return malformed;
            // Dividing the limit avoids the overflow it tests for. With 4-byte elements, two
            // dimensions of 2147483647 pass but a third is refused. A zero dimension skips the
            // division and makes the count 0.
            if (v != 0 && elements > std::numeric_limits<uint64_t>::max() / elementSize / v) return malformed;
            elements *= v;
            view.shape.push_back(int64_t(v));
        }
        if (!(*off)[0].is_number_unsigned() || !(*off)[1].is_number_unsigned()) return malformed;
        const uint64_t begin = (*off)[0].get<uint64_t>();
        const uint64_t end = (*off)[1].get<uint64_t>();
        if (begin > end || end > bodySize) return malformed;
        // The span must match exactly: shape [2, 3] of F32 takes 24 bytes, no more and no less.
        if (end - begin != elements * elementSize) return malformed;
        view.data = body + begin;
        view.byteCount = size_t(end - begin);
        // Empty tensors own no bytes and stay out of the overlap test; otherwise an empty one at 8
        // would clash with a neighbour spanning 0 to 16.
        if (end > begin) spans.emplace_back(begin, end);
        out.push_back({name, std::move(view)});
    }
    // Two tensors sharing bytes would let a write through one (none today) or a check on one
    // stand for the other: each byte belongs to at most one tensor.
    std::sort(spans.begin(), spans.end());
    // Once sorted, comparing neighbours is enough. Ends are exclusive, so 0–16 and 16–24 pass
    // while 0–16 and 12–24 fail; gaps are allowed.
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second) return malformed;
    return out;
}

// Held through a shared pointer, so the store can be copied despite the mutex, copies add to the
// same log, and the const find() can still record.
struct TensorStore::ReadLog {
    std::mutex mutex;
    std::unordered_set<std::string> names;
};

// One bad file fails the whole set, and the mappings made so far go away with the local store. A
// tensor name may occur only once across all the files.
Result<TensorStore> TensorStore::openFiles(const std::vector<fs::path>& files) {
    TensorStore store;
    store.reads_ = std::make_shared<ReadLog>();
    for (const auto& path : files) {
        auto mapped = MappedFile::open(path);
        if (!mapped) return mapped.error();
        auto parsed = parseSafetensors((*mapped)->data(), (*mapped)->size());
        if (!parsed) return Error(parsed.error().message + ": " + path.filename().string());
        for (auto& t : *parsed)
            if (!store.tensors_.emplace(t.name, std::move(t.view)).second)
                return Error("File safetensors non valido: " + t.name + " compare due volte");
        // Keeps the mapping alive for the views just added, which hold bare pointers into it.
        store.files_.push_back(std::move(*mapped));
    }
    return store;
}

// Tries the index first, then the single standard file, then whatever safetensors files lie in the
// folder. An index that exists but is invalid is an error, not a reason to try the next.
Result<TensorStore> TensorStore::openFolder(const fs::path& folder) {
    const fs::path index = folder / "model.safetensors.index.json";
    std::error_code ec;
    if (fs::exists(index, ec)) {
        auto text = readWholeFile(index, kMaxIndexBytes);
        if (!text) return Error("Indice dei pesi del modello non valido");
        nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
        if (!j.is_object() || !j.contains("weight_map") || !j["weight_map"].is_object())
            return Error("Indice dei pesi del modello non valido");
        // Many tensors name the same shard; the set opens each one once, as a second opening would
        // fail on repeated tensor names.
        std::set<std::string> shards;
        for (auto& [name, file] : j["weight_map"].items()) {
            if (!file.is_string()) return Error("Indice dei pesi del modello non valido");
            const std::string shard = file.get<std::string>();
            // The index comes with the download: it may only name files beside it.
            if (shard.empty() || shard.find('/') != std::string::npos || shard.find("..") != std::string::npos)
                return Error("Indice dei pesi del modello non valido");
            shards.insert(shard);
        }
        std::vector<fs::path> paths;
        for (const auto& s : shards) paths.push_back(folder / s);
        return openFiles(paths);
    }
    if (fs::exists(folder / "model.safetensors", ec)) return openFiles({folder / "model.safetensors"});
    // Some conversions ship a single shard under another name.
    std::vector<fs::path> found;
    // With the error code, a folder that cannot be opened gives an empty loop and ends in the
    // missing-weights error.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".safetensors") found.push_back(entry.path());
    if (found.empty()) return Error("Pesi del modello mancanti in " + folder.string());
    std::sort(found.begin(), found.end());
    return openFiles(found);
}

// Returns null for an unknown name, which is not logged. The pointer leads into this store's own
// map, so keep the store itself, or copy the view, for as long as it is used.
const TensorView* TensorStore::find(const std::string& name) const {
    auto it = tensors_.find(name);
    if (it == tensors_.end()) return nullptr;
    if (reads_) {
        std::lock_guard lock(reads_->mutex);
        reads_->names.insert(name);
    }
    return &it->second;
}

std::vector<std::string> TensorStore::readNames() const {
    std::vector<std::string> out;
    if (reads_) {
        std::lock_guard lock(reads_->mutex);
        out.assign(reads_->names.begin(), reads_->names.end());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> TensorStore::unreadNames() const {
    std::vector<std::string> out;
    {
        // The lock is declared outside the condition so that it is held through the whole loop
        // when there is a log.
        std::unique_lock<std::mutex> lock;
        if (reads_) lock = std::unique_lock(reads_->mutex);
        for (const auto& [n, _] : tensors_)
            if (!reads_ || !reads_->names.count(n)) out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> TensorStore::names() const {
    std::vector<std::string> out;
    out.reserve(tensors_.size());
    for (const auto& [n, _] : tensors_) out.push_back(n);
    std::sort(out.begin(), out.end());
    return out;
}

// Counts whole files, headers included, so it exceeds the sum of the tensor sizes.
size_t TensorStore::mappedBytes() const {
    size_t total = 0;
    for (const auto& f : files_) total += f->size();
    return total;
}

// The first loop fixes each tensor's place, because the header must be complete, and its length
// known, before the body's position is. Data follows the order of the list, whatever order the
// JSON object gives its keys.
Status writeSafetensors(const fs::path& path, const std::vector<TensorToWrite>& tensors) {
    nlohmann::json header = nlohmann::json::object();
    size_t offset = 0;
    std::vector<size_t> offsets;
    for (const auto& t : tensors) {
        size_t bytes = dtypeSize(t.dtype);
        for (int64_t d : t.shape) bytes *= size_t(d);
        header[t.name] = {
            {"dtype", std::string(dtypeName(t.dtype))}, {"shape", t.shape}, {"data_offsets", {offset, offset + bytes}}};
        offsets.push_back(offset);
        offset += bytes;
    }
    // Trailing spaces are valid JSON and count in the header length. They bring the body to a
    // multiple of 8: a 61-byte header gets 3 spaces, so the body starts at 72.
    std::string headerText = header.dump();
    while ((headerText.size() + 8) % 8 != 0) headerText.push_back(' ');
    const size_t total = 8 + headerText.size() + offset;

    // A shared writable mapping needs read access too, hence O_RDWR. An existing file is emptied.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Error("Impossibile scrivere " + path.string());
    // The file must reach its full size before it is written through the mapping, since touching
    // pages past its end raises SIGBUS.
    if (::ftruncate(fd, off_t(total)) != 0) {
        ::close(fd);
        return Error("Impossibile scrivere " + path.string());
    }
    void* p = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return Error("Impossibile scrivere " + path.string());
    auto* bytes = static_cast<uint8_t*>(p);
    const uint64_t headerLength = headerText.size();
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(headerLength >> (8 * i));
    std::memcpy(bytes + 8, headerText.data(), headerText.size());
    uint8_t* body = bytes + 8 + headerText.size();
    for (size_t i = 0; i < tensors.size(); ++i) {
        // Sizes come from neighbouring offsets, the last from the final total: offsets 0 and 24
        // with a total of 40 give 24 and 16.
        size_t size = (i + 1 < tensors.size() ? offsets[i + 1] : offset) - offsets[i];
        // A tensor without a callback keeps the zeros that ftruncate put there.
        if (tensors[i].fill) tensors[i].fill(body + offsets[i], size);
    }
    ::munmap(p, total);
    return {};
}

}  // namespace qx::runtime
