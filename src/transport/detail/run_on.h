#pragma once

#include <utility>

#include "transport/socket.h"

namespace drovan {

/// Runs a function on the calling thread, and leaves to a network thread only what must not block the caller.
struct CallerExecutor {
  explicit CallerExecutor(const boost::asio::io_context::executor_type& network) : network(network) {}

  template <class Function>
  void execute(Function function) const {
    function();
  }
  auto require(boost::asio::execution::blocking_t::never_t never) const { return boost::asio::require(network, never); }
  bool operator==(const CallerExecutor&) const noexcept = default;

  boost::asio::io_context::executor_type network;
};

/// Runs `step` on `strand`: right here if the strand is free, which saves waking a network thread first.
template <class Step>
void run_on(const Strand& strand, Step&& step) {
  boost::asio::strand<CallerExecutor>(strand).execute(std::forward<Step>(step));
}

}  // namespace drovan
