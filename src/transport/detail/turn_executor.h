#pragma once

// For the sources of the transport only.

#include <chrono>
#include <type_traits>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include "core/mailbox.h"

namespace drovan {

/// Runs what it is given on `Inner` as a network turn (`Mailbox::NetworkThreadCalls`), so that a step that takes long
/// is reported with `cause`. Bound to the handler of an operation, it serves the operation's own steps too: those of a
/// TLS handshake, which compute keys, run as turns before the handler does.
template <class Inner>
class TurnExecutor {
 public:
  /// `cause` must live as long as the program: a literal.
  TurnExecutor(const Inner& inner, const char* cause,
               std::chrono::milliseconds stalls_at = Mailbox::NetworkThreadCalls::stall) noexcept
      : inner_(inner), cause_(cause), stalls_at_(stalls_at) {}

  template <class Function>
  void execute(Function&& function) const {
    inner_.execute(Turn<std::decay_t<Function>>{std::forward<Function>(function), cause_, stalls_at_});
  }

  template <class Property>
  auto require(const Property& property) const
      -> TurnExecutor<std::decay_t<decltype(boost::asio::require(std::declval<const Inner&>(), property))>> {
    return {boost::asio::require(inner_, property), cause_, stalls_at_};
  }

  template <class Property>
  auto prefer(const Property& property) const
      -> TurnExecutor<std::decay_t<decltype(boost::asio::prefer(std::declval<const Inner&>(), property))>> {
    return {boost::asio::prefer(inner_, property), cause_, stalls_at_};
  }

  template <class Property>
  auto query(const Property& property) const -> decltype(boost::asio::query(std::declval<const Inner&>(), property)) {
    return boost::asio::query(inner_, property);
  }

  friend bool operator==(const TurnExecutor& a, const TurnExecutor& b) noexcept { return a.inner_ == b.inner_; }
  friend bool operator!=(const TurnExecutor& a, const TurnExecutor& b) noexcept { return !(a == b); }

 private:
  template <class Function>
  struct Turn {
    Function function;
    const char* cause;
    std::chrono::milliseconds stalls_at;

    void operator()() {
      const Mailbox::NetworkThreadCalls turn(cause, stalls_at);
      function();
    }
  };

  Inner inner_;
  const char* cause_;
  std::chrono::milliseconds stalls_at_;
};

/// `handler`, run with the steps of the operation that it ends as turns of `cause` on `executor`.
template <class Executor, class Handler>
auto as_turns(const char* cause, const Executor& executor, Handler&& handler) {
  return boost::asio::bind_executor(TurnExecutor<Executor>(executor, cause), std::forward<Handler>(handler));
}

/// The same for the steps of a TLS handshake, which compute keys.
template <class Executor, class Handler>
auto as_key_turns(const Executor& executor, Handler&& handler) {
  return boost::asio::bind_executor(
      TurnExecutor<Executor>(executor, "a TLS handshake", Mailbox::NetworkThreadCalls::key_work_stall),
      std::forward<Handler>(handler));
}

}  // namespace drovan
