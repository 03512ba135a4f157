#pragma once

#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

namespace drovan {

/// An I/O context and the threads that run it. An exception that leaves a handler is logged, and the thread goes on.
class IoContextPool {
 public:
  /// Network threads must never wait (see core/network_thread.h); workers may.
  enum class Role { worker, network };

  /// `name` is what tools show for the threads.
  IoContextPool(const char* name, std::size_t thread_count, Role role)
      : name_(name),
        role_(role),
        thread_count_(thread_count),
        context_(thread_count == 1 ? 1 : BOOST_ASIO_CONCURRENCY_HINT_DEFAULT) {}

  boost::asio::io_context& context() { return context_; }

  /// Starts the threads, which serve until the context is stopped.
  void run();
  void join();
  /// Destroys the handlers that wait, while the sockets and timers that they own can still be closed.
  void drop_handlers() { context_.shutdown(); }

 private:
  struct Context : boost::asio::io_context {
    using io_context::io_context;
    using io_context::shutdown;
  };

  void serve();

  const char* const name_;
  const Role role_;
  const std::size_t thread_count_;
  Context context_;
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace drovan
