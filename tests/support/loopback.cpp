#include "support/loopback.h"

#include "support/recorder.h"
#include "support/scripted_peer.h"
#include "transport/http_connection.h"
#include "transport/ws_connection.h"

namespace drovan::test {
namespace {

void require_success(const std::error_code& error) {
  if (error) throw exception(error);
}

}  // namespace

LoopbackServer::LoopbackServer(std::unique_ptr<IConnectionFactory> factory)
    : factory_(std::move(factory)), socket_(listen_on_loopback(port_)) {}

std::shared_ptr<IHTTPConnection> LoopbackServer::accept_socket() {
  auto connection = factory_->create_http_connection();
  connection->socket().assign(boost::asio::ip::tcp::v4(), accept_from(socket_).release());
  return connection;
}

std::future<std::shared_ptr<IHTTPConnection>> LoopbackServer::accept_http() {
  return std::async(std::launch::async, [this] {
    auto connection = accept_socket();
    const Recorder<std::error_code> accepted;
    connection->complete_accept(accepted);
    require_success(accepted.next());
    return connection;
  });
}

std::future<std::shared_ptr<IWSConnection>> LoopbackServer::accept_websocket() {
  return std::async(std::launch::async, [this] {
    const auto http = accept_http().get();
    const Recorder<HTTPRequest, std::error_code, std::size_t> read;
    http->read_request(read);
    const auto [request, error, bytes] = read.next();
    require_success(error);

    auto websocket = factory_->upgrade_to_ws_connection(http);
    const Recorder<std::error_code> upgraded;
    websocket->upgrade(request, upgraded);
    require_success(upgraded.next());
    return websocket;
  });
}

}  // namespace drovan::test
