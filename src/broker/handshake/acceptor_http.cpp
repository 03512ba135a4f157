#include "broker/handshake/acceptor_http.h"

#include <sstream>

#include <boost/asio/ip/v6_only.hpp>

#include "broker/info_code.h"
#include "core/logging.h"
#include "core/mailbox.h"
#include "core/system.h"
#include "transport/http_connection.h"

namespace drovan {
namespace {

using boost::asio::ip::tcp;

const char* family_text(ProtocolType protocol) {
  if (protocol == ProtocolType::dualstack) return "IPv6 and IPv4";
  return protocol == ProtocolType::ipv4 ? "IPv4-only" : "IPv6-only";
}

}  // namespace

AcceptorHTTP::AcceptorHTTP(ISystem& system, std::shared_ptr<IConnectionFactory> factory)
    : factory_(std::move(factory)), socket_(system.get_io_network_context()) {}

void AcceptorHTTP::listen(ProtocolType protocol, std::uint16_t port) {
  const tcp::endpoint endpoint(protocol == ProtocolType::ipv4 ? tcp::v4() : tcp::v6(), port);
  boost::system::error_code error;
  const auto check = [&](const std::string& step) {
    if (!error) return;
    std::ostringstream where;
    where << endpoint << " (" << family_text(protocol) << ")";
    throw exception(network_error::http_listen_failed, step + " failed - " + error.message() + " - " + where.str());
  };
  socket_.open(endpoint.protocol(), error);
  check("open");
  socket_.set_option(tcp::acceptor::reuse_address(true), error);
  check("reuse_address");
  if (protocol != ProtocolType::ipv4)
    socket_.set_option(boost::asio::ip::v6_only(protocol == ProtocolType::ipv6), error);
  check("v6_only");
  socket_.bind(endpoint, error);
  check("bind");
  // After a restart all links come at once, and each that finds the backlog full loses a second.
  socket_.listen(tcp::acceptor::max_listen_connections, error);
  check("listen");
  SYLVAN_LOG(info, broker_info::listening_on_port, port, family_text(protocol));
}

void AcceptorHTTP::accept(AcceptCallback callback, std::error_code& error) {
  if (!socket_.is_open()) {
    error = network_error::acceptor_not_ready;
    SYLVAN_DEBUG(l1, "Acceptor", "Acceptor is not ready to listen", error);
    return;
  }
  SYLVAN_DEBUG(l1, "Acceptor", "waiting for new connection");
  const auto connection = factory_->create_http_connection();
  socket_.async_accept(connection->socket(), [connection, callback = std::move(callback)](const auto& failure) {
    const Mailbox::NetworkThreadCalls turn("an accept");
    if (failure) {
      SYLVAN_DEBUG(l1, "Acceptor", "Error accepting new connection", failure.message());
    } else {
      SYLVAN_DEBUG(l1, "Acceptor", "accepted new connection");
    }
    notify(callback, failure ? nullptr : connection, std::error_code(failure));
  });
}

}  // namespace drovan
