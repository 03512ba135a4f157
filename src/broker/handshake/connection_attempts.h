#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/enums.h"
#include "core/node_path.h"
#include "core/ordered_index.h"
#include "protocol/dsid.h"

namespace drovan {

struct LinkAdmission;

/// Who is at the other end of a connection.
struct ConnectionParameters {
  DsId dsid{"BAD_DSID_0xDEADBEEF", std::string(43, 'A')};
  NodePath path;                        ///< The link's node.
  LinkType link_type = LinkType::both;  ///< The roles that the link has declared.
  std::string address;                  ///< The peer's.
  bool reads_value_ids = false;         ///< Whether the link has said that it reads the value ids of rows.
};

/// A handshake between its "/conn" and its "/ws".
struct ConnectionAttempt {
  using Clock = std::chrono::steady_clock;

  ConnectionParameters parameters;
  std::string address;                    ///< The peer's, which its "/ws" comes from too.
  std::vector<unsigned char> public_key;  ///< The link's.
  std::string salt;
  /// What its "/ws" must present: made of the salt and the secret that only the link's key and the temporary key
  /// share, so that it proves the key. The temporary key has done its part once this is known.
  std::string auth;
  Clock::time_point created;
  /// What the link may become once it has proved its key. A new link's name is held for it as long as this lives.
  std::shared_ptr<const LinkAdmission> admission;
};

/// The attempts of each DsId from each address, for as long as a link can need them. It has no lock.
///
/// An address sees only its own attempts. Whoever knows a link's public key can make attempts in its name, from the
/// link's own address too, so a new one never replaces another: the "/ws" that presents an attempt's auth finds it
/// among them, and only such a proof counts as the link's. An address, as its quota counts them, may hold
/// `max_per_address`; past it a DsId that it already holds attempts of costs its own oldest, and a new one is refused.
/// All together they may be `max_attempts`, past which the oldest goes: a crowd of addresses then costs what that
/// many do, while a link's own attempt, which it uses within moments, stays.
class ConnectionAttempts {
 public:
  using TimePoint = ConnectionAttempt::Clock::time_point;

  /// A link that has proved its key is not answered again for this long after the hello that it proved.
  static constexpr std::chrono::seconds least_interval{1};
  static constexpr std::chrono::seconds lifetime{90};

  explicit ConnectionAttempts(std::size_t max_attempts = SIZE_MAX, std::size_t max_per_address = SIZE_MAX)
      : max_attempts_(max_attempts), max_per_address_(max_per_address) {}

  /// Whether a hello of the DsId comes too soon after the last one whose link proved its key, from any address.
  bool is_too_soon(const DsId& dsid, TimePoint now);
  /// Whether the address may store an attempt of the DsId.
  bool has_room(const DsId& dsid, const std::string& address) const;
  void store(ConnectionAttempt attempt);
  /// Whether the address holds an attempt of the DsId.
  bool contains(const DsId& dsid, const std::string& address, TimePoint now);
  /// Uses up the attempt whose auth is `auth`, with the others of the DsId from the address, and notes the proof.
  /// Nothing when none matches: a wrong guess leaves them all.
  std::optional<ConnectionAttempt> take(const DsId& dsid, const std::string& address, std::string_view auth,
                                        TimePoint now);

  /// Drops those whose time is over.
  void expire(TimePoint now);
  /// When the oldest expires; nothing if there are none.
  std::optional<TimePoint> next_expiry() const;

 private:
  using Entry = std::list<ConnectionAttempt>::iterator;

  void erase_oldest_of(const std::string& key);
  void erase_all_of(const std::string& key);
  void forget_proofs_before(TimePoint now);

  const std::size_t max_attempts_;
  const std::size_t max_per_address_;
  std::list<ConnectionAttempt> attempts_;                      // oldest first
  std::unordered_map<std::string, std::deque<Entry>> by_key_;  // by address and DsId, oldest first
  std::unordered_map<std::string, std::size_t> per_address_;   // by what the quota counts
  OrderedIndex<std::string, TimePoint> proven_;                // the hello last proved of each DsId, in the last second
};

}  // namespace drovan
