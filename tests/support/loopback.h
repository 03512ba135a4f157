#pragma once

// Real connections of the transport on the loopback interface.

#include <cstdint>
#include <future>
#include <memory>

#include "core/file_descriptor.h"
#include "transport/connection_factory.h"
#include "transport/time_limits.h"

namespace drovan::test {

/// Sets time limits for as long as it lives, and puts the usual ones back at its end. The System's threads read them
/// without a lock: declare it before the System, or change them before the System starts.
class ScopedTimeLimits {
 public:
  /// `limits` hold until this ends; they are set before the threads that read them start, never while they run.
  explicit ScopedTimeLimits(const TimeLimits& limits = time_limits) { time_limits = limits; }
  ScopedTimeLimits(const ScopedTimeLimits&) = delete;
  ScopedTimeLimits& operator=(const ScopedTimeLimits&) = delete;
  ~ScopedTimeLimits() { time_limits = usual_; }

 private:
  const TimeLimits usual_ = time_limits;
};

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
