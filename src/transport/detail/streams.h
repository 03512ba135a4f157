#pragma once

// What the HTTP and WebSocket connections and the download client share of Beast. For their sources only.

#include <functional>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "core/network_lease.h"
#include "core/ssl_utils.h"
#include "transport/detail/socket_control.h"

namespace drovan {

class TlsStream : public boost::beast::ssl_stream<Socket> {
 public:
  using ssl_stream::ssl_stream;

  /// Ends TLS for a WebSocket that is over. A failure here would take the place of the reason why it is.
  template <class Handler>
  friend void async_teardown(boost::beast::role_type /*role*/, TlsStream& stream, Handler&& handler) {
    stream.async_shutdown([handler = std::forward<Handler>(handler)](const IoError&) mutable { handler(IoError()); });
  }
};

/// The layer under a WebSocket, which learns when the WebSocket starts to wait for the peer to end the connection.
/// That happens after every closing handshake: the peer's, ours, and the one that the WebSocket starts by itself when
/// the peer breaks the protocol, which nothing else would notice.
template <class Stream>
class TeardownWatch : public Stream {
 public:
  explicit TeardownWatch(Stream&& stream) : Stream(std::move(stream)) {}

  /// Called on the stream's strand.
  std::function<void()> on_teardown;

  /// Succeeds whatever the peer does, so that the WebSocket reports why it closed rather than how the end went.
  template <class Handler>
  friend void async_teardown(boost::beast::role_type role, TeardownWatch& stream, Handler&& handler) {
    if (stream.on_teardown) stream.on_teardown();
    using boost::beast::websocket::async_teardown;
    async_teardown(role, static_cast<Stream&>(stream),
                   [handler = std::forward<Handler>(handler)](const IoError&) mutable { handler(IoError()); });
  }
};

inline constexpr std::size_t io_block_size = 64 * 1024;

/// A connection that can give its stream away, once, and with it its network thread's lease.
template <class Stream>
class IStreamSource {
 public:
  virtual Stream take_stream() = 0;
  virtual NetworkLease take_lease() = 0;

 protected:
  ~IStreamSource() = default;
};

/// Makes a client ask for `host` by name and, if it verifies its peers, check the certificate against that.
inline IoError expect_server(TlsStream& stream, const std::string& host, bool self_signed_allowed) {
  if (SSL_get_verify_mode(stream.native_handle()) != SSL_VERIFY_NONE) {
    stream.set_verify_callback([host, self_signed_allowed](bool preverified, auto& context) {
      return ssl_utils::verify_certificate(preverified, context, self_signed_allowed, host);
    });
  }
  if (SSL_set_tlsext_host_name(stream.native_handle(), host.c_str())) return {};
  return {static_cast<int>(ERR_get_error()), boost::asio::error::get_ssl_category()};
}

/// The read buffer for one HTTP message, which overflows when the header passes 8192 bytes. The parser's own limit
/// does not: it forgets each field that it has consumed.
template <class Parser>
class MessageBuffer : public boost::beast::flat_buffer {
 public:
  explicit MessageBuffer(const Parser& parser) : parser_(parser) {}

  std::size_t max_size() const { return parser_.is_header_done() ? io_block_size : max_header_size - consumed_; }

  void consume(std::size_t count) {
    consumed_ += count;
    boost::beast::flat_buffer::consume(count);
  }

 private:
  static constexpr std::size_t max_header_size = 8192;

  const Parser& parser_;
  std::size_t consumed_ = 0;
};

}  // namespace drovan
