#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/callback.h"
#include "core/enums.h"
#include "core/limits.h"

namespace boost::asio {
class io_context;
}

namespace drovan {

struct HTTPRequest;
class PeerAccount;

/// A WebSocket over TCP or TLS that carries whole messages. It is never reopened, and must be released before its
/// System is destroyed.
///
/// Any thread may start an operation; one read and one write may be pending at once. Each keeps the connection alive
/// and calls back once on a network thread. One given an empty callback only logs network_error::invalid_callback.
class IWSConnection {
 public:
  using ReadCallback = std::function<void(std::vector<char>&& message, const std::error_code&, std::size_t bytes)>;
  using WriteCallback = std::function<void(const std::error_code&, std::size_t bytes)>;

  static constexpr std::size_t max_message_size = max_message_bytes;

  virtual ~IWSConnection() = default;

  /// Opens a client connection, each step within `TimeLimits::handshake_step`. Fails with
  /// network_error::websocket_resolve_failed, websocket_connect_failed or websocket_handshake_failed.
  virtual void establish_ws_connection(const std::string& host, std::uint16_t port, const std::string& target,
                                       WireFormat format, Callback callback) = 0;
  /// Opens a server connection, or fails with network_error::invalid_websocket_upgrade_request. This and the first
  /// read after it are each limited by `TimeLimits::handshake_step`.
  virtual void upgrade(const HTTPRequest& request, Callback callback) = 0;

  /// Reads one message, whose storage grows with the bytes that arrive, never with the length that a frame declares.
  /// A message must arrive whole within `TimeLimits::message_arrival` of its first bytes, or the connection ends.
  /// Fails with Beast's `websocket::error::closed` when the peer has closed the connection with a closing handshake,
  /// with Asio's `eof` when it has just gone, and with network_error::websocket_read_failed otherwise.
  virtual void read(ReadCallback callback) = 0;
  /// Charges what a message still arriving holds to `account`, as `PeerAccount::Holding::arriving`, from now on and
  /// that of a message already on its way too; the charge ends when the message is handed on or the connection ends.
  /// Any thread; a later call moves the charge to another account.
  virtual void charge_to(std::shared_ptr<PeerAccount> account) = 0;
  /// Sends one text frame, or fails with network_error::websocket_write_failed. An empty payload is not sent: it
  /// succeeds at once, on the caller's thread.
  virtual void write(std::string&& payload, WriteCallback callback) = 0;

  /// Calls back on a network thread with Asio's `eof` if the peer has ended its half of the connection, or the
  /// connection has ended, and with no error while the peer may still send. A reader that has stopped reading learns
  /// so of a peer that has left, which no read of its own can tell it then.
  virtual void check_departure(std::function<void(const std::error_code& departure)> callback) = 0;
  /// Closes the socket, so that the pending operations and all later ones fail.
  virtual void cancel() = 0;
  /// Starts the closing handshake if the connection is open. A pending read fails when that ends, at the latest after
  /// `TimeLimits::closing`.
  virtual void close() = 0;

  virtual WireFormat get_format() const = 0;
  virtual boost::asio::io_context& get_io_context() = 0;

  /// Whether the peer has said in the handshake that it reads the value ids of subscription rows. Set before the
  /// connection is bound to a link.
  bool peer_reads_value_ids() const { return peer_reads_value_ids_; }
  void set_peer_reads_value_ids(bool reads) { peer_reads_value_ids_ = reads; }

 private:
  bool peer_reads_value_ids_ = false;
};

}  // namespace drovan
