/*
 * Recycles float storage so that repeated work does not go back to the system allocator each time.
 * acquire hands out a Buffer that owns its memory and remembers its pool; destroying or
 * overwriting it sends the memory back through release, which caches or frees it. The free list
 * and its byte count change together under mutex_, while the active and cached totals are reported
 * to limits.
 */
#include "QXAI/Runtime/BufferPool.h"

#include "QXAI/Runtime/Limits.h"

#include <cstdlib>
#include <new>
#include <vector>

namespace qx::runtime {

Buffer& Buffer::operator=(Buffer&& other) noexcept {
    // Self-assignment must do nothing, or the buffer would release its own memory. Clearing the
    // source's pool and pointer keeps its destructor from releasing the same memory twice.
    if (this != &other) {
        if (pool_ && data_) pool_->release(data_, capacity_);
        data_ = other.data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        pool_ = other.pool_;
        other.data_ = nullptr;
        other.size_ = other.capacity_ = 0;
        other.pool_ = nullptr;
    }
    return *this;
}

Buffer::~Buffer() {
    if (pool_ && data_) pool_->release(data_, capacity_);
}

BufferPool::BufferPool() {
    limits::setTrimCallback([this] { trim(); });
}

BufferPool& BufferPool::shared() {
    static BufferPool* pool = new BufferPool();  // never destroyed: buffers may outlive statics
    return *pool;
}

Buffer BufferPool::acquire(size_t floats) {
    Buffer b;
    b.pool_ = this;
    b.size_ = floats;
    {
        std::lock_guard lock(mutex_);
        // Reuse a cached buffer that is big enough but not wastefully big.
        auto it = free_.lower_bound(floats);
        // A request for 1000 floats accepts a cached capacity from 1000 to 3024; the constant lets
        // small requests reuse somewhat larger buffers.
        if (it != free_.end() && it->first <= floats * 2 + 1024) {
            b.capacity_ = it->first;
            b.data_ = it->second;
            free_.erase(it);
            cachedBytes_ -= b.capacity_ * sizeof(float);
            limits::addCachedBytes(-int64_t(b.capacity_ * sizeof(float)));
            limits::addActiveBytes(int64_t(b.capacity_ * sizeof(float)));
            return b;
        }
    }
    b.capacity_ = floats == 0 ? 16 : floats;
    // 64-byte alignment keeps vector loads within cache lines.
    const size_t bytes = ((b.capacity_ * sizeof(float) + 63) / 64) * 64;
    // aligned_alloc takes a size that is a multiple of the alignment: 100 floats are 400 bytes,
    // rounded up to 448, while capacity_ stays 100.
    b.data_ = static_cast<float*>(std::aligned_alloc(64, bytes));
    if (!b.data_) throw std::bad_alloc();
    limits::addActiveBytes(int64_t(b.capacity_ * sizeof(float)));
    return b;
}

void BufferPool::release(float* data, size_t capacity) {
    const size_t bytes = capacity * sizeof(float);
    limits::addActiveBytes(-int64_t(bytes));
    {
        std::lock_guard lock(mutex_);
        // Memory that would push the cache past its limit is freed below instead.
        if (int64_t(cachedBytes_ + bytes) <= limits::cacheLimitBytes()) {
            free_.emplace(capacity, data);
            cachedBytes_ += bytes;
            limits::addCachedBytes(int64_t(bytes));
            return;
        }
    }
    std::free(data);
}

void BufferPool::trim() {
    // Pointers are gathered under the lock and freed after it, so other threads do not wait on the
    // frees.
    std::vector<float*> toFree;
    {
        std::lock_guard lock(mutex_);
        for (auto& [cap, p] : free_) toFree.push_back(p);
        free_.clear();
        limits::addCachedBytes(-int64_t(cachedBytes_));
        cachedBytes_ = 0;
    }
    for (float* p : toFree) std::free(p);
}

size_t BufferPool::cachedBytes() const {
    std::lock_guard lock(mutex_);
    return cachedBytes_;
}

}  // namespace qx::runtime
