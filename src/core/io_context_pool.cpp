/*
 * Starts the pool's threads, each of which runs the shared context until it is stopped, and joins
 * them.
 */
#include "core/io_context_pool.h"

#include <optional>

#include <boost/asio/executor_work_guard.hpp>
#include <pthread.h>

#include "core/callback.h"
#include "core/network_thread.h"

namespace drovan {

void IoContextPool::run() {
  // Joined threads stay in the vector, so a call after join() starts no new ones.
  const std::lock_guard lock(threads_mutex_);
  while (threads_.size() < thread_count_) threads_.emplace_back([this] { serve(); });
}

void IoContextPool::join() {
  SYLVAN_MAY_WAIT("Joining the threads of a System");
  const std::lock_guard lock(threads_mutex_);
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void IoContextPool::serve() {
  ::pthread_setname_np(::pthread_self(), name_);
  std::optional<NetworkThreadMark> mark;
  if (role_ == Role::network) mark.emplace();
  // Without this guard run() would return as soon as no work is left, and the context would then
  // count as stopped.
  const auto stay_when_idle = boost::asio::make_work_guard(context_.get_executor());
  while (!context_.stopped()) notify([this] { context_.run(); });
}

}  // namespace drovan
