#pragma once

#include <memory>
#include <string>
#include <vector>

#include "broker/handshake/acceptor.h"
#include "broker/handshake/quota_address.h"
#include "broker/tokens/token_handler.h"
#include "transport/http_request.h"

namespace drovan {

/// One accepted connection, up to its answer or its handover. Its pending step keeps it alive.
///
/// The steps run in the acceptor's mailbox. One that throws has the request refused with status 500 and that error.
class Acceptor::Handshake : public std::enable_shared_from_this<Handshake> {
 public:
  /// `local`: the connection came from the address that it came to, as the operator's local links do.
  Handshake(Acceptor& acceptor, std::shared_ptr<IHTTPConnection> connection, std::string address, bool local)
      : acceptor_(acceptor),
        http_(std::move(connection)),
        address_(std::move(address)),
        quota_address_(quota_address(address_)),
        is_local_(local) {}

  /// `pending` counts the connection until the handshake ends.
  void start(std::shared_ptr<PendingConnections::Registration> pending);
  /// Ends the connection to make room for a newer one. In the mailbox.
  void abort();

 private:
  /// A callback for any thread that queues `step` with its arguments, except for a byte count at their end.
  template <class... Params>
  auto continue_with(void (Handshake::*step)(Params...));

  void on_accepted(const std::error_code& error);
  void on_http_payload_read(const HTTPRequest& request, const std::error_code& error);

  // "/conn"
  void create_http_auth_data(const Query& query, const std::string& body);
  /// Why the hello is refused, if it is: each reason that the broker has to refuse one is checked here.
  std::error_code refusal_of_hello(const DsId& dsid, const Query& query, LinkAdmission& admission);
  void check_public_key();
  void create_http_auth_data_2();
  void on_http_handshake_completed(const std::error_code& error);

  // "/ws"
  void upgrade_websocket(const Query& query, const HTTPRequest& request);
  void on_admitted(const NodePath& path, const std::error_code& error);
  void on_upgrade_ws(const std::error_code& error);
  void read_initial_protocol_message(std::vector<char> message, const std::error_code& error);
  void hand_over(const std::error_code& error);

  /// Ends the connection without an answer.
  void fail(const std::error_code& error);
  void fail_transfer(const std::error_code& cause);
  void send_internal_error_and_close_connection(const exception& failure);

  Acceptor& acceptor_;
  std::shared_ptr<PendingConnections::Registration> pending_;
  std::shared_ptr<IHTTPConnection> http_;  // until the WebSocket has taken over
  const std::string address_;              // the peer's
  const std::string quota_address_;        // what its quotas count by
  const bool is_local_;
  std::error_code refusal_;  // why the link is refused, which the log tells but the peer does not learn
  bool has_token_ = false;   // the refused link had proved a token: the operator let it in
  std::shared_ptr<IWSConnection> websocket_;
  HTTPRequest upgrade_request_;
  ConnectionAttempt attempt_;
  std::string public_key_text_;
  std::vector<char> first_message_;
  std::string dsid_;  // as the peer has named itself, for the log; empty until then
};

}  // namespace drovan
