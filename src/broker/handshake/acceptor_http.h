#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>

#include <boost/asio/ip/tcp.hpp>

#include "broker/broker_types.h"
#include "transport/connection_factory.h"

namespace drovan {

/// One listening socket. Whether its connections are plain or TLS is up to the factory.
/// It must outlive the System's threads, but not the System.
class AcceptorHTTP {
 public:
  using AcceptCallback = std::function<void(const std::shared_ptr<IHTTPConnection>&, const std::error_code&)>;

  AcceptorHTTP(ISystem& system, std::shared_ptr<IConnectionFactory> factory);

  /// Listens on all addresses of the family. Throws `network_error::http_listen_failed`.
  void listen(ProtocolType protocol, std::uint16_t port);

  /// Calls back once, on a network thread, with an error or with a connection that awaits its `complete_accept`.
  /// One accept may be pending. Before `listen` it only sets `error` to `network_error::acceptor_not_ready`.
  void accept(AcceptCallback callback, std::error_code& error);

  std::shared_ptr<IWSConnection> create_ws_connection_for_upgrade(std::shared_ptr<IHTTPConnection> connection) {
    return factory_->upgrade_to_ws_connection(std::move(connection));
  }

 private:
  const std::shared_ptr<IConnectionFactory> factory_;
  boost::asio::ip::tcp::acceptor socket_;
};

}  // namespace drovan
