#include "broker/handshake/acceptor.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <netinet/in.h>

#include "core/file_descriptor.h"
#include "core/record_limit.h"
#include "core/scope_guard.h"
#include "core/system.h"
#include "support/log_capture.h"
#include "support/recorder.h"
#include "support/resource_limit.h"
#include "support/test_system.h"
#include "transport/connection_factory.h"
#include "transport/ws_connection.h"

namespace drovan {
namespace {

/// Keeps every core busy while it lives, so that a thread may be held up at any instruction.
class BusyCores {
 public:
  BusyCores() {
    for (unsigned spinner = 0; spinner < 2 * std::max(1U, std::thread::hardware_concurrency()); ++spinner) {
      spinners_.emplace_back([this] {
        while (!done_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~BusyCores() { done_ = true; }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

 private:
  std::atomic<bool> done_ = false;
  std::vector<std::jthread> spinners_;
};

sockaddr_in loopback(std::uint16_t port) {
  return {.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
}

// Without a descriptor to spare, every accept fails at once: in a retry, on the worker that runs it, whose failure then
// comes on a network thread while the retry may not have returned yet (on busy cores, often so). The acceptor goes on
// retrying, neither thread waits for the other, and the log says it a few times, not at every retry.
TEST(Acceptor, GoesOnRetryingWhileNoDescriptorIsLeft) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the type checks that come with this build need descriptors of their own";
#endif
  // Bound to a free port, which keeps others off it while the acceptor, which reuses addresses, listens there too.
  const FileDescriptor port_holder(socket(AF_INET, SOCK_STREAM, 0));
  const int on = 1;
  setsockopt(port_holder.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{.sin_family = AF_INET};  // on every address, as the acceptor listens
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(port_holder.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
  getsockname(port_holder.get(), reinterpret_cast<sockaddr*>(&address), &size);

  const test::LogCapture log;
  test::TestSystem system(test::configuration_with(2));
  Acceptor acceptor(*system, std::make_shared<PlainConnectionFactory>(*system), ProtocolType::ipv4,
                    ntohs(address.sin_port), nullptr);
  const ScopeExit stop([&] {  // before the acceptor goes, and before its first connection could be taken
    system->stop();
    system->join();
  });
  const test::Recorder<std::error_code> failures;
  acceptor.start_accept([&](auto&&, auto&&, auto&&, const std::error_code& error) { failures(error); });

  // A context makes its descriptors for timers with its first, which a broker has long had.
  const test::Recorder<> timer_ran;
  system->schedule_timed_task(std::chrono::milliseconds(0), timer_ran);
  timer_ran.next();

  std::vector<FileDescriptor> peers;
  for (int peer = 0; peer < 4; ++peer) peers.emplace_back(socket(AF_INET, SOCK_STREAM, 0));
  {
    const FileDescriptor lowest_free(dup(STDERR_FILENO));
    const rlim_t descriptors = lowest_free.get();
    const BusyCores busy;  // first: a sanitizer reads files when a thread starts
    const test::ResourceLimit none_left(RLIMIT_NOFILE, descriptors);
    for (const FileDescriptor& peer : peers) {
      const sockaddr_in listener = loopback(ntohs(address.sin_port));
      ASSERT_EQ(connect(peer.get(), reinterpret_cast<const sockaddr*>(&listener), sizeof listener), 0);
    }
    for (int failure = 0; failure < 10; ++failure) EXPECT_EQ(failures.next(), network_error::http_accept_failed);
    system->stop();
  }
  EXPECT_EQ(log.count("ERROR(1005): Error accepting HTTP connection"), RecordLimit::burst);
}

}  // namespace
}  // namespace drovan
