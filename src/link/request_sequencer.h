#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <vector>

#include "core/actor_interfaces.h"
#include "protocol/message.h"

namespace drovan {

class IResponder;

/// Whether the requests of the peer may go on to the responder: not while the link holds more for the peer than its
/// budget, since each request adds an answer to that. Any thread may use it.
class DispatchGate {
 public:
  virtual ~DispatchGate() = default;
  /// True if `request` may go on now, which it then does. Otherwise `resume` is called, on any thread, once requests
  /// may.
  virtual bool pass_or_wait(const Request& request, Done resume) = 0;
};

/// Hands the requests of one message to the responder, each when the one before is done, on the thread that says so.
/// Owned through `std::shared_ptr`; the request under way keeps it alive.
///
/// A few requests at a time are on their way to nodes: the next few follow, in the link's mailbox, once the nodes have
/// taken them and the answers that they have sent so far are counted against the link's budget. So however many
/// requests a message holds, what they cost is seen before the gate lets more through.
class RequestSequencer : public std::enable_shared_from_this<RequestSequencer> {
 public:
  /// Requests that may be on their way to nodes at once.
  static constexpr std::size_t max_untaken = 64;

  /// Once `disconnected` is signalled, only requests that change something are still handed on: a list or a
  /// subscription would be served to the link's next connection. `finished` is called when the last request is done
  /// and every node that the requests went to has taken them, so that a message counts as in flight until then.
  /// Without a gate and a mailbox, requests go on all at once.
  RequestSequencer(std::shared_ptr<IResponder> responder, LinkNodePath requester,
                   std::shared_ptr<const Groups> permission_groups, std::vector<std::unique_ptr<Request>> requests,
                   std::stop_token disconnected, Done finished = {}, std::shared_ptr<DispatchGate> gate = {},
                   std::shared_ptr<Mailbox> mailbox = {});
  ~RequestSequencer() { notify(finished_); }

  void run();

 private:
  /// The requests that are on their way to nodes together. The last node to take one lets the next few go.
  struct Batch;

  void on_request_handled();
  void run_later();

  const std::shared_ptr<IResponder> responder_;
  const LinkNodePath requester_;
  const std::shared_ptr<const Groups> groups_;
  const std::vector<std::unique_ptr<Request>> requests_;
  const std::stop_token disconnected_;
  const Done finished_;
  // Weak: the gate keeps what waits at it, this sequencer among them, for as long as its connection's binding lives.
  // Once that is gone, requests pass as through an open gate.
  const std::weak_ptr<DispatchGate> gate_;
  const std::shared_ptr<Mailbox> mailbox_;
  std::size_t next_ = 0;
  // Weak: a batch holds this sequencer until the nodes have taken its requests.
  std::weak_ptr<Batch> batch_;
  std::size_t in_batch_ = 0;
  /// The responder's return and its completion come in either order; whichever is last goes on, so no calls nest.
  std::atomic<int> awaited_ = 0;
};

}  // namespace drovan
