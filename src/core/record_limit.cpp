#include "core/record_limit.h"

#include <algorithm>
#include <mutex>

namespace drovan {

RecordLimit::RecordLimit(std::string peer, std::chrono::milliseconds interval)
    : peer_(std::move(peer)), interval_(interval) {}

RecordLimit::~RecordLimit() {
  for (const Kind& kind : kinds_) report(kind);
}

bool RecordLimit::admit(std::string_view kind) {
  const auto now = Clock::now();
  const std::lock_guard lock(mutex_);
  last_record_ = now;
  auto found = std::ranges::find(kinds_, kind, &Kind::name);
  if (found == kinds_.end()) found = kinds_.insert(kinds_.end(), Kind{.name = kind, .since = now});
  if (now >= found->since + interval_) {
    report(*found);
    *found = Kind{.name = kind, .since = now};
  }
  if (found->written < burst) {
    ++found->written;
    return true;
  }
  ++found->left_out;
  return false;
}

bool RecordLimit::is_quiet() const {
  const std::lock_guard lock(mutex_);
  return Clock::now() >= last_record_ + interval_;
}

void RecordLimit::report(const Kind& kind) const {
  if (kind.left_out != 0) SYLVAN_LOG(warning, network_error::records_left_out, peer_, kind.name, kind.left_out);
}

}  // namespace drovan
