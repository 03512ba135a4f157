#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include <netinet/in.h>
#include <sys/types.h>

namespace bench {

/// The real broker on a free loopback port. While it lives, the working directory is a scratch folder.
class BrokerProcess {
 public:
  explicit BrokerProcess(const std::filesystem::path& program);
  ~BrokerProcess();
  BrokerProcess(const BrokerProcess&) = delete;
  BrokerProcess& operator=(const BrokerProcess&) = delete;

  const std::string& url() const { return url_; }
  /// Of all its threads, since its start.
  std::chrono::nanoseconds cpu_time() const;
  std::size_t resident_bytes() const;

 private:
  /// Starts the broker on `address`; false if it has ended instead, because the port was taken.
  bool listens_on(const sockaddr_in& address, const std::filesystem::path& program);

  std::filesystem::path folder_;
  std::string url_;
  pid_t pid_ = 0;
};

}  // namespace bench
