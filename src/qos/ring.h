#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

namespace drovan {

/// A queue in one block of fixed capacity, which only `set_capacity` changes: the values of one node, oldest first.
///
/// Every subscribed node has one, so it takes 24 bytes and no allocation while its capacity is 0.
template <class T>
class Ring {
 public:
  static constexpr std::size_t max_capacity = std::numeric_limits<std::uint32_t>::max();

  Ring() = default;
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;
  ~Ring() {
    clear();
    release(data_, capacity_);
  }

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == capacity_; }

  T& operator[](std::size_t position) { return data_[slot(position)]; }
  const T& operator[](std::size_t position) const { return data_[slot(position)]; }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }

  /// There must be room.
  void push_back(T&& value) {
    assert(!full());
    std::construct_at(data_ + slot(size_), std::move(value));
    ++size_;
  }

  void pop_front() {
    std::destroy_at(data_ + first_);
    first_ = first_ + 1 == capacity_ ? 0 : first_ + 1;
    --size_;
  }

  /// Moves the values into a block for `capacity`, which must hold them all and be at most `max_capacity`.
  void set_capacity(std::size_t capacity) {
    assert(capacity >= size_ && capacity <= max_capacity);
    if (capacity == capacity_) return;
    T* const moved = capacity == 0 ? nullptr : std::allocator<T>().allocate(capacity);
    for (std::size_t position = 0; position < size_; ++position) {
      std::construct_at(moved + position, std::move((*this)[position]));
      std::destroy_at(&(*this)[position]);
    }
    release(data_, capacity_);
    data_ = moved;
    capacity_ = static_cast<std::uint32_t>(capacity);
    first_ = 0;
  }

 private:
  std::size_t slot(std::size_t position) const {
    const std::size_t slot = first_ + position;
    return slot < capacity_ ? slot : slot - capacity_;
  }

  static void release(T* data, std::size_t capacity) {
    if (data) std::allocator<T>().deallocate(data, capacity);
  }

  void clear() {
    while (!empty()) pop_front();
  }

  T* data_ = nullptr;
  std::uint32_t capacity_ = 0;
  std::uint32_t first_ = 0;
  std::uint32_t size_ = 0;
};

}  // namespace drovan
