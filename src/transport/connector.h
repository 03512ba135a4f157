#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/callback.h"
#include "transport/connection_factory.h"
#include "transport/handshake.h"

namespace drovan {

using ConnectedCallback = std::function<void(std::shared_ptr<IWSConnection>)>;

/// One attempt at the link's side of the handshake: post to /conn, open the WebSocket that the answer names, and
/// write the first message. It is owned through `std::shared_ptr`, and keeps itself alive while a step is pending.
class Connector : public std::enable_shared_from_this<Connector> {
 public:
  Connector(IConnectionFactory& factory, DsId dsid, std::string token, HandshakePayload payload);

  /// Calls exactly one of the two, neither of which may be empty, on a network thread.
  void connect(const std::string& host, std::uint16_t port, ConnectedCallback on_connected, Callback on_error);

  /// `on_refused`, which may be empty, gets the text of an answer to the hello that is no "OK" before the attempt ends.
  void set_on_refused(std::function<void(const std::string& answer)> on_refused) {
    on_refused_ = std::move(on_refused);
  }

  /// Ends the attempt, from any thread, so that it calls nothing. One that has already reached its outcome is left
  /// alone, and this does not wait for its callback.
  void cancel();

 private:
  void on_connect(const std::error_code& error);
  void on_http_request(const std::error_code& error);
  void on_http_response(const std::string& body, const std::error_code& error);
  void on_ws_connection_established(const std::error_code& error);
  void on_initial_message_written(const std::error_code& error);

  /// Runs a step that builds a request target; what it throws ends the attempt.
  void guarded(const std::function<void()>& build_and_send);
  void fail(const std::error_code& error);

  const std::shared_ptr<IHTTPConnection> http_connection_;
  const std::shared_ptr<IWSConnection> ws_connection_;
  const DsId dsid_;
  const std::string token_;
  const HandshakePayload payload_;
  std::string host_;
  std::uint16_t port_ = 0;
  ConnectedCallback on_connected_;
  Callback on_error_;
  std::function<void(const std::string& answer)> on_refused_;
  std::atomic<bool> ended_ = false;
};

}  // namespace drovan
