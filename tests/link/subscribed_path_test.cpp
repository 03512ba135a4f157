#include <map>
#include <string>

#include "link/link_fixture.h"
#include "node/node_actor.h"
#include "support/heap.h"

namespace drovan::test {
namespace {

constexpr int per_message = 1'000;
constexpr const char* timestamp = "2021-03-04T05:06:07.008+00:00";

/// The peer is both the link whose nodes are mounted at /peer and the subscriber of them: each value takes the whole
/// way, from the frame of the link to the frame of the subscriber.
class SubscribedPaths : public LinkTest {
 protected:
  SubscribedPaths() : LinkTest(as_in_a_broker()) {}

  /// A broker keeps what its links subscribe whether or not a node is there yet.
  static Configuration as_in_a_broker() {
    Configuration configuration = Endpoint::configuration_for();
    configuration.max_unserved_subscriptions = 0;
    return configuration;
  }

  void mount() {
    const Recorder<std::vector<NodePath>, std::error_code> mounted;
    engine_.system->call_actor("/", &NodeActor::add_remote_nodes, NodeBuilder("/").make_node("peer", "dsa/link"),
                               engine_.link->get_dsid(), nullptr, mounted);
    ASSERT_EQ(std::get<std::error_code>(mounted.next()), success);
  }

  /// Subscribes the paths from `first` through the proxies, answers the subscriptions that reach the link, and gives
  /// each path a value. Returns once the subscriber has them all.
  void subscribe_and_publish(int first, int count) {
    const int end = first + count;
    for (int batch = first; batch < end; batch += per_message) {
      std::string rows;
      for (int path = batch; path < batch + per_message; ++path) {
        rows += std::string(rows.empty() ? "" : ",") + R"({"path":"/peer/n)" + std::to_string(path) + R"(","sid":)" +
                std::to_string(path) + R"(,"qos":1})";
      }
      request(R"({"rid":)" + std::to_string(batch / per_message + 1) + R"(,"method":"subscribe","paths":[)" + rows +
              "]}");
    }
    int subscribed = 0;
    for (int answered = 0; subscribed < count || answered < count / per_message;) {
      const Variant item = next_item();
      if (item.get("method") != nullptr) {
        ASSERT_EQ(item["method"], "subscribe") << item;
        for (const Variant& path : item["paths"].as_array()) {
          link_sids_.at(std::stoul(path["path"].as_string().substr(2))) = static_cast<int>(path["sid"].as_int());
          ++subscribed;
        }
        respond(R"({"rid":)" + to_json_string(item["rid"]) + R"(,"stream":"closed"})");
      } else if (item["rid"] != 0) {
        ASSERT_EQ(item.get("error"), nullptr) << item;
        ++answered;
      }
    }
    for (int batch = first; batch < end; batch += per_message) {
      std::string rows;
      for (int path = batch; path < batch + per_message; ++path) {
        rows += std::string(rows.empty() ? "[" : ",[") + std::to_string(link_sids_.at(path)) + ",21.5,\"" + timestamp +
                "\"]";
      }
      respond(R"({"rid":0,"updates":[)" + rows + "]}");
    }
    for (std::size_t values = 0; values < static_cast<std::size_t>(count);) {
      const Variant item = next_item();
      if (item["rid"] == 0) values += item["updates"].size();
    }
    expect_silence();
  }

 private:
  std::vector<int> link_sids_ = std::vector<int>(40'000);  // by the number of the path
};

// What a subscribed path of a link holds in the broker: its proxy, its subscription there and at the link, its
// subscriber, the value that it keeps for the next one and its share of the tables that find them. Paths before them
// have grown the buffers, whose capacity still varies by a megabyte or two from one run to the next: three times as
// many are counted. The C library counts what its chunks take, a little more than the broker's allocator does.
TEST_F(SubscribedPaths, EachHoldsLessThanItsBound) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator does not tell what it holds";
#endif
  constexpr int before_them = 10'000;
  constexpr int paths = 30'000;
  mount();
  subscribe_and_publish(0, before_them);
  const std::size_t before = heap_bytes();
  subscribe_and_publish(before_them, paths);
  const std::size_t each = (heap_bytes() - before) / paths;
  std::printf("%zu bytes for each subscribed path\n", each);
  EXPECT_LE(each, 1'200U);
}

}  // namespace
}  // namespace drovan::test
