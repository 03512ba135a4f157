#pragma once

#include <chrono>

namespace drovan {

/// How long a peer may keep us waiting. Each System has its own, in its configuration; a connection takes a copy with
/// its network lease, since it may outlive the System.
struct TimeLimits {
  /// Each step of a connection's life before it is bound to a link.
  std::chrono::milliseconds handshake_step = std::chrono::seconds(30);
  /// The closing handshake of a WebSocket or of TLS.
  std::chrono::milliseconds closing = std::chrono::seconds(5);
  /// A download that makes no progress.
  std::chrono::milliseconds download_stall = std::chrono::seconds(60);
  /// A message from its first byte to its last. Even the longest, 16 MiB, arrives in this time over an uplink of
  /// 2.5 Mbit/s, while a peer that trickles its message would have what came of it held for good: the bytes that keep
  /// coming are no sign of life that extends this.
  std::chrono::milliseconds message_arrival = std::chrono::seconds(60);
  /// A link's peer that sends nothing, reads nothing or acknowledges nothing.
  std::chrono::milliseconds peer_timeout = std::chrono::seconds(90);
  /// How often a link that reads nothing of its peer, since it is behind, asks whether the peer has left.
  std::chrono::milliseconds departure_look = std::chrono::seconds(1);
  /// A link's peer that stays far behind: while the link holds more than twice its budget for it.
  std::chrono::milliseconds slow_consumer = std::chrono::seconds(30);
  /// How often a link considers a ping, and how long it must have been silent to send one.
  std::chrono::milliseconds ping_period = std::chrono::seconds(15);
  std::chrono::milliseconds idle_before_ping = std::chrono::seconds(14);
  /// How long an acknowledgement of ours may wait for a message that carries it anyway, before it goes alone: long
  /// enough for an answer that a node gives at once, and short beside what a peer with a full window waits anyway,
  /// its round trip included.
  std::chrono::milliseconds ack_delay{4};
};

}  // namespace drovan
