#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "core/value_channel.h"

namespace drovan {

/// Whether message id `id` comes after `other`, also across the wrap of the counter.
constexpr bool is_later_id(std::uint32_t id, std::uint32_t other) { return static_cast<std::int32_t>(id - other) > 0; }

/// Numbers the messages of one connection and keeps those with a payload until they are acknowledged.
class SendWindow {
 public:
  using Receipts = std::vector<ValueChannel::Receipt>;

  explicit SendWindow(std::uint32_t last_id = 0) : last_id_(last_id) {}

  /// Never 0, which stands for no id.
  std::uint32_t next_id() { return ++last_id_ != 0 ? last_id_ : ++last_id_; }

  /// `bytes` is the size of the message as it was written.
  void await_ack(std::uint32_t id, Receipts receipts, std::size_t bytes = 0) {
    unacknowledged_.push_back({id, std::move(receipts), bytes});
    bytes_ += bytes;
  }

  /// Hands the receipts of each message up to `ack` to `commit`, oldest first.
  template <class Commit>
  void acknowledge(std::uint32_t ack, Commit commit) {
    for (; !unacknowledged_.empty() && !is_later_id(unacknowledged_.front().id, ack); unacknowledged_.pop_front()) {
      bytes_ -= unacknowledged_.front().bytes;
      commit(std::move(unacknowledged_.front().receipts));
    }
  }

  std::size_t get_missed_acks() const { return unacknowledged_.size(); }
  /// Of the messages that await their acknowledgement.
  std::size_t bytes() const { return bytes_; }

 private:
  struct Sent {
    std::uint32_t id;
    Receipts receipts;
    std::size_t bytes;
  };

  std::uint32_t last_id_;
  std::size_t bytes_ = 0;
  std::deque<Sent> unacknowledged_;
};

}  // namespace drovan
