#include "node/remote/proxy_invokes.h"

#include "core/system.h"
#include "node/remote/remote_link.h"
#include "protocol/message.h"
#include "protocol/protocol_utils.h"
#include "protocol/stream.h"

namespace drovan {

void ProxyInvokes::open(std::shared_ptr<ForwardStream> stream, std::uint64_t connection) {
  const ForwardStream* address = stream.get();
  open_.emplace(address, Invoke{std::move(stream), connection});
}

const ProxyInvokes::Undecided& ProxyInvokes::wait(Undecided invoke) {
  return undecided_.emplace_back(std::move(invoke));
}

bool ProxyInvokes::relay(ISystem& system, ForwardStream& stream, InvokeResponse&& response,
                         const std::error_code& error) {
  const auto invoke = open_.find(&stream);
  if (invoke == open_.end()) return false;
  const std::uint64_t connection = invoke->second.connection;
  if (error || !response.error.is_null()) {
    response.stream = StreamStatus::closed;
    response.error = error_to_relay(error, std::move(response.error));
  }
  if (response.stream != StreamStatus::closed) {
    protocol_utils::send_response(system, stream.get_link_path(), to_response(stream.get_rid(), std::move(response)),
                                  connection);
    return false;
  }
  Message relayed(to_response(stream.get_rid(), std::move(response)));
  relayed.connection = connection;
  // One call ends the stream on the requester's side too; the stream lives on in that call.
  system.call_actor_nonblocking(stream.get_link_path().get_path(), &ILinkActor::send_closing_response,
                                std::move(relayed), std::static_pointer_cast<ForwardStream>(stream.shared_from_this()));
  open_.erase(&stream);
  return true;
}

bool ProxyInvokes::close(RemoteLink& link, const std::shared_ptr<ForwardStream>& stream) {
  if (open_.erase(stream.get()) == 0) return false;
  link.close_upstream(stream);
  return true;
}

void ProxyInvokes::end(ISystem& system, RemoteLink& link, const std::error_code& reason) {
  for (const Undecided& invoke : std::exchange(undecided_, {})) invoke.caller.refuse(system, reason);
  for (const auto& [address, invoke] : std::exchange(open_, {})) {
    const auto& stream = invoke.stream;
    Caller{.link = stream->get_link_path(), .rid = stream->get_rid(), .connection = invoke.connection}.refuse(system,
                                                                                                              reason);
    stream->unregister();
    link.close_upstream(stream);
  }
}

}  // namespace drovan
