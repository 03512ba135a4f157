#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "transport/connector.h"

namespace drovan {

/// How a link, or a broker acting as one, reaches a broker. It has no timer and never retries by itself.
///
/// When the broker refuses a hello, a warning says so, with the broker's answer and where to look for the reason; the
/// refusals that follow it are quiet until a connection is made.
///
/// The owner must not use it from two threads at once. The callbacks run on a network thread, and one that was just
/// starting may still run after its attempt was given up: they must not rely on the owner being alive.
class Upstream {
 public:
  /// Throws dsa_protocol_error::malformed_dsid when `name` is too long.
  Upstream(const std::shared_ptr<const Key>& key, const std::string& name, LinkType type, const std::string& token,
           ISystem& system, ConnectedCallback on_connected, Callback on_error);
  Upstream(const Upstream&) = delete;
  Upstream& operator=(const Upstream&) = delete;
  ~Upstream();

  /// Throws what `connect` would throw for this URL: network_error::upstream_connection_failed, or a standard
  /// exception for a port out of range.
  static void check_url(const std::string& url);

  /// Starts one attempt in place of any that is pending; it ends in one of the two callbacks. The URL must name a
  /// port, and its path is ignored.
  void connect(const std::string& url);

  /// Gives up the pending attempt, as the destructor does. A connection that was handed over is not affected.
  void cancel();

 private:
  ISystem& system_;
  const DsId dsid_;
  const std::string token_;
  const HandshakePayload payload_;
  const ConnectedCallback on_connected_;
  const Callback on_error_;
  /// Whether a refusal has been told since the last connection; shared with the attempts, which may outlive this.
  const std::shared_ptr<std::atomic<bool>> refusal_told_ = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<Connector> connector_;
};

}  // namespace drovan
