#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/container/small_vector.hpp>

#include "core/variant.h"

namespace drovan {

/// One value of a node as the texts that go out to its subscribers. A number needs no allocation.
class QueuedValue {
 public:
  QueuedValue(std::uint64_t val_id, const Variant& value, std::chrono::system_clock::time_point time);
  /// `timestamp` is what stands between the quotes of a JSON string.
  QueuedValue(std::uint64_t val_id, std::string_view json, std::string_view timestamp);

  std::uint64_t val_id() const { return val_id_; }
  std::string_view json() const { return text().substr(timestamp_size_); }
  std::string_view timestamp() const { return text().substr(0, timestamp_size_); }
  /// The bytes that it holds beyond its own size.
  std::size_t heap_bytes() const { return text_.capacity() > inline_capacity ? text_.capacity() : 0; }

 private:
  std::string_view text() const { return {text_.data(), text_.size()}; }
  void assign(std::string_view json, std::string_view timestamp);

  // Room for a timestamp and a number, and with the queue's count the entry of a queue fills a size class.
  static constexpr std::size_t inline_capacity = 48;
  boost::container::small_vector<char, inline_capacity> text_;
  std::uint64_t val_id_;
  std::uint32_t timestamp_size_ = 0;
};

}  // namespace drovan
