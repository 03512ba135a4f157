/*
 * Stores a value as one text, timestamp first and JSON after it, inside the object up to 48 bytes
 * and in an array of its own beyond that. The size alone tells which of the two is in use.
 */
#include "qos/queued_value.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "core/json_utils.h"
#include "core/time_helper.h"

namespace drovan {

QueuedValue::QueuedValue(std::uint64_t val_id, const Variant& value, std::chrono::system_clock::time_point time)
    : val_id_(val_id) {
  constexpr std::size_t max_kept_capacity = 64 * 1024;
  thread_local std::string json;
  json.clear();
  JsonWriter writer(json);
  to_json(writer, value);

  std::array<char, time_helper::timestamp_length> buffer;
  assign(json, time_helper::make_timestamp(time, buffer));
  // The buffer is reused by later values on this thread, unless one made it grow past 64 KiB.
  if (json.capacity() > max_kept_capacity) std::string().swap(json);
}

QueuedValue::QueuedValue(std::uint64_t val_id, std::string_view json, std::string_view timestamp) : val_id_(val_id) {
  assign(json, timestamp);
}

QueuedValue::QueuedValue(QueuedValue&& other) noexcept
    : size_(other.size_), timestamp_size_(other.timestamp_size_), val_id_(other.val_id_) {
  if (other.on_heap()) {
    heap_ = std::exchange(other.heap_, nullptr);
    // At size zero the source counts as inline, so its destructor leaves the moved array alone.
    other.size_ = other.timestamp_size_ = 0;
  } else {
    std::memcpy(inline_, other.inline_, size_);
  }
}

// The parameter is already a separate object, so self-assignment works and a failed copy leaves
// the target unchanged.
QueuedValue& QueuedValue::operator=(QueuedValue other) noexcept {
  release();
  new (this) QueuedValue(std::move(other));
  return *this;
}

void QueuedValue::assign(std::string_view json, std::string_view timestamp) {
  timestamp_size_ = static_cast<std::uint32_t>(timestamp.size());
  size_ = static_cast<std::uint32_t>(timestamp.size() + json.size());
  // Needs size_ to be set: 24 bytes of timestamp and 30 of JSON make 54, which goes to the heap.
  char* const text = on_heap() ? heap_ = new char[size_] : inline_;
  std::ranges::copy(json, std::ranges::copy(timestamp, text).out);
}

void QueuedValue::assign(std::string_view text, std::uint32_t timestamp_size) {
  assign(text.substr(timestamp_size), text.substr(0, timestamp_size));
}

void QueuedValue::release() noexcept {
  if (on_heap()) delete[] heap_;
}

}  // namespace drovan
