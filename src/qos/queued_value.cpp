#include "qos/queued_value.h"

#include <algorithm>
#include <array>
#include <string>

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
  if (json.capacity() > max_kept_capacity) std::string().swap(json);
}

QueuedValue::QueuedValue(std::uint64_t val_id, std::string_view json, std::string_view timestamp) : val_id_(val_id) {
  assign(json, timestamp);
}

void QueuedValue::assign(std::string_view json, std::string_view timestamp) {
  timestamp_size_ = static_cast<std::uint32_t>(timestamp.size());
  text_.resize(timestamp.size() + json.size(), boost::container::default_init);
  std::ranges::copy(json, std::ranges::copy(timestamp, text_.data()).out);
}

}  // namespace drovan
