#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/brief_mutex.h"

namespace drovan {

class PeerAccounts;

/// What one peer makes the process hold, by what it is held for. Each holder charges what it really holds when that
/// changes, and releases it when it lets go: the message that the peer is still sending, what is held to send it and
/// the answers that it awaits, the frames whose requests have yet to go on, the records of its subscriptions, and the
/// values that queues hold for it.
///
/// Held through `std::shared_ptr` by the peer's link, by its connections and by its queues, so that a peer that has
/// left is charged for what it left for as long as any of them lasts. Any thread may charge and release; a change costs
/// one relaxed addition, and the ledger hears only of changes of a grain, so busy peers do not meet at one counter.
class PeerAccount {
 public:
  enum class Holding : std::uint8_t { arriving, sending, owed, requests, subscriptions, queued };
  static constexpr std::size_t holding_count = 6;

  /// `name` names the peer in records: its link's name, or its DsId and address before it has proved a key.
  PeerAccount(PeerAccounts& accounts, std::string name);
  ~PeerAccount();
  PeerAccount(const PeerAccount&) = delete;
  PeerAccount& operator=(const PeerAccount&) = delete;

  void charge(Holding holding, std::size_t bytes);
  void release(Holding holding, std::size_t bytes);
  /// For a holding that one holder counts whole each time.
  void set(Holding holding, std::size_t bytes);

  std::size_t held() const { return total_.load(std::memory_order_relaxed); }
  std::size_t held(Holding holding) const { return held_[index(holding)].load(std::memory_order_relaxed); }
  const std::string& name() const { return name_; }
  /// "1234 bytes (sending 1000, subscriptions 234)": what a record says the account holds.
  std::string describe() const;

  /// What ends what the account holds when the process sheds it: it ends the peer's connection, or lets go of what the
  /// peer left. Called on any thread, under nothing that waits; must itself not wait. Without one the account is never
  /// shed.
  void set_shedder(std::function<void()> shed);

 private:
  friend PeerAccounts;
  static std::size_t index(Holding holding) { return static_cast<std::size_t>(holding); }
  void changed(std::size_t total);

  PeerAccounts& accounts_;
  const std::string name_;
  std::array<std::atomic<std::size_t>, holding_count> held_{};
  std::atomic<std::size_t> total_ = 0;
  std::atomic<std::size_t> reported_ = 0;  // what the ledger counts for it
  std::size_t slot_ = SIZE_MAX;            // in the ledger's list, under its mutex
  std::function<void()> shed_;             // under the ledger's mutex
};

/// The accounts of all peers of a process: what they hold together, and who holds most, so that the memory ceiling
/// sheds from those and never from a peer that holds nothing. Any thread.
class PeerAccounts {
 public:
  /// The ledger is told of an account's changes once they add up to this.
  static constexpr std::size_t grain = 64 << 10;

  /// The account of the peer that `name` names: the one that is open already, if any holds it.
  std::shared_ptr<PeerAccount> open(const std::string& name);

  /// What the accounts hold together, within a grain per account.
  std::size_t total() const { return total_.load(std::memory_order_relaxed); }
  std::size_t holder_count() const { return holder_count_.load(std::memory_order_relaxed); }

  /// Sheds the account that holds most, if it holds at least `at_least` and can be shed, with a record that names the
  /// peer and what it held, and why (`reason`). True if one was.
  bool shed_largest(std::size_t at_least, const std::string& reason);

 private:
  friend PeerAccount;
  void report(PeerAccount& account, std::size_t total);
  void leave(PeerAccount& account);

  std::atomic<std::size_t> total_ = 0;
  std::atomic<std::size_t> holder_count_ = 0;
  BriefMutex mutex_;                   // guards what follows, and the accounts' slots and shedders
  std::vector<PeerAccount*> holders_;  // that hold at least a grain, in no order
  boost::unordered_flat_map<std::string, std::weak_ptr<PeerAccount>> open_;
};

}  // namespace drovan
