#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/record_limit.h"

namespace drovan {

class PeerAccount;
class PeerAccounts;

/// How many connections may be on their way to a link at once, and how many bytes their requests may hold as they
/// arrive: in all, and from one address; how many hellos may wait
/// for their handshake; and how many links may be registered, or reserved by a hello, before new ones are refused.
/// An address is one of IPv4, or the /64 network of one of IPv6.
struct AdmissionSettings {
  /// A handshake holds two sockets and a few kilobytes at most, so 2,048 cost some megabytes and a share of the
  /// descriptors, while the links of a large site that all return at once after a restart still find room.
  std::uint32_t max_pending = 2048;
  /// A quarter of all: one address, a gateway's included, cannot take the room of the others.
  std::uint32_t max_pending_per_address = 512;
  /// A hello holds some 2 KiB while it arrives, its header and body and the room they grow into, and one with a long
  /// token a little more: 4 KiB for each of `max_pending`. Past it, the oldest of the address that holds most goes.
  std::uint64_t max_pending_bytes = 8 << 20;
  /// A quarter of all, as many bytes as `max_pending_per_address` of such hellos hold; past it the address's oldest
  /// goes. A request of up to 1 MiB still fits.
  std::uint64_t max_pending_bytes_per_address = 2 << 20;
  /// Each stored link costs some kilobytes and a line of "conns.json" for as long as it is kept.
  std::uint32_t max_links = 10'000;
  /// Of `max_links`, those that came without a token from another host, "strangers", may take this many, so that the
  /// rest stays for the links that the operator lets in: local ones and those with a token.
  std::uint32_t max_strangers = 8'000;
  /// New strangers from one address, registered since the start or reserved by a hello: one percent of `max_links`.
  std::uint32_t max_links_per_address = 100;
  /// A hello holds its salt, the auth that would prove its key and what its link would become, until its handshake or
  /// for 90 s. Past this many on a listener the oldest goes, so that a crowd cannot hold the memory, nor shut the
  /// others out.
  std::uint32_t max_hellos = 10'000;
  /// Those of one address on a listener; past it the address is refused new DsIds, and a hello of a DsId that it holds
  /// hellos of drops its oldest one. A gateway whose links all return at once still finds room for each.
  std::uint32_t max_hellos_per_address = 256;
  /// A stored stranger that has not been connected for this long, counted from the broker's start at most, may be
  /// forgotten to make room for a new link. 0 keeps them until `/sys/clear_conns`.
  std::uint64_t forget_strangers_after_seconds = 7 * 24 * 3600;
};

/// The connections of one listener that have yet to be handed to a link, by their peer's address.
///
/// When one more would pass a bound, the oldest that is not being admitted makes room: an address that holds many
/// connections open costs its own ones first, and one that holds them all the others' oldest. So with the bytes that
/// their requests hold as they arrive, except that past the bound in all it is the address that holds most whose
/// oldest goes. What they hold is charged to an account of their address, which the memory ceiling may shed: that ends
/// all of its connections that are not being admitted. The records that the connections of one address cause are
/// limited together, and for a while after the last of them has gone.
///
/// Any thread may use it.
class PendingConnections {
 public:
  class Registration;

  PendingConnections(AdmissionSettings settings, PeerAccounts& accounts);

  struct Added {
    std::shared_ptr<Registration> registration;  ///< Empty if no room could be made.
    std::shared_ptr<RecordLimit> records;        ///< Those of the address.
  };

  /// What the connections hold in all. For tests.
  std::size_t held() const;

  /// Registers a connection from `address`, which is `local` if it is the machine's own address that the connection
  /// came to: its records pass the limit in all of the operator's links. `abort`, called on any thread at most once,
  /// ends it to make room for a newer one. The connection counts until the registration is destroyed. When all that
  /// could make room are being admitted, the newcomer is refused.
  Added add(const std::string& address, bool local, std::function<void()> abort);

 private:
  struct State;

  const std::shared_ptr<State> state_;
};

class PendingConnections::Registration {
 public:
  Registration(std::shared_ptr<State> state, std::string address, std::function<void()> abort);
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  /// Those of the peer's address.
  const std::shared_ptr<RecordLimit>& records() const { return records_; }
  /// Those of the address's links that have proved a token: they pass the limit in all of the operator's links.
  const std::shared_ptr<RecordLimit>& token_records() const { return token_records_; }
  /// That of the peer's address, to charge what the connection holds.
  const std::shared_ptr<PeerAccount>& account() const { return account_; }
  /// While it is being admitted, a connection does not make room.
  void set_admitting(bool admitting);
  /// The connection's request holds `bytes` now. If that passes a bound, a connection is ended to make room, this one
  /// if no other can. Any thread.
  void hold(std::size_t bytes);

 private:
  friend class PendingConnections;

  const std::shared_ptr<State> state_;
  const std::string address_;
  const std::function<void()> abort_;
  std::shared_ptr<RecordLimit> records_;
  std::shared_ptr<RecordLimit> token_records_;
  std::shared_ptr<PeerAccount> account_;
  std::size_t bytes_ = 0;   // under the state's mutex
  bool admitting_ = false;  // likewise
  bool aborted_ = false;    // likewise
  std::list<Registration*>::iterator in_all_;
  std::list<Registration*>::iterator in_address_;
};

}  // namespace drovan
