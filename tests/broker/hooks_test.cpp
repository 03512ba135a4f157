/*
 * Runs a whole broker inside the test and checks when its init, deinit and link hooks are called.
 * The fixture writes a broker.json for a free port, and run() returns the broker's exit code once
 * it has ended. The hooks put their events into one recorder, so reading it with next() checks
 * their order as well. A test that needs the broker alive calls run() on a thread of its own and
 * stops it through the system that the init hook was given.
 */
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <netinet/in.h>

#include "broker/broker.h"
#include "broker/handshake/connection_attempts.h"
#include "core/file_descriptor.h"
#include "core/scope_guard.h"
#include "protocol/key.h"
#include "support/log_capture.h"
#include "support/recorder.h"
#include "support/temp_dir.h"
#include "support/test_system.h"
#include "transport/upstream.h"
#include "transport/ws_connection.h"

namespace drovan {
namespace {

class HooksTest : public testing::Test {
 protected:
  /// Staying bound to a free port keeps others off it, while the broker, which reuses addresses, can listen.
  HooksTest() {
    const int on = 1;
    sockaddr_in address{.sin_family = AF_INET};
    socklen_t size = sizeof address;
    setsockopt(port_holder.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Port 0 lets the kernel choose a free port, which getsockname reads back for the
    // configuration. SO_REUSEADDR has to be set before this bind for the broker to share the port.
    EXPECT_EQ(bind(port_holder.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
    getsockname(port_holder.get(), reinterpret_cast<sockaddr*>(&address), &size);
    port = std::to_string(ntohs(address.sin_port));
    test::write_text("broker.json", R"({"workers": 4, "https": {"enabled": false},
        "http": {"enabled": true, "protocol": "ipv4", "port": )" +
                                        port + "}}");
  }

  int run(InitHook init) {
    const auto record = [this](const std::string& event) -> LinkHook {
      return [this, event](ISystem&, const NodePath& path, const DsId& dsid) {
        events(event + " " + path.to_string() + " " + dsid.get_name());
      };
    };
    return start_broker(
        BrokerOptions(loader), std::move(init), [this] { events("deinit"); }, record("up"), record("down"));
  }

  // Declared first, so that the folder is in place for the relative paths that the loader and the
  // constructor body use.
  test::WorkingDir folder;
  test::LogCapture log;
  FileDescriptor port_holder{socket(AF_INET, SOCK_STREAM, 0)};
  std::string port;
  BrokerFileConfigLoader loader{"."};
  test::Recorder<std::string> events;
};

TEST_F(HooksTest, AnInitHookThatFailsEndsTheStart) {
  EXPECT_EQ(run([](ISystem&, const Callback& done) { done(broker_error::file_not_found); }), 1);
  EXPECT_EQ(run([](ISystem&, const Callback&) { throw std::runtime_error("thrown"); }), 1);
  EXPECT_TRUE(log.contains("FATAL(3060): Initialization failed, File not found"));
  EXPECT_TRUE(log.contains("FATAL(3060): Initialization failed, thrown"));
  // The next test waits for this code as the sign that the broker has started; a failed start must
  // not log it.
  EXPECT_FALSE(log.contains("(1002)"));
  EXPECT_EQ(events.next() + events.next(), "deinitdeinit");
}

TEST_F(HooksTest, ALinkThatDropsAtOnceIsReportedInOrder) {
  const test::Recorder<ISystem*, Callback> init;
  auto exit_code =
      std::async(std::launch::async, [&] { return run([&](ISystem& system, Callback done) { init(&system, done); }); });
  {
    const auto [broker, done] = init.next();
    // Stops the broker even when an ASSERT returns early; otherwise the destructor of exit_code
    // would wait for run() for ever. Being declared before the client and its link, it acts after
    // both are gone.
    const ScopeExit stop([system = broker] { system->stop(); });
    done({});
    ASSERT_TRUE(log.wait_for("(1002)"));

    test::TestSystem client;
    const auto greet_and_drop = [](const std::shared_ptr<IWSConnection>& connection) {
      connection->read([connection](auto&&...) { connection->cancel(); });
    };
    // Errors of the link go to the same recorder, so one would turn up in place of the expected
    // event and fail the round.
    Upstream link(Key::create_key(), "brief", LinkType::responder, "", *client, greet_and_drop,
                  [this](const std::error_code& error) { events(error.message()); });
    for (int round = 0; round < 20; ++round) {
      link.connect("http://127.0.0.1:" + port + "/conn");
      ASSERT_EQ(events.next(), "up /downstream/brief brief");
      // The hello was before this, and the broker answers a link that has proved its key a second after it.
      const auto after_hello = ConnectionAttempt::Clock::now();
      ASSERT_EQ(events.next(), "down /downstream/brief brief");
      std::this_thread::sleep_until(after_hello + ConnectionAttempts::least_interval);
    }
  }
  EXPECT_EQ(exit_code.get(), 0);
  EXPECT_EQ(events.next(), "deinit");
}

}  // namespace
}  // namespace drovan
