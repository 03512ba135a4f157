#pragma once

// Real connections of the transport on the loopback interface.

#include <cstdint>
#include <future>
#include <memory>

#include "core/file_descriptor.h"
#include "transport/connection_factory.h"

namespace drovan::test {

/// The server's side, on a free port of 127.0.0.1.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::unique_ptr<IConnectionFactory> factory);

  std::uint16_t port() const { return port_; }
  IConnectionFactory& factory() { return *factory_; }

  /// Waits for a client and returns its connection, on which `complete_accept` is the next step.
  std::shared_ptr<IHTTPConnection> accept_socket();
  /// These two go through the further steps on a thread of their own, while the test plays the client.
  std::future<std::shared_ptr<IHTTPConnection>> accept_http();
  std::future<std::shared_ptr<IWSConnection>> accept_websocket();

 private:
  std::unique_ptr<IConnectionFactory> factory_;
  std::uint16_t port_ = 0;
  FileDescriptor socket_;
};

}  // namespace drovan::test
