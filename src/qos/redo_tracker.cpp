/*
 * Keeps the running state of a redo log: the active subscriptions, how far each has confirmed, and
 * the highest value ID. A caller enters a file by its header, then hands each entry to check,
 * which throws without changing anything, and after that to apply, which trusts the check.
 */
#include "qos/redo_tracker.h"

#include <algorithm>
#include <limits>
#include <sstream>

#include "core/error.h"

namespace drovan {
namespace {

[[noreturn]] void refuse(const auto&... pieces) {
  std::ostringstream detail;
  (detail << ... << pieces);
  throw exception(redo_log_error::consistency_error, detail.str());
}

}  // namespace

std::uint64_t RedoTracker::get_min_commit_id() const {
  // Without this, an empty log would return the largest 64-bit number, as if everything were
  // confirmed.
  if (subscriptions_.empty()) return 0;
  std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
  for (const auto& [sub_id, subscription] : subscriptions_) {
    lowest = std::min(lowest, subscription.get_last_commit_id());
  }
  return lowest;
}

void RedoTracker::enter_file(const redo_format::Header& header) {
  if (header.version == 1) return;
  // A tracker still at 0 takes the header's word. Otherwise the two must agree: after value 41 a
  // header naming 40 or 42 is refused, since values would be repeated or lost between the files.
  if (max_val_id_ != 0 && max_val_id_ != header.max_val_id) {
    refuse("header contains invalid max_val_id ", header.max_val_id, " (max_val_id: ", max_val_id_, ")");
  }
  max_val_id_ = header.max_val_id;
}

void RedoTracker::check(const RedoEntry& entry, const redo_format::Header& file) const {
  switch (entry.get_type()) {
    case RedoEntry::Type::subscribe:
      return check_subscribe(static_cast<const RedoSubscribe&>(entry));
    case RedoEntry::Type::unsubscribe:
      if (!subscriptions_.contains(entry.get_sub_id())) refuse("unsubscribe on unknown sub_id ", entry.get_sub_id());
      return;
    case RedoEntry::Type::value:
      if (subscriptions_.empty()) refuse("writing val_id ", entry.get_val_id(), " with no active subscribers");
      // IDs must rise but may skip: after 10, 12 passes and 10 is refused.
      if (entry.get_val_id() <= max_val_id_) refuse("already used val_id ", entry.get_val_id());
      return;
    case RedoEntry::Type::commit:
      return check_commit(entry, file);
  }
}

void RedoTracker::check_subscribe(const RedoSubscribe& entry) const {
  // Repeating a subscription is allowed as long as the link path stays the same.
  const auto known = subscriptions_.find(entry.get_sub_id());
  if (known != subscriptions_.end() && known->second.get_link_path() != entry.get_link_path()) {
    refuse("subscribe on existing sub_id ", entry.get_sub_id(), " with differing link_path ", entry.get_link_path());
  }
}

void RedoTracker::check_commit(const RedoEntry& entry, const redo_format::Header& file) const {
  const std::uint64_t sub_id = entry.get_sub_id();
  const std::uint64_t val_id = entry.get_val_id();
  const auto known = subscriptions_.find(sub_id);
  if (known == subscriptions_.end()) refuse("commit for val_id ", val_id, " with unknown sub_id ", sub_id);

  // A version 1 header does not say which values came before the file.
  const bool range_is_known = file.version > 1 || (file.file_id > 1 && max_val_id_ != 0);
  if (range_is_known && val_id > max_val_id_) {
    refuse("commit for unknown val_id ", val_id, " with sub_id ", sub_id, " (max_val_id: ", max_val_id_, ")");
  }
  if (const std::uint64_t last = known->second.get_last_commit_id(); val_id <= last) {
    refuse("already got commit for val_id ", val_id, " with sub_id ", sub_id, " (last commit: ", last, ")");
  }
}

void RedoTracker::apply(const RedoEntry& entry) {
  switch (entry.get_type()) {
    case RedoEntry::Type::subscribe:
      // try_emplace keeps an existing entry, so a repeated subscribe does not lose its last
      // commit.
      subscriptions_.try_emplace(entry.get_sub_id(), static_cast<const RedoSubscribe&>(entry));
      // Unsubscribing never lowers this, and max copes with subscriptions listed out of order.
      last_sub_id_ = std::max(last_sub_id_, entry.get_sub_id());
      break;
    case RedoEntry::Type::unsubscribe:
      subscriptions_.erase(entry.get_sub_id());
      break;
    case RedoEntry::Type::value:
      max_val_id_ = entry.get_val_id();
      // A source ID of 0 means the value has none, so the one before it stays.
      if (const std::uint64_t source = static_cast<const RedoValue&>(entry).get_source_id(); source != 0) {
        newest_source_id_ = source;
      }
      break;
    case RedoEntry::Type::commit:
      subscriptions_.at(entry.get_sub_id()).set_last_commit_id(entry.get_val_id());
      break;
  }
}

}  // namespace drovan
