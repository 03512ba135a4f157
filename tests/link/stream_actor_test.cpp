#include "link/stream_actor.h"

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "core/system.h"
#include "protocol/action_result_stream.h"
#include "support/test_system.h"
#include "support/wait.h"

namespace drovan {
namespace {

// A network thread may add a stream, but closing the older one under the same rid runs its owner's handler, which may
// wait: that happens on a worker, and it still happens.
TEST(StreamActor, ClosesTheStreamThatANewOneReplacesOnAWorker) {
  std::atomic<int> closes = 0;
  std::atomic<bool> closed_on_network = false;
  std::thread::id network;
  test::TestSystem system;
  const LinkNodePath link(NodePath("/peer"));
  const auto registry = StreamActor::install(*system, link, system->make_mailbox());
  test::run_in(*registry->mailbox(), [&] { registry->set_connected(true); });
  const auto stream = [&] {
    auto made = std::make_shared<ActionResultStream>(*system, "/action", 7, link);
    made->set_close_handler([&](const NodePath&, const std::error_code&) {
      closed_on_network = std::this_thread::get_id() == network;
      ++closes;
    });
    return made;
  };
  const auto older = stream();
  system->call_actor(link.get_stream_path(), &IStreamActor::add_stream, older, empty_callback);

  std::promise<void> added;
  boost::asio::post(system->get_io_network_context(), [&] {
    network = std::this_thread::get_id();
    {
      const Mailbox::NetworkThreadCalls turns("a test");
      system->call_actor_nonblocking(link.get_stream_path(), &IStreamActor::add_stream, stream(), empty_callback);
    }
    added.set_value();
  });
  added.get_future().get();
  ASSERT_TRUE(test::eventually([&] { return closes == 1; }));
  EXPECT_TRUE(older->is_closed());
  EXPECT_FALSE(closed_on_network);
}

}  // namespace
}  // namespace drovan
