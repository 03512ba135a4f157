/*
 * Invokes the action that adds an upstream connection on a tree that has /sys but no /upstream,
 * and checks that the failed mount leaves nothing behind. The action runs asynchronously, so the
 * test waits for its log line before it looks at the disk and the tree.
 */
#include <gtest/gtest.h>

#include "broker/upstream/broker_upstreams.h"
#include "link/stream_actor.h"
#include "node/local_tree.h"
#include "protocol/key.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace drovan::test {
namespace {

namespace fs = std::filesystem;

Configuration with_key() {
  Configuration configuration = configuration_with(2);
  configuration.key = Key::create_key();
  return configuration;
}

TEST(BrokerUpstreams, AnUpstreamThatCannotBeMountedLeavesNeitherFileNorNode) {
  const WorkingDir folder;
  const LogCapture log;
  // With the folder in place, a missing hub.json cannot be put down to a missing directory.
  fs::create_directory("upstream");
  LocalTree tree(with_key());
  BrokerUpstreams upstreams(*tree.system);
  Builder sys("/");
  sys.make_node("sys");
  ASSERT_EQ(tree.add(sys), ok);
  // The upstream node goes below /sys, so that node has to be in the tree already.
  ASSERT_EQ(outcome_of([&](auto done) { upstreams.build_sys_upstream_node(done); }), ok);

  // Without "/upstream" no connection can be mounted.
  const NodePath action("/sys/upstream/add_connection");
  const Variant params(Variant::MapType{
      {"Name", "hub"}, {"Url", "http://127.0.0.1:1/conn"}, {"Broker Name", "edge"}, {"Group", "default"}});
  // The requester's streams, but not the requester: its answer reaches nobody, and the log shows it instead.
  const LinkNodePath requester("/downstream/a/@link");
  tree.system->add_actor({std::make_shared<StreamActor>(*tree.system, requester, tree.system->make_mailbox())});
  tree.call(action, &NodeActor::invoke, Groups{":config"}, requester, action, 1U, params, any_permit);
  // Without this wait the two checks below could pass simply because the action had not run yet.
  ASSERT_TRUE(eventually([&] { return log.contains("Error creating upstream connection to:edge"); }));
  EXPECT_FALSE(fs::exists("upstream/hub.json"));
  EXPECT_EQ(tree.system->get_actor("/sys/upstream/hub"), nullptr);
}

}  // namespace
}  // namespace drovan::test
