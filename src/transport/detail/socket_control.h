#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/steady_timer.hpp>

#include "transport/socket.h"

namespace drovan {

using IoError = boost::system::error_code;

/// Connects a socket, limits the time of the steps taken on it, and aborts them.
///
/// It lives beside the socket, inside `owner`, and is used only on the socket's strand.
class SocketControl {
 public:
  using Endpoints = boost::asio::ip::tcp::resolver::results_type;

  explicit SocketControl(Socket& socket) : socket_(&socket), strand_(socket.get_executor()) {}

  const Strand& strand() const { return strand_; }
  boost::asio::io_context& io_context() const { return strand_.get_inner_executor().context(); }

  void resolve(const std::string& host, std::uint16_t port, std::function<void(IoError, Endpoints)> handler);
  /// Tries the endpoints in order.
  void connect(const Endpoints& endpoints, std::function<void(IoError)> handler);
  /// Makes a connected socket send small messages without delay.
  void tune();

  /// Aborts with `timed_out` unless the limit is ended or replaced within `duration`.
  void limit(std::chrono::milliseconds duration, std::weak_ptr<void> owner);
  /// Ends the limit and returns the step's true outcome.
  IoError end_limit(const IoError& result);
  /// The reason for the abort if there was one, else `result`.
  IoError explain(const IoError& result) const { return abort_reason_ ? abort_reason_ : result; }

  /// Closes the socket for good.
  void abort(const IoError& reason = boost::asio::error::operation_aborted);
  /// Ends the traffic in both directions. It is no error if there is none any more.
  IoError shutdown();
  /// Whether the peer has ended its half of the connection, or the socket is closed: nothing more can come from it,
  /// though frames may still wait unread.
  bool peer_has_finished() const;
  /// The socket has moved to another owner.
  void release() { socket_ = nullptr; }

 private:
  using Clock = std::chrono::steady_clock;

  Socket* socket_;
  const Strand strand_;
  boost::asio::ip::basic_resolver<boost::asio::ip::tcp, Strand> resolver_{strand_};
  boost::asio::basic_waitable_timer<Clock, boost::asio::wait_traits<Clock>, Strand> timer_{strand_};
  IoError abort_reason_;
};

}  // namespace drovan
