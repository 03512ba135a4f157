#pragma once

#include <memory>
#include <utility>

namespace drovan {

class IHTTPConnection;
class ISystem;
class IWSConnection;

// The kinds of connection. Their definitions stay in the sources, and with them the HTTP library.
class HTTPConnection;
class HTTPSConnection;
class HTTPSServerConnection;
class WSConnection;
class SecureWSConnection;

template <class Connection>
std::shared_ptr<IHTTPConnection> make_http_connection(ISystem& system);
template <class Connection>
std::shared_ptr<IWSConnection> make_ws_connection(ISystem& system);
template <class Connection>
std::shared_ptr<IWSConnection> make_ws_connection(IHTTPConnection& taken_over);

/// Makes the connections of one transport, plain or TLS, on the System's network threads.
class IConnectionFactory {
 public:
  virtual ~IConnectionFactory() = default;

  virtual std::shared_ptr<IHTTPConnection> create_http_connection() = 0;
  virtual std::shared_ptr<IWSConnection> create_ws_connection() = 0;
  /// Takes the stream out of `http`, which must come from this factory and have no operation pending.
  virtual std::shared_ptr<IWSConnection> upgrade_to_ws_connection(std::shared_ptr<IHTTPConnection> http) = 0;
};

template <class HTTP, class WS>
class ConnectionFactory final : public IConnectionFactory {
 public:
  explicit ConnectionFactory(ISystem& system) : system_(system) {}

  std::shared_ptr<IHTTPConnection> create_http_connection() override { return make_http_connection<HTTP>(system_); }
  std::shared_ptr<IWSConnection> create_ws_connection() override { return make_ws_connection<WS>(system_); }
  std::shared_ptr<IWSConnection> upgrade_to_ws_connection(std::shared_ptr<IHTTPConnection> http) override {
    return make_ws_connection<WS>(*http);
  }

 private:
  ISystem& system_;
};

using PlainConnectionFactory = ConnectionFactory<HTTPConnection, WSConnection>;
using TlsClientConnectionFactory = ConnectionFactory<HTTPSConnection, SecureWSConnection>;
/// Needs the System's TLS server context to be configured.
using TlsServerConnectionFactory = ConnectionFactory<HTTPSServerConnection, SecureWSConnection>;

}  // namespace drovan
