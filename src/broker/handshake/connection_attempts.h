#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/enums.h"
#include "core/node_path.h"
#include "core/ordered_index.h"
#include "protocol/dsid.h"

namespace drovan {

class Key;
struct LinkAdmission;

/// Who is at the other end of a connection.
struct ConnectionParameters {
  DsId dsid{"BAD_DSID_0xDEADBEEF", std::string(43, 'A')};
  NodePath path;                        ///< The link's node.
  LinkType link_type = LinkType::both;  ///< The roles that the link has declared.
  std::string address;                  ///< The peer's.
};

/// A handshake between its "/conn" and its "/ws".
struct ConnectionAttempt {
  using Clock = std::chrono::steady_clock;

  ConnectionParameters parameters;
  std::string address;                    ///< The peer's, which its "/ws" comes from too.
  std::vector<unsigned char> public_key;  ///< The link's.
  std::shared_ptr<const Key> temp_key;
  std::string salt;
  Clock::time_point created;
  /// What the link may become once it has proved its key. A new link's name is held for it as long as this lives.
  std::shared_ptr<const LinkAdmission> admission;
};

/// The newest attempt of each DsId from each address, for as long as a link can need it. It has no lock.
///
/// An address sees only its own attempts: whoever knows a link's key can make one for it, but not in the place of the
/// link's own. An address, as its quota counts them, may hold `max_per_address`; all together `max_attempts`, past
/// which the oldest goes: a crowd of addresses then costs what that many do, while a link's own attempt, which it
/// uses within moments, stays.
class ConnectionAttempts {
 public:
  using TimePoint = ConnectionAttempt::Clock::time_point;

  static constexpr std::chrono::seconds least_interval{1};
  static constexpr std::chrono::seconds lifetime{90};

  explicit ConnectionAttempts(std::size_t max_attempts = SIZE_MAX, std::size_t max_per_address = SIZE_MAX)
      : max_attempts_(max_attempts), max_per_address_(max_per_address) {}

  /// Whether the attempt of the DsId from the address is too young to be replaced.
  bool is_too_soon(const DsId& dsid, const std::string& address, TimePoint now) const;
  /// Whether the address may store an attempt of the DsId: one that replaces its last one always may.
  bool has_room(const DsId& dsid, const std::string& address) const;
  void store(ConnectionAttempt attempt);
  /// The attempt, which stays until it is taken. The pointer lives until the next call.
  const ConnectionAttempt* find(const DsId& dsid, const std::string& address, TimePoint now);
  /// Uses the attempt up.
  std::optional<ConnectionAttempt> take(const DsId& dsid, const std::string& address, TimePoint now);

  /// Drops those whose time is over.
  void expire(TimePoint now);
  /// When the oldest expires; nothing if there are none.
  std::optional<TimePoint> next_expiry() const;

 private:
  void erase(const std::string& key);
  void erase_oldest();
  void uncount(const std::string& address);

  const std::size_t max_attempts_;
  const std::size_t max_per_address_;
  OrderedIndex<std::string, ConnectionAttempt> attempts_;     // oldest first
  std::unordered_map<std::string, std::size_t> per_address_;  // by what the quota counts
};

}  // namespace drovan
