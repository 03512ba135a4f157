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

/// Hands the requests of one message to the responder, each when the one before is done, on the thread that says so.
/// Owned through `std::shared_ptr`; the request under way keeps it alive.
class RequestSequencer : public std::enable_shared_from_this<RequestSequencer> {
 public:
  /// Once `disconnected` is signalled, only requests that change something are still handed on: a list or a
  /// subscription would be served to the link's next connection. `finished` is called when the last request is done
  /// and every node that the requests went to has taken them, so that a message counts as in flight until then.
  RequestSequencer(std::shared_ptr<IResponder> responder, LinkNodePath requester,
                   std::shared_ptr<const Groups> permission_groups, std::vector<std::unique_ptr<Request>> requests,
                   std::stop_token disconnected, Done finished = {});
  ~RequestSequencer() { notify(finished_); }

  void run();

 private:
  void on_request_handled();

  const std::shared_ptr<IResponder> responder_;
  const LinkNodePath requester_;
  const std::shared_ptr<const Groups> groups_;
  const std::vector<std::unique_ptr<Request>> requests_;
  const std::stop_token disconnected_;
  const Done finished_;
  std::size_t next_ = 0;
  /// The responder's return and its completion come in either order; whichever is last goes on, so no calls nest.
  std::atomic<int> awaited_ = 0;
};

}  // namespace drovan
