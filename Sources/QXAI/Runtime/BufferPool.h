// Scratch buffers of the model runtime (activations, attention scores, KV caches), recycled
// through a cache of freed buffers capped at the runtime's cache limit; trim() hands the cache
// back to the system. Every byte in use or cached is counted in the runtime's limits.
//
//   auto scratch = BufferPool::shared().acquire(tokens * hidden);  // floats, zero-filled: no
//   float* p = scratch.data();                                     // (contents are stale)
//
// Thread-safe; a Buffer itself belongs to one user at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace qx::runtime {

class BufferPool;

class Buffer {
public:
    Buffer() = default;
    Buffer(Buffer&& other) noexcept { *this = std::move(other); }
    Buffer& operator=(Buffer&& other) noexcept;
    ~Buffer();
    float* data() const { return data_; }
    size_t size() const { return size_; }  // floats
    float& operator[](size_t i) const { return data_[i]; }

private:
    friend class BufferPool;
    float* data_ = nullptr;
    size_t size_ = 0;      // floats requested
    size_t capacity_ = 0;  // floats allocated
    BufferPool* pool_ = nullptr;
};

class BufferPool {
public:
    static BufferPool& shared();
    // At least `floats` floats; contents unspecified.
    Buffer acquire(size_t floats);
    // Frees every cached buffer.
    void trim();
    size_t cachedBytes() const;

private:
    BufferPool();
    friend class Buffer;
    void release(float* data, size_t capacity);

    mutable std::mutex mutex_;
    std::multimap<size_t, float*> free_;  // capacity in floats → buffer
    size_t cachedBytes_ = 0;
};

}  // namespace qx::runtime
