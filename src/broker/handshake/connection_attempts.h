#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/enums.h"
#include "core/node_path.h"
#include "core/ordered_index.h"
#include "protocol/dsid.h"

namespace drovan {

class Key;

/// Who is at the other end of a connection.
struct ConnectionParameters {
  DsId dsid{"BAD_DSID_0xDEADBEEF", std::string(43, 'A')};
  NodePath path;                        ///< The link's node.
  LinkType link_type = LinkType::both;  ///< The roles that the link has declared.
};

/// A handshake between its "/conn" and its "/ws".
struct ConnectionAttempt {
  using Clock = std::chrono::steady_clock;

  ConnectionParameters parameters;
  std::vector<unsigned char> public_key;  ///< The link's.
  std::shared_ptr<const Key> temp_key;
  std::string salt;
  Clock::time_point created;
};

/// The newest attempt of each DsId, for as long as a link can need it. It has no lock.
class ConnectionAttempts {
 public:
  using TimePoint = ConnectionAttempt::Clock::time_point;

  static constexpr std::chrono::seconds least_interval{1};
  static constexpr std::chrono::seconds lifetime{90};

  /// Whether the DsId's attempt is too young to be replaced.
  bool is_too_soon(const DsId& dsid, TimePoint now) const;
  void store(ConnectionAttempt attempt);
  /// The DsId's attempt, which stays until it is taken. The pointer lives until the next call.
  const ConnectionAttempt* find(const DsId& dsid, TimePoint now);
  /// Uses the attempt up.
  std::optional<ConnectionAttempt> take(const DsId& dsid, TimePoint now);

 private:
  void expire(TimePoint now);

  OrderedIndex<std::string, ConnectionAttempt> attempts_;  // oldest first
};

}  // namespace drovan
