#pragma once

#include <cstdint>
#include <map>

#include "qos/redo_entry.h"
#include "qos/redo_format.h"

namespace drovan {

/// What the entries of a redo log add up to, and the rules that the next entry has to keep.
class RedoTracker {
 public:
  /// The active subscriptions by id, each with the newest value it has confirmed.
  const std::map<std::uint64_t, RedoSubscribe>& subscriptions() const { return subscriptions_; }
  std::uint64_t last_sub_id() const { return last_sub_id_; }
  std::uint64_t max_val_id() const { return max_val_id_; }
  /// Where the newest value that has one stands in the sequence of the peer that sent it; 0 if none has.
  std::uint64_t newest_source_id() const { return newest_source_id_; }

  /// The newest value that every subscription has confirmed; 0 without subscriptions.
  std::uint64_t get_min_commit_id() const;

  /// Goes on to the file with this header. Throws `redo_log_error::consistency_error` if it does not follow on.
  void enter_file(const redo_format::Header& header);

  /// Throws `redo_log_error::consistency_error` if `entry` may not come next in `file`.
  void check(const RedoEntry& entry, const redo_format::Header& file) const;

  /// `entry` must have passed `check`.
  void apply(const RedoEntry& entry);

 private:
  void check_subscribe(const RedoSubscribe& entry) const;
  void check_commit(const RedoEntry& entry, const redo_format::Header& file) const;

  std::map<std::uint64_t, RedoSubscribe> subscriptions_;
  std::uint64_t last_sub_id_ = 0;
  std::uint64_t max_val_id_ = 0;
  std::uint64_t newest_source_id_ = 0;
};

}  // namespace drovan
