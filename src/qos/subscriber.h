#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/container/vector.hpp>

#include "core/logging.h"
#include "core/value_channel.h"
#include "qos/queued_value.h"

namespace drovan {

/// Set in the value ids of QoS 3 receipts. A subscription can move up to QoS 3 while values sent from memory are not
/// acknowledged yet: the flag tells which queue sent a value, while the acknowledgement counts in the queue that
/// holds the subscriber now.
inline constexpr std::uint64_t persistent_receipt_flag = std::uint64_t{1} << 63;

/// How a node's subscription actor names itself in the log: its node's path followed by "@subscription".
struct SubscriptionAddress {
  const NodePath& node_path;
};

inline std::ostream& operator<<(std::ostream& out, SubscriptionAddress address) {
  const std::string& node = address.node_path.to_string();
  return out << node << (node.ends_with('/') ? "" : "/") << "@subscription";
}

/// One link's subscription to a node: where its values go and how far it has been served.
struct Subscriber {
  LinkNodePath link;
  /// The connection under which `sid` was chosen. Empty while the subscriber is parked.
  std::shared_ptr<ValueChannel> channel;
  std::uint32_t sid = 0;
  QoS qos = QoS::none;
  bool on_hold = false;
  std::uint64_t last_sent_id = 0;
  /// No value up to this one is sent again.
  std::uint64_t last_committed_id = 0;
  /// The values up to this one may have reached the link before: when they go again, the link is told so.
  std::uint64_t sent_before = 0;
  ValueChannel::Bookmark bookmark;

  bool is_connected() const { return channel && !channel->is_closed(); }

  /// Whether values may be sent now. Finding the link paused puts the subscriber on hold until `source` is resumed.
  bool accepts_values(ISubscriptionActor& source) {
    if (on_hold || !is_connected()) return false;
    on_hold = channel->is_paused();
    if (on_hold) channel->add_resume_observer(source);
    return !on_hold;
  }

  void send(ISubscriptionActor& source, const QueuedValue& value) {
    SYLVAN_DEBUG(l2, "SubscriptionActor", "Send value", SubscriptionAddress{source.get_path()}, link,
                 source.get_path());
    const std::uint64_t receipt_id = value.val_id() | (qos == QoS::persistent ? persistent_receipt_flag : 0);
    channel->send_value(source, bookmark, sid, value.json(), value.timestamp(), receipt_id,
                        {value.val_id(), value.val_id() <= sent_before});
    last_sent_id = value.val_id();
  }

  /// Makes the values after `val_id` the ones that are due.
  void start_after(std::uint64_t val_id) { last_sent_id = last_committed_id = val_id; }

  /// Leaves the connection; whatever was not acknowledged is due again.
  void park() {
    sent_before = std::max(sent_before, last_sent_id);
    channel.reset();
    bookmark = {};
    on_hold = false;
    last_sent_id = last_committed_id;
  }

  /// Goes on under the sid and the connection of a repeated subscription.
  void renew(const Subscriber& request) {
    if (channel != request.channel) park();
    channel = request.channel;
    sid = request.sid;
  }
};

/// A node's subscribers by link, in no order. Most nodes have one or two, so only many get an index.
/// Adding and erasing invalidate references.
template <class Entry>
class SubscriberTable {
 public:
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  const Entry* find(const LinkNodePath& link) const {
    if (index_) {
      const auto found = index_->find(link);
      return found == index_->end() ? nullptr : &entries_[found->second];
    }
    const auto found = std::ranges::find(entries_, link, &Entry::link);
    return found == entries_.end() ? nullptr : &*found;
  }
  Entry* find(const LinkNodePath& link) { return const_cast<Entry*>(std::as_const(*this).find(link)); }

  /// The link must not have an entry yet.
  Entry& add(Entry entry) {
    entries_.push_back(std::move(entry));
    if (!index_ && size() > max_unindexed) index_ = std::make_unique<Index>();
    while (index_ && index_->size() < size()) index_->emplace(entries_[index_->size()].link, index_->size());
    return entries_.back();
  }

  void erase(Entry& entry) {
    if (index_) {
      index_->at(entries_.back().link) = static_cast<std::size_t>(&entry - entries_.data());
      index_->erase(entry.link);
    }
    std::swap(entry, entries_.back());
    entries_.pop_back();
    if (empty()) *this = {};
  }

  std::vector<LinkNodePath> sorted_links() const {
    std::vector<LinkNodePath> links;
    links.reserve(size());
    for (const Entry& entry : entries_) links.push_back(entry.link);
    std::sort(links.begin(), links.end());
    return links;
  }

 private:
  using Index = std::unordered_map<LinkNodePath, std::size_t, LinkNodePath::Hash>;
  static constexpr std::size_t max_unindexed = 8;

  /// With its size and capacity in 32 bits: a subscribed node holds one such table, or two.
  boost::container::vector<Entry, void,
                           boost::container::vector_options_t<boost::container::stored_size<std::uint32_t>>>
      entries_;
  std::unique_ptr<Index> index_;
};

}  // namespace drovan
