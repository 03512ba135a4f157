#pragma once

#include <gmock/gmock.h>

#include "core/json_utils.h"
#include "link/link.h"
#include "link/link_actor.h"
#include "link/responder.h"
#include "support/log_capture.h"
#include "support/loopback.h"
#include "support/recorder.h"
#include "support/scripted_peer.h"
#include "support/test_system.h"

namespace drovan::test {

using namespace std::chrono_literals;
using orn_sdk::NodeBuilder;

inline const std::error_code success;

class Endpoint;

/// A configuration of an engine with `limits`: by default, the one that `Endpoint`'s first constructor makes.
Configuration with_time_limits(const TimeLimits& limits, Configuration configuration);
Configuration with_time_limits(const TimeLimits& limits);

/// A running System with a node tree and one link of both roles.
class Endpoint {
 public:
  explicit Endpoint(unsigned max_send_queue_length = 8,
                    std::uint64_t max_send_queue_bytes = Configuration::default_max_send_queue_bytes);
  explicit Endpoint(const Configuration& configuration);

  /// That of the engine that the first constructor makes.
  static Configuration configuration_for(
      unsigned max_send_queue_length = 8,
      std::uint64_t max_send_queue_bytes = Configuration::default_max_send_queue_bytes);

  /// Binds a connection, and returns when the link's actor knows of it.
  void bind(const std::shared_ptr<IWSConnection>& connection, std::string_view first_bytes = {});
  /// Opens a WebSocket to a scripted peer.
  std::pair<std::shared_ptr<IWSConnection>, ScriptedPeer> dial(WireFormat format = WireFormat::json);
  std::pair<std::shared_ptr<IWSConnection>, ScriptedPeer> dial(ScriptedListener& listener,
                                                               WireFormat format = WireFormat::json);
  ScriptedPeer connect(std::string_view first_bytes = {});
  /// Binds a connection to a peer that `listener` accepts.
  ScriptedPeer connect(ScriptedListener& listener);
  void connect_to(Endpoint& other);

  void add(NodeBuilder builder);
  /// A writable node of any type under the root.
  void add_value(const std::string& name, Variant value = {});
  /// Returns when the node has the value.
  void publish(const NodePath& path, Variant value);

  /// Runs an operation of the link's actor and waits for it.
  template <class Member, class... Args>
  void call(Member member, Args&&... args) {
    run_in(*link->mailbox(), [&] { (*actor.lock().*member)(std::forward<Args>(args)...); });
  }

  const LinkNodePath address{"/peer"};
  Recorder<std::error_code> disconnects;
  TestSystem system;
  const std::shared_ptr<Link> link;
  IResponder& responder = *link->responder();
  std::weak_ptr<LinkActor> actor;
};

/// One engine facing a scripted peer.
class LinkTest : public testing::Test {
 protected:
  LinkTest() = default;
  explicit LinkTest(const Configuration& configuration) : engine_(configuration) {}
  explicit LinkTest(const TimeLimits& limits) : engine_(with_time_limits(limits)) {}

  /// The next message that the engine writes.
  Variant next_message() { return json_parse(peer_.read_frame().payload); }
  /// The next request or response, whichever message it comes in. Every message read is acknowledged.
  Variant next_item();
  /// Sends one request or response without a message id.
  void request(const std::string& json) { peer_.send_frame(R"({"requests":[)" + json + "]}"); }
  void respond(const std::string& json) { peer_.send_frame(R"({"responses":[)" + json + "]}"); }
  /// Returns when the engine has dealt with all that the peer has sent, expecting it to write no payload meanwhile.
  void expect_silence();
  void reconnect();

  LogCapture log_;
  Endpoint engine_;
  ScriptedPeer peer_ = engine_.connect();

 private:
  std::deque<Variant> items_;
};

MATCHER_P(IsJson, text, "is " + std::string(text)) { return arg == json_parse(text); }

}  // namespace drovan::test
