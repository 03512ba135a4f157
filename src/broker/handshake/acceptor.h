#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include "broker/broker_types.h"
#include "broker/handshake/connection_attempts.h"
#include "broker/handshake/pending_connections.h"
#include "core/record_limit.h"
#include "core/timed_task.h"

namespace drovan {

class AcceptorHTTP;
class IConnectionFactory;
class IHTTPConnection;
class ISystem;
class IWSConnection;
class Mailbox;
class TokenHandler;

/// The broker's side of the handshake, on one port.
///
/// At "/conn" a link is checked and gets a salt and a temporary key; at "/ws", on a second connection from the same
/// address, it proves with them that it owns its DsId, and only then is a new link registered. All of that happens in
/// one mailbox, so that however many links come at once, they keep one worker busy and no network thread.
///
/// It must outlive the System's threads, but not the System.
class Acceptor {
 public:
  /// Gets the WebSocket of a link and its first message, unless that was "{}"; or else why a connection has failed.
  using Completion = std::function<void(const std::shared_ptr<IWSConnection>&, const ConnectionParameters&,
                                        const std::vector<char>& first_message, const std::error_code&)>;

  /// Starts to listen, or throws `network_error::http_listen_failed`.
  Acceptor(ISystem& system, std::shared_ptr<IConnectionFactory> factory, ProtocolType protocol, std::uint16_t port,
           std::shared_ptr<TokenHandler> token_handler, AdmissionSettings admission = {});
  ~Acceptor();

  /// Call it once. `callback` runs in the mailbox, at most once for each connection.
  void start_accept(Completion callback);

 private:
  class Handshake;

  void accept_next();
  /// In the mailbox, like every use of the attempts.
  void store_attempt(ConnectionAttempt attempt);
  void expire_attempts();
  void on_accept_http(const std::shared_ptr<IHTTPConnection>& connection, const std::error_code& error);
  void report_failure(const std::error_code& error);
  /// Logged through `records`: those of the peer's address, or the listener's own.
  void report_accept_failure(const std::error_code& cause, RecordLimit& records);

  ISystem& system_;
  const std::unique_ptr<AcceptorHTTP> listener_;
  const std::shared_ptr<TokenHandler> token_handler_;
  const std::shared_ptr<Mailbox> mailbox_;
  Completion callback_;
  ConnectionAttempts attempts_;
  bool expiry_scheduled_ = false;
  PendingConnections pending_;
  /// Without a descriptor to spare, every accept fails, and the next retry fails again: the failures of the listener
  /// are one condition, which the log must not repeat four times a second for as long as connections hold the
  /// descriptors.
  RecordLimit accept_records_;
  // Last, so that they go first: a timer's task never runs once its handle has gone.
  TimedTask accept_retry_;  // in the chain of accepts
  TimedTask expiry_;        // in the mailbox
};

}  // namespace drovan
