#pragma once

#include <memory>
#include <utility>

#include "core/time_limits.h"

namespace boost::asio {
class io_context;
}

namespace drovan {

/// A network thread's context, held by a connection from its start until its socket is gone. The thread counts the
/// connections that it serves by the holders of its token; a lease that moves hands its place on, and the context
/// stays named either way.
class NetworkLease {
 public:
  /// Shared, since a connection may outlive the System that made it.
  using Token = std::shared_ptr<const void>;

  NetworkLease(boost::asio::io_context& context, Token token, const TimeLimits& limits)
      : context_(&context), token_(std::move(token)), limits_(limits) {}
  NetworkLease(NetworkLease&&) noexcept = default;
  NetworkLease& operator=(NetworkLease&&) noexcept = default;
  NetworkLease(const NetworkLease&) = delete;
  NetworkLease& operator=(const NetworkLease&) = delete;
  ~NetworkLease() = default;

  boost::asio::io_context& context() const { return *context_; }
  /// Those of the System that made the lease.
  const TimeLimits& time_limits() const { return limits_; }

 private:
  boost::asio::io_context* context_;
  Token token_;
  TimeLimits limits_;
};

}  // namespace drovan
