#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/variant.h"

namespace drovan {

/// One value of a node as the texts that go out to its subscribers. A number needs no allocation.
class QueuedValue {
 public:
  QueuedValue(std::uint64_t val_id, const Variant& value, std::chrono::system_clock::time_point time);
  /// `timestamp` is what stands between the quotes of a JSON string.
  QueuedValue(std::uint64_t val_id, std::string_view json, std::string_view timestamp);
  QueuedValue(const QueuedValue& other) : val_id_(other.val_id_) { assign(other.text(), other.timestamp_size_); }
  QueuedValue(QueuedValue&& other) noexcept;
  QueuedValue& operator=(QueuedValue other) noexcept;
  ~QueuedValue() { release(); }

  std::uint64_t val_id() const { return val_id_; }
  std::string_view json() const { return text().substr(timestamp_size_); }
  std::string_view timestamp() const { return text().substr(0, timestamp_size_); }
  /// The bytes that it holds beyond its own size.
  std::size_t heap_bytes() const { return on_heap() ? size_ : 0; }

 private:
  bool on_heap() const { return size_ > inline_capacity; }
  const char* data() const { return on_heap() ? heap_ : inline_; }
  std::string_view text() const { return {data(), size_}; }
  void assign(std::string_view json, std::string_view timestamp);
  /// `text` is the timestamp followed by the JSON.
  void assign(std::string_view text, std::uint32_t timestamp_size);
  void release() noexcept;

  // Room for a timestamp and a number, and with the queue's count the entry of a queue fills a size class.
  static constexpr std::size_t inline_capacity = 48;
  union {
    char inline_[inline_capacity];
    char* heap_;
  };
  std::uint32_t size_ = 0;
  std::uint32_t timestamp_size_ = 0;
  std::uint64_t val_id_;
};

}  // namespace drovan
