/*
 * Runs the link manager's whole life inside the test process and checks how start-up ends. Each
 * Host writes manager.json, prepares a node tree, calls the entry point and later shuts everything
 * down. A failure shows either in the returned number or in the error code that the callback
 * delivers.
 */
#include <future>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "core/json_utils.h"
#include "lcm/lcm.h"
#include "lcm/lcm_error.h"
#include "node/node_actor.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_system.h"
#include "support/wait.h"

namespace drovan::test {
namespace {

using orn::lcm::lcm_error;

// By default there is plain HTTP on port 80 and no HTTPS, as port 0 turns a listener off. Setting
// http_port to 0 alone thus leaves no port at all.
struct Listeners {
  std::string http = "";
  std::uint16_t http_port = 80;
  std::string https = "";
  std::uint16_t https_port = 0;
};

/// One life of the link manager, reached as a host that loads it at run time would.
class Host {
 public:
  explicit Host(const std::string& settings, const Listeners& on = {}) {
    write_text("manager.json", settings);
    system_->call_actor("/", &NodeActor::add_nodes, orn_sdk::NodeBuilder("/").make_node("sys"), nullptr);
    // add_nodes was queued without a callback. Waiting for a turn in the same mailbox ensures that
    // "/sys" is there before the extension starts.
    run_in(*system_->get_actor("/")->mailbox());
    const auto init = reinterpret_cast<decltype(&init_ds_extension)>(::dlsym(RTLD_DEFAULT, "init_ds_extension"));
    result = init(*system_, on.http, on.http_port, on.https, on.https_port,
                  [this](const std::error_code& outcome) { done_.set_value(outcome); });
  }

  ~Host() {
    // The system's threads have to end before the extension is taken down, since they may still be
    // running its work.
    system_->stop();
    system_->join();
    EXPECT_EQ(orn::lcm::deinit_extension(), 0);
  }

  std::error_code outcome() {
    // A promise gives out its future once, so outcome() may be called once per Host.
    auto outcome = done_.get_future();
    return outcome.wait_for(patience) == std::future_status::ready ? outcome.get()
                                                                   : make_error_code(std::errc::timed_out);
  }

  int result;

 private:
  std::promise<std::error_code> done_;
  TestSystem system_{configuration_with(1), [](ISystem& system) { return NodeActor::create_root(system); }};
};

struct StartUp : testing::Test {
  WorkingDir folder;
  LogCapture log;
};

TEST_F(StartUp, ReportsWhatKeepsItFromStarting) {
  EXPECT_EQ(Host("{").outcome(), lcm_error::configuration_load_failed);
  EXPECT_EQ(Host("[]").outcome(), lcm_error::configuration_load_failed);
  EXPECT_EQ(Host("{}", {.http_port = 0}).result, -1);
  EXPECT_TRUE(log.contains("(10016): No port configured"));
  // Here manager.json is a file, so it cannot be the parent folder of "logs".
  EXPECT_EQ(Host(R"({"log_dir_path": "manager.json/logs"})").outcome(), lcm_error::configuration_load_failed);
  EXPECT_TRUE(log.contains("manager.json/logs, in a folder that does not exist"));
}

TEST_F(StartUp, TellsLinksAnAddressThatTheyCanReach) {
  // A wildcard address is no destination, so links get the loopback address of the same family, in
  // brackets for IPv6. Plain HTTP wins when both listeners are on, and a host name is passed on as
  // it is.
  const std::pair<Listeners, std::string> cases[] = {
      {{"0.0.0.0", 8080, "::", 8443}, "http://127.0.0.1:8080/conn"},
      {{"", 0, "::", 8443}, "https://[::1]:8443/conn"},
      {{"gateway", 80}, "http://gateway:80/conn"},
  };
  for (const auto& [listeners, url] : cases) {
    // The temporary Host is gone at the end of this statement, so the next line reads the file
    // after shutdown. The old "broker" must have been replaced.
    EXPECT_EQ(Host(R"({"offline": true, "broker": "old"})", listeners).outcome(), std::error_code());
    EXPECT_EQ(json_parse(read_text("manager.json"))["broker"], url);
  }
}

}  // namespace
}  // namespace drovan::test
