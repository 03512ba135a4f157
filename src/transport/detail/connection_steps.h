#pragma once

// For the sources of the transport only.

#include <chrono>
#include <memory>
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include "core/error.h"
#include "core/logging.h"
#include "core/record_limit.h"
#include "transport/detail/socket_control.h"

namespace drovan {

/// What the HTTP and the WebSocket connections share of their steps: each runs on the strand of the connection's
/// socket and keeps the connection alive until it goes on, a step that waits for the peer is limited in time, and one
/// that fails is logged, unless the owner brought that about by cancelling.
///
/// `Connection` derives from it and from `std::enable_shared_from_this<Connection>`, and lets it use `control_`, the
/// `SocketControl` of its socket.
template <class Connection>
class ConnectionSteps {
 protected:
  /// The handler that goes on with `member`, and keeps the connection alive until then.
  template <class Derived, class... Params, class... Args>
  auto step(void (Derived::*member)(Params...), Args&&... args) {
    return boost::beast::bind_front_handler(member, std::static_pointer_cast<Derived>(self().shared_from_this()),
                                            std::forward<Args>(args)...);
  }

  /// Goes on with `member` on the strand: at once if the caller is on it.
  template <class Member, class... Args>
  void start(Member member, Args&&... args) {
    boost::asio::dispatch(self().control_.strand(), step(member, std::forward<Args>(args)...));
  }

  /// Aborts the step under way unless it ends within `duration`.
  void limit(std::chrono::milliseconds duration) { self().control_.limit(duration, self().weak_from_this()); }

  /// Logs a failed step as `code`, with its error, the error's message and `where`.
  template <class... Where>
  void log_failure(network_error code, const IoError& error, const Where&... where) const {
    if (!error || error == boost::asio::error::operation_aborted) return;
    if (peer_records_) {
      SYLVAN_LOG_LIMITED(*peer_records_, "failed transfer", warning, code, std::error_code(error), error.message(),
                         where...);
    } else {
      SYLVAN_LOG(error, code, std::error_code(error), error.message(), where...);
    }
  }

  /// Ends the time limit of a step that ended with `error`, logs it if it failed, and returns its true outcome.
  template <class... Where>
  IoError end_step(network_error code, const IoError& error, const Where&... where) {
    const IoError outcome = self().control_.end_limit(error);
    log_failure(code, outcome, where...);
    return outcome;
  }

  /// From then on, what the peer sends wrong, or leaves unsent, is a warning about that peer within `peer_records`.
  void limit_peer_records(std::shared_ptr<RecordLimit> peer_records) { peer_records_ = std::move(peer_records); }

 private:
  Connection& self() { return static_cast<Connection&>(*this); }

  std::shared_ptr<RecordLimit> peer_records_;
};

}  // namespace drovan
