#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/actor_interfaces.h"
#include "node/remote/proxy_request.h"
#include "protocol/responses.h"

namespace drovan {

class RemoteLink;

/// The invokes that one proxy relays: those open at the link, each with the requester's stream, and those that wait
/// for the node's description to be judged.
///
/// A member of its proxy, used only in the proxy's mailbox; `link` is the proxy's link. Judging an invoke, and taking
/// the proxy back once its last one has ended, is the proxy's.
class ProxyInvokes {
 public:
  /// An invoke of a node whose invoke level is not known yet, and which waits for the link to tell it.
  struct Undecided {
    Credentials credentials;
    Variant params;
    Caller caller;
  };

  bool empty() const { return open_.empty() && undecided_.empty(); }
  bool has_undecided() const { return !undecided_.empty(); }
  std::size_t open_count() const { return open_.size(); }

  /// Counts the invoke of `stream` as open until its last response is relayed, or its requester closes it.
  void open(std::shared_ptr<ForwardStream> stream, std::uint64_t connection);
  const Undecided& wait(Undecided invoke);
  std::vector<Undecided> take_undecided() { return std::exchange(undecided_, {}); }

  /// Relays one of the link's responses to the requester, on the connection that its request came by. Returns
  /// whether this ended the invoke.
  bool relay(ISystem& system, ForwardStream& stream, InvokeResponse&& response, const std::error_code& error);
  /// The requester has closed `stream`: returns whether it was one of these invokes, which the link is then told.
  bool close(RemoteLink& link, const std::shared_ptr<ForwardStream>& stream);
  /// Refuses the undecided invokes and ends the open ones, at the link too.
  void end(ISystem& system, RemoteLink& link, const std::error_code& reason);

 private:
  struct Invoke {
    std::shared_ptr<ForwardStream> stream;
    std::uint64_t connection;  // of the requester
  };

  std::unordered_map<const ForwardStream*, Invoke> open_;
  std::vector<Undecided> undecided_;
};

}  // namespace drovan
