// A growable ring of trivially copyable records: constant-time push at the
// back, pop at the front and indexing, all in one contiguous allocation.
// The output view keeps a million of these, so a std::deque's per-block
// allocations and indirections are worth avoiding.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

template <typename T>
class RingBuffer {
    static_assert(std::is_trivially_copyable<T>::value, "records are moved with memcpy");

public:
    RingBuffer() = default;
    RingBuffer(const RingBuffer &) = delete;
    RingBuffer &operator=(const RingBuffer &) = delete;
    ~RingBuffer() { std::free(items_); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    T &operator[](size_t i) { return items_[(head_ + i) & mask_]; }
    const T &operator[](size_t i) const { return items_[(head_ + i) & mask_]; }
    T &front() { return items_[head_]; }

    void push_back(const T &item) {
        if (size_ == capacity_)
            grow();
        items_[(head_ + size_) & mask_] = item;
        ++size_;
    }

    void pop_front() {
        head_ = (head_ + 1) & mask_;
        --size_;
    }

    void clear() {
        head_ = 0;
        size_ = 0;
    }

    size_t capacity_bytes() const { return capacity_ * sizeof(T); }

private:
    void grow() {
        size_t cap = capacity_ ? capacity_ * 2 : 64;
        T *items = static_cast<T *>(std::malloc(cap * sizeof(T)));
        if (!items)
            throw std::bad_alloc();
        // Unwrap into the new block so the ring starts at 0 again.
        size_t first = capacity_ - head_ < size_ ? capacity_ - head_ : size_;
        if (size_) {
            std::memcpy(items, items_ + head_, first * sizeof(T));
            std::memcpy(items + first, items_, (size_ - first) * sizeof(T));
        }
        std::free(items_);
        items_ = items;
        capacity_ = cap;
        mask_ = cap - 1;
        head_ = 0;
    }

    T *items_ = nullptr;
    size_t capacity_ = 0;
    size_t mask_ = 0;
    size_t head_ = 0;
    size_t size_ = 0;
};
