#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/callback.h"
#include "core/record_limit.h"
#include "transport/http_request.h"
#include "transport/socket.h"

namespace drovan {

class PeerAccount;

/// One HTTP/1.1 exchange over TCP or TLS, from either end.
///
/// Any thread may start an operation, but only one at a time. Each keeps the connection alive, calls back once on a
/// network thread, and fails when it takes longer than `TimeLimits::handshake_step`. A header may have 8192 bytes. What
/// a message read holds grows with the bytes that arrive, never with the length that its header declares.
class IHTTPConnection {
 public:
  using WriteCallback = std::function<void(const std::error_code&, std::size_t bytes)>;
  using RequestCallback = std::function<void(const HTTPRequest&, const std::error_code&, std::size_t bytes)>;
  using ResponseCallback = std::function<void(const std::string& body, const std::error_code&, std::size_t bytes)>;

  virtual ~IHTTPConnection() = default;

  // The client's steps, in order.

  virtual void connect(const std::string& host, std::uint16_t port, Callback callback) = 0;
  /// Throws network_error::http_post_called_twice while an earlier post is being written.
  virtual void http_post(const std::string& target, std::string body, WriteCallback callback) = 0;
  /// Reads a body of up to 8 MiB. Fails with network_error::http_post_failed, or http_status_not_ok unless it is 200.
  virtual void read_response(ResponseCallback callback) = 0;

  // The server's steps, in order. In place of an answer, a WebSocket may take the connection over, after which
  // nothing of it is to be used.

  /// What a listener accepts into. Others may use it only while no operation is pending.
  virtual Socket& socket() = 0;
  /// Prepares the accepted socket and, over TLS, performs the handshake.
  virtual void complete_accept(Callback callback) = 0;
  /// Reads a body of up to 1 MiB. Fails with network_error::http_connection_read_failed and an empty request.
  virtual void read_request(RequestCallback callback) = 0;
  virtual void http_response(std::string body, WriteCallback callback) = 0;
  virtual void send_http_internal_server_error(const std::error_code& error, WriteCallback callback) = 0;

  /// Ends the traffic in both directions; the socket closes with the connection.
  virtual void shutdown() = 0;
  /// Closes the socket, so that the pending operation and all later ones fail.
  virtual void cancel() = 0;
  /// Has the failures of its operations logged through `peer_records`: they are the peer's doing. Before the first.
  virtual void limit_records(std::shared_ptr<RecordLimit> peer_records) = 0;
  /// Charges what a request or response still arriving holds, its header and body, to `account` as
  /// `PeerAccount::Holding::arriving`, until it is handed on or the connection ends, and tells `on_held` on the network
  /// thread of each change, with what it holds now. Before the first read.
  virtual void charge_to(std::shared_ptr<PeerAccount> account, std::function<void(std::size_t held)> on_held) = 0;

  /// Major times ten plus minor: that of the last request or successful response read, and 11 before.
  virtual unsigned get_http_version() const = 0;
  virtual boost::asio::io_context& get_io_context() = 0;
};

}  // namespace drovan
