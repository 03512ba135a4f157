#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/actor_interfaces.h"
#include "core/ordered_index.h"
#include "node/remote/proxy_request.h"
#include "protocol/list_stream.h"
#include "protocol/node_list_description.h"

namespace drovan {

class Node;
class RemoteLink;
struct Response;

/// The list side of one proxy: its listers, the one list open at the link that serves them all, and the rows of the
/// node's children that the link has named.
///
/// A member of its proxy, `owner` in the calls that take one, and used only in the proxy's mailbox; `node` is what the
/// link has told of the proxy's node, and `link` the proxy's link. Opening the list at the link, and what its answers
/// do to the node and the tree, is the proxy's.
class ProxyListing {
 public:
  bool has_listers() const { return !listers_.empty(); }
  std::size_t lister_count() const { return listers_.size(); }
  /// Whether the list is open at the link.
  bool is_open() const { return wrapper_ != nullptr; }
  bool is_open_with(const std::shared_ptr<ListStreamWrapper>& wrapper) const { return wrapper_ == wrapper; }
  /// Whether the link has answered the open list.
  bool answered() const { return answered_; }
  /// Takes the link's answer: returns whether it is the first to the open list, which tells the node anew.
  bool take_answer() { return !std::exchange(answered_, true); }
  /// Orders the replay of lists by when they were made.
  std::uint64_t ticket() const { return ticket_; }
  /// The permit of the first lister, with which the list is opened again.
  PermissionLevel first_permit() const { return listers_.begin()->second.credentials.permit; }

  /// Adds a lister in place of the stream that its request had before, which is returned.
  std::shared_ptr<ListStream> add(RemoteLink& link, const std::shared_ptr<ListStream>& stream, Credentials credentials);
  /// Serves a lister that `add` took from the list that is open: it is sent the rows of the cache.
  void join(const NodeActorBase& owner, const Node& node, const std::shared_ptr<ListStream>& stream,
            const std::shared_ptr<ListStream>& replaced);
  /// Takes `wrapper` as the list at the link, which will name all its children again, for all listers.
  void open(const std::shared_ptr<ListStreamWrapper>& wrapper);
  /// Ends, without a word to them, the listers whose credentials `refused` refuses, given them and their stream.
  template <class Refused>
  void drop_refused(Refused refused);
  /// Asks the link to close the open list.
  void close_upstream(RemoteLink& link);
  /// Forgets the lister of `stream`, whose requester has closed it. Returns whether it was one.
  bool drop(const NodeActorBase& owner, RemoteLink& link, const ForwardStream& stream);
  /// Sends `last` to every lister under its own rid, and forgets them and the link's list.
  void end(ISystem& system, const Response& last);

  void update(const NodeActorBase& owner, const ListStream& stream, Variant rows) const;
  /// Sends `rows` to every lister.
  void update_all(const NodeActorBase& owner, const Variant& rows) const;
  /// Sends the rows that changed to the listers that have the complete list, and that list to the others.
  void send_changes(const NodeActorBase& owner, const Node& node, Variant::ArrayType&& changes);
  /// The complete list: the node's rows and those of its children.
  Variant cached_rows(const Node& node) const;

  /// Whether the link has named this child.
  bool names(const std::string& child) const { return child_descriptions_.contains(child); }
  /// Takes the row of a child that the link names, adding it to `changes` if it changed. A child whose name has
  /// "_@" in it is never listed.
  void describe_child(NodeListDescription description, Variant::ArrayType& changes);
  /// A child that the link has named tells what it has become.
  void update_child(const NodeActorBase& owner, const Node& node, const NodeListDescription& description);
  void forget_child(const std::string& child) { child_descriptions_.erase(child); }
  void forget_children() { child_descriptions_ = {}; }

 private:
  struct Lister {
    std::shared_ptr<ListStream> stream;
    Credentials credentials;
    /// It has the complete list of the link's present answer, and is sent only what changes.
    bool complete = false;
  };

  OrderedIndex<std::string, NodeListDescription> child_descriptions_;
  std::map<std::pair<LinkNodePath, std::uint32_t>, Lister> listers_;
  std::shared_ptr<ListStreamWrapper> wrapper_;  // while the list is open at the link
  bool answered_ = false;                       // the link has answered the open list
  std::uint64_t ticket_ = 0;
};

template <class Refused>
void ProxyListing::drop_refused(Refused refused) {
  std::erase_if(listers_, [&refused](const auto& entry) {
    const auto& [stream, credentials, complete] = entry.second;
    if (!refused(credentials, *stream)) return false;
    stream->unregister();
    return true;
  });
}

}  // namespace drovan
