#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "broker/upstream/upstream_config.h"
#include "core/callback.h"
#include "core/node_path.h"
#include "protocol/dsid.h"
#include "transport/reconnect_backoff.h"

namespace drovan {

class ILink;
class IWSConnection;
class Upstream;

/// "/upstream"
const NodePath& upstream_path();

/// This broker as a link of another one, whose tree it mounts at "/upstream/<name>". While it is enabled it keeps
/// reconnecting, waiting one second longer after each failure, up to a minute.
///
/// It is owned through `std::shared_ptr`. Any thread may call it; its state lives in the mailbox of its link.
class UpstreamConnection : public std::enable_shared_from_this<UpstreamConnection> {
 public:
  /// `config` must have been validated.
  UpstreamConnection(ISystem& system, UpstreamConfig config);
  ~UpstreamConnection();

  /// Call it first, and once. `done` learns whether the node has been mounted; only then is there a first attempt.
  void initialize(bool enabled, Callback done);

  /// Connects at once, unless it is enabled already.
  void enable();
  /// Ends the connection, the attempt or the wait.
  void disable();
  /// Ends it for good, after its node has been removed. When `done` runs, another connection may take its name.
  void close(Done done);

 private:
  enum class State { unmounted, idle, connecting, connected, disconnecting, waiting };

  /// A function for any thread that runs `step` in the mailbox, unless the state has been left by then.
  template <class... Args>
  auto continuation(void (UpstreamConnection::*step)(Args...));
  void post(void (UpstreamConnection::*step)());
  void enter(State state);

  void on_mounted();
  void switch_on();
  void switch_off();
  void connect();
  void on_connect_handler(const std::shared_ptr<IWSConnection>& connection);
  void on_error_handler(const std::error_code& error);
  void reconnect();
  void announce_arrival();
  /// Logs the end of the connection that was announced last, once.
  void announce_departure(const std::error_code& reason);

  ISystem& system_;
  const UpstreamConfig config_;
  std::shared_ptr<ILink> link_;
  std::unique_ptr<Upstream> upstream_;  // only while connecting
  bool enabled_ = false;
  State state_ = State::unmounted;
  std::uint64_t state_number_ = 0;
  ReconnectBackoff backoff_;
  struct Announced {
    NodePath path;
    DsId dsid;
    std::string address;
  };
  std::optional<Announced> announced_;  ///< The connection that the log has told of, until it tells of its end.
};

}  // namespace drovan
