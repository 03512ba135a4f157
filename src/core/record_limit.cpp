#include "core/record_limit.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

namespace drovan {

RecordLimit::RecordLimit(std::string peer, std::chrono::milliseconds interval)
    : peer_(std::move(peer)), interval_(interval) {}

RecordLimit::~RecordLimit() {
  for (const Kind& kind : kinds_) report(kind);
}

// The record of what was left out is written once the lock is let go: the log may take its time.
bool RecordLimit::admit(std::string_view kind) {
  const auto now = Clock::now();
  std::optional<Kind> ended;
  bool admitted = false;
  {
    const std::lock_guard lock(mutex_);
    last_record_ = now;
    auto found = std::ranges::find(kinds_, kind, &Kind::name);
    if (found == kinds_.end()) found = kinds_.insert(kinds_.end(), Kind{.name = kind, .since = now});
    if (now >= found->since + interval_) ended = std::exchange(*found, Kind{.name = kind, .since = now});
    admitted = found->written < burst;
    if (admitted) {
      ++found->written;
    } else {
      ++found->left_out;
    }
  }
  if (ended) report(*ended);
  return admitted;
}

bool RecordLimit::is_quiet() const {
  const std::lock_guard lock(mutex_);
  return Clock::now() >= last_record_ + interval_;
}

void RecordLimit::report(const Kind& kind) const {
  if (kind.left_out != 0) SYLVAN_LOG(warning, network_error::records_left_out, peer_, kind.name, kind.left_out);
}

}  // namespace drovan
