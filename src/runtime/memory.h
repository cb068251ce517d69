#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace lantern {

// Every object and array of the engine starts zero-filled on a 16-byte boundary: the four-wide
// block operations load and store aligned vectors, and constructors only set what is not zero.
// Running out of memory throws std::bad_alloc; that can only happen while a song is loading,
// because the render path never allocates.
void* allocAligned(size_t bytes);
void freeAligned(void* p);

// Base for classes whose instances must start zero-filled and aligned (units, voices).
struct ZeroedObject {
    static void* operator new(size_t bytes) { return allocAligned(bytes); }
    static void operator delete(void* p) { freeAligned(p); }
};

// A fixed-length, zero-filled, 16-byte-aligned array that owns its memory.
template <typename T>
class AlignedArray {
  public:
    AlignedArray() = default;
    explicit AlignedArray(size_t count)
        : data_(static_cast<T*>(allocAligned(count * sizeof(T)))), size_(count) {}
    ~AlignedArray() { freeAligned(data_); }
    AlignedArray(AlignedArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    AlignedArray& operator=(AlignedArray&& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        return *this;
    }
    AlignedArray(const AlignedArray&) = delete;
    AlignedArray& operator=(const AlignedArray&) = delete;

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }

  private:
    T* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace lantern
