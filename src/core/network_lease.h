#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace boost::asio {
class io_context;
}

namespace drovan {

/// A network thread's context, held by a connection from its start until its socket is gone, so that the thread
/// counts the connections that it serves. Moving it hands the count on; the context stays named either way.
class NetworkLease {
 public:
  using Count = std::atomic<std::size_t>;

  NetworkLease(boost::asio::io_context& context, std::shared_ptr<Count> count)
      : context_(&context), count_(std::move(count)) {
    count_->fetch_add(1, std::memory_order_relaxed);
  }
  NetworkLease(NetworkLease&& other) noexcept : context_(other.context_), count_(std::move(other.count_)) {}
  NetworkLease& operator=(NetworkLease&& other) noexcept {
    if (this != &other) {
      NetworkLease released(std::move(*this));
      context_ = other.context_;
      count_ = std::move(other.count_);
    }
    return *this;
  }
  NetworkLease(const NetworkLease&) = delete;
  NetworkLease& operator=(const NetworkLease&) = delete;
  ~NetworkLease() {
    if (count_) count_->fetch_sub(1, std::memory_order_relaxed);
  }

  boost::asio::io_context& context() const { return *context_; }

 private:
  boost::asio::io_context* context_;
  std::shared_ptr<Count> count_;  // shared, since a connection may outlive the System that made it
};

}  // namespace drovan
