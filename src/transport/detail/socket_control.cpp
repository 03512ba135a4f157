#include "transport/detail/socket_control.h"

#include <boost/asio/connect.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace drovan {

namespace asio = boost::asio;

void SocketControl::resolve(const std::string& host, std::uint16_t port,
                            std::function<void(IoError, Endpoints)> handler) {
  resolver_.async_resolve(host, std::to_string(port), asio::ip::resolver_base::flags(), std::move(handler));
}

void SocketControl::connect(const Endpoints& endpoints, std::function<void(IoError)> handler) {
  asio::async_connect(*socket_, endpoints, [this, handler = std::move(handler)](const IoError& error, const auto&) {
    if (!error) tune();
    handler(error);
  });
}

void SocketControl::tune() {
  IoError ignored;
  socket_->set_option(asio::ip::tcp::no_delay(true), ignored);
}

void SocketControl::limit(std::chrono::milliseconds duration, std::weak_ptr<void> owner) {
  timer_.expires_after(duration);
  timer_.async_wait([this, owner = std::move(owner)](const IoError& error) {
    // A wait that had already ended when the limit was moved reports no error.
    if (const auto alive = owner.lock(); alive && !error && timer_.expiry() <= Clock::now()) {
      abort(asio::error::timed_out);
    }
  });
}

IoError SocketControl::end_limit(const IoError& result) {
  timer_.expires_at(Clock::time_point::max());
  return explain(result);
}

void SocketControl::abort(const IoError& reason) {
  if (abort_reason_) return;
  abort_reason_ = reason;
  resolver_.cancel();
  IoError ignored;
  if (socket_) socket_->close(ignored);
}

IoError SocketControl::shutdown() {
  IoError error;
  if (socket_ && !abort_reason_) socket_->shutdown(Socket::shutdown_both, error);
  return error == asio::error::not_connected ? IoError() : error;
}

// The kernel knows of the peer's FIN before any read gets to it behind the data that came first.
bool SocketControl::peer_has_finished() const {
  if (!socket_ || abort_reason_ || !socket_->is_open()) return true;
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(socket_->native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
  return info.tcpi_state != TCP_ESTABLISHED;
}

}  // namespace drovan
