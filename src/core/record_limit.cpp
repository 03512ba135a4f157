#include "core/record_limit.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace drovan {
namespace {

/// The kind under which the limit of all peers counts the lines that count what one peer left out.
constexpr std::string_view counts_of_peers = "counts of records left out";

}  // namespace

// Never destroyed: limits of peers may go at the program's exit, after the statics.
RecordLimit& RecordLimit::in_all() {
  static auto* const all = new RecordLimit("all peers together", default_interval, burst_in_all);
  return *all;
}

RecordLimit& RecordLimit::operators_in_all() {
  static auto* const all = new RecordLimit("all local peers together", default_interval, burst_in_all);
  return *all;
}

RecordLimit::RecordLimit(std::string peer, std::chrono::milliseconds interval)
    : RecordLimit(std::move(peer), interval, in_all()) {}

RecordLimit::RecordLimit(std::string peer, std::chrono::milliseconds interval, RecordLimit& in_all)
    : peer_(std::move(peer)), interval_(interval), burst_(burst), in_all_(&in_all) {}

RecordLimit::RecordLimit(std::string name, std::chrono::milliseconds interval, unsigned burst)
    : peer_(std::move(name)), interval_(interval), burst_(burst), in_all_(nullptr) {}

RecordLimit::~RecordLimit() {
  for (const Kind& kind : kinds_) report(kind);
}

bool RecordLimit::admit(std::string_view kind) { return count(kind) && (!in_all_ || in_all_->count(kind)); }

RecordLimit::Kind& RecordLimit::current(std::string_view kind, Clock::time_point now, std::vector<Kind>& ended) {
  auto found = std::ranges::find(kinds_, kind, &Kind::name);
  if (found == kinds_.end()) found = kinds_.insert(kinds_.end(), Kind{.name = kind, .since = now});
  if (now >= found->since + interval_) ended.push_back(std::exchange(*found, Kind{.name = kind, .since = now}));
  return *found;
}

bool RecordLimit::count(std::string_view kind) { return pass(kind, kind, 1); }

bool RecordLimit::pass_count(std::string_view kind, std::uint64_t left_out) {
  return pass(counts_of_peers, kind, left_out);
}

// The records of what was left out are written once the lock is let go: the log may take its time.
bool RecordLimit::pass(std::string_view kind, std::string_view left_out_as, std::uint64_t records) {
  const auto now = Clock::now();
  std::vector<Kind> ended;
  bool admitted = false;
  {
    const std::lock_guard lock(mutex_);
    last_record_ = now;
    Kind& entry = current(kind, now, ended);
    admitted = entry.written < burst_;
    if (admitted) {
      ++entry.written;
    } else {
      current(left_out_as, now, ended).left_out += records;
    }
  }
  for (const Kind& interval : ended) report(interval);
  return admitted;
}

bool RecordLimit::is_quiet() const {
  const std::lock_guard lock(mutex_);
  return Clock::now() >= last_record_ + interval_;
}

void RecordLimit::report(const Kind& kind) {
  if (kind.left_out == 0 || (in_all_ && !in_all_->pass_count(kind.name, kind.left_out))) return;
  SYLVAN_LOG(warning, network_error::records_left_out, peer_, kind.name, kind.left_out);
}

}  // namespace drovan
