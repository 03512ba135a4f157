#include "link/request_sequencer.h"

#include <mutex>

#include <gtest/gtest.h>

#include "link/responder.h"
#include "support/test_system.h"

namespace drovan::test {
namespace {

/// Takes requests as a node would: it keeps each until the test lets the nodes take them.
class Nodes final : public IResponder {
 public:
  void add_node(orn_sdk::NodeBuilder&&, NodeActor::PathsHandler) override {}
  void remove_node(const NodePath&, Callback) override {}
  void update_node(orn_sdk::NodeUpdater&&, Callback) override {}
  void create_node_or_set_value(NodeCreateOrSetValueDescription, NodeActor::PathHandler) override {}
  void set_value(const NodePath&, Variant&&, std::chrono::system_clock::time_point, Callback) override {}
  bool exists(const NodePath&) const override { return false; }
  void enumerate_children(const NodePath&, NodeActor::PathsHandler) override {}
  void get_value(const NodePath&, NodeActor::ValueHandler) override {}
  void get_config(const NodePath&, const std::string&, NodeActor::ValueHandler) override {}
  void get_attribute(const NodePath&, const std::string&, NodeActor::ValueHandler) override {}
  void get_node_info(const NodePath&, NodeActor::InfoHandler) override {}
  void register_callback(const NodePath&, CallbackOn, EventHandler) override {}
  void unregister_callback(const NodePath&, CallbackOn) override {}
  void on_disconnected() override {}
  void forget_unserved() override {}
  std::shared_ptr<OpeningStreams> streams() const override { return nullptr; }

  bool handle_request(const Groups&, const LinkNodePath&, Request& request, Done done,
                      const std::shared_ptr<const void>& in_flight) override {
    const std::lock_guard lock(mutex_);
    handled_.push_back(request.rid);
    untaken_.push_back(in_flight);
    notify(done);
    return true;
  }

  std::size_t handled() {
    const std::lock_guard lock(mutex_);
    return handled_.size();
  }
  void take_all() {
    std::vector<std::shared_ptr<const void>> taken;
    const std::lock_guard lock(mutex_);
    taken.swap(untaken_);
  }

 private:
  std::mutex mutex_;
  std::vector<std::uint32_t> handled_;
  std::vector<std::shared_ptr<const void>> untaken_;
};

class Gate final : public DispatchGate {
 public:
  bool pass_or_wait(const Request&, Done resume) override {
    if (!held) return true;
    waiting.push_back(std::move(resume));
    return false;
  }
  void release() {
    held = false;
    for (const Done& resume : std::exchange(waiting, {})) resume();
  }

  bool held = false;
  std::vector<Done> waiting;
};

std::vector<std::unique_ptr<Request>> lists(std::uint32_t count) {
  std::vector<std::unique_ptr<Request>> requests;
  for (std::uint32_t rid = 1; rid <= count; ++rid) {
    auto request = std::make_unique<ListRequest>();
    request->rid = rid;
    request->path = "/sys";
    requests.push_back(std::move(request));
  }
  return requests;
}

struct Sequence {
  explicit Sequence(std::uint32_t requests, bool held = false) {
    gate->held = held;
    std::make_shared<RequestSequencer>(
        nodes, LinkNodePath("/peer"), std::make_shared<Groups>(), lists(requests), std::stop_token(),
        [this] { finished = true; }, gate, mailbox)
        ->run();
  }

  /// Lets the nodes take what they have, and returns how many requests they have had once the next few came.
  std::size_t take() {
    nodes->take_all();
    run_in(*mailbox);
    return nodes->handled();
  }

  TestSystem system;
  const std::shared_ptr<Mailbox> mailbox = system->make_mailbox();
  const std::shared_ptr<Nodes> nodes = std::make_shared<Nodes>();
  const std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  bool finished = false;
};

// However many requests a message holds, a few at a time are on their way to nodes, so that what they set off is
// counted before more follow.
TEST(RequestSequencer, HandsOnAFewRequestsAtATimeOnceTheNodesHaveTakenThoseBefore) {
  constexpr std::size_t few = RequestSequencer::max_untaken;
  Sequence sequence(2 * few + 1);
  EXPECT_EQ(sequence.nodes->handled(), few);
  EXPECT_EQ(sequence.take(), 2 * few);
  EXPECT_FALSE(sequence.finished);
  EXPECT_EQ(sequence.take(), 2 * few + 1);
  sequence.take();
  EXPECT_TRUE(sequence.finished);
}

// While the link holds more than its budget for the peer, no request goes on: each would add its answer to that.
TEST(RequestSequencer, WaitsAtTheGateAndGoesOnWhenItOpens) {
  Sequence sequence(3, true);
  EXPECT_EQ(sequence.nodes->handled(), 0U);
  sequence.gate->release();
  EXPECT_EQ(sequence.take(), 3U);
  sequence.take();
  EXPECT_TRUE(sequence.finished);
}

}  // namespace
}  // namespace drovan::test
