/*
 * Counts what peers make the process hold, and sheds the one that holds most. Charges and releases
 * move the account's own atomic figures; changed() goes to the ledger's report() only when the
 * total is a grain away from the last reported one, or back at 0. report() keeps the sum and the
 * list of large accounts, from which shed_largest() picks. The ledger must outlive its accounts,
 * since their destructor calls leave().
 */
#include "core/peer_account.h"

#include <mutex>

#include "core/logging.h"

namespace drovan {
namespace {

// In the order of `Holding`, whose value is the index here.
constexpr std::array<const char*, PeerAccount::holding_count> holding_names = {"arriving", "sending",       "owed",
                                                                               "requests", "subscriptions", "queued"};

using Figures = std::array<std::size_t, PeerAccount::holding_count>;

std::string describe(std::size_t total, const Figures& figures) {
  std::string text = std::to_string(total) + " bytes";
  const char* separator = " (";
  for (std::size_t holding = 0; holding < figures.size(); ++holding) {
    if (figures[holding] == 0) continue;
    text += separator;
    text += holding_names[holding];
    text += ' ';
    text += std::to_string(figures[holding]);
    separator = ", ";
  }
  // The separator is a comma only once a figure was listed; with none there is no bracket to
  // close.
  if (*separator == ',') text += ')';
  return text;
}

}  // namespace

PeerAccount::PeerAccount(PeerAccounts& accounts, std::string name) : accounts_(accounts), name_(std::move(name)) {}

PeerAccount::~PeerAccount() { accounts_.leave(*this); }

void PeerAccount::charge(Holding holding, std::size_t bytes) {
  if (bytes == 0) return;
  held_[index(holding)].fetch_add(bytes, std::memory_order_relaxed);
  changed(total_.fetch_add(bytes, std::memory_order_relaxed) + bytes);
}

void PeerAccount::release(Holding holding, std::size_t bytes) {
  if (bytes == 0) return;
  // `bytes` must not exceed what is charged: the figures are unsigned and would wrap.
  held_[index(holding)].fetch_sub(bytes, std::memory_order_relaxed);
  changed(total_.fetch_sub(bytes, std::memory_order_relaxed) - bytes);
}

void PeerAccount::set(Holding holding, std::size_t bytes) {
  // Only the difference reaches the total: 300 after 100 adds 200, and 50 after 300 takes away
  // 250.
  const std::size_t before = held_[index(holding)].exchange(bytes, std::memory_order_relaxed);
  if (bytes > before) {
    changed(total_.fetch_add(bytes - before, std::memory_order_relaxed) + (bytes - before));
  } else if (bytes < before) {
    changed(total_.fetch_sub(before - bytes, std::memory_order_relaxed) - (before - bytes));
  }
}

std::string PeerAccount::describe() const {
  Figures figures;
  for (std::size_t holding = 0; holding < holding_count; ++holding) {
    figures[holding] = held_[holding].load(std::memory_order_relaxed);
  }
  return drovan::describe(held(), figures);
}

void PeerAccount::set_shedder(std::function<void()> shed) {
  const std::lock_guard lock(accounts_.mutex_);
  shed_ = std::move(shed);
}

void PeerAccount::changed(std::size_t total) {
  const std::size_t reported = reported_.load(std::memory_order_relaxed);
  const std::size_t change = total > reported ? total - reported : reported - total;
  // The grain is 65536, so a first charge of 60000 goes unreported. An account reported at 65536
  // that falls to 10 is not reported again until it reaches 0, which always is, so that no
  // remainder stays in the ledger.
  if (change >= PeerAccounts::grain || (total == 0 && reported != 0)) accounts_.report(*this, total);
}

// The account's figure is read again under the lock, so that of two reports that race, the later one counts.
void PeerAccounts::report(PeerAccount& account, std::size_t /*total*/) {
  const std::lock_guard lock(mutex_);
  const std::size_t total = account.total_.load(std::memory_order_relaxed);
  const std::size_t before = account.reported_.load(std::memory_order_relaxed);
  account.reported_.store(total, std::memory_order_relaxed);
  if (total >= before) {
    total_.fetch_add(total - before, std::memory_order_relaxed);
  } else {
    total_.fetch_sub(before - total, std::memory_order_relaxed);
  }
  const bool is_listed = account.slot_ != SIZE_MAX;
  if (total >= grain && !is_listed) {
    account.slot_ = holders_.size();
    holders_.push_back(&account);
  } else if (total < grain && is_listed) {
    // The last holder moves into the gap: taking A out of A, B, C leaves C, B. The account may
    // itself be the last, so its own slot is cleared only afterwards.
    holders_.back()->slot_ = account.slot_;
    holders_[account.slot_] = holders_.back();
    holders_.pop_back();
    account.slot_ = SIZE_MAX;
  }
  holder_count_.store(holders_.size(), std::memory_order_relaxed);
}

std::shared_ptr<PeerAccount> PeerAccounts::open(const std::string& name) {
  const std::lock_guard lock(mutex_);
  std::weak_ptr<PeerAccount>& entry = open_[name];
  // Null for a new entry and for one whose account has gone: the ledger holds weak pointers and
  // keeps no account alive.
  auto account = entry.lock();
  if (!account) {
    account = std::make_shared<PeerAccount>(*this, name);
    entry = account;
  }
  return account;
}

void PeerAccounts::leave(PeerAccount& account) {
  {
    const std::lock_guard lock(mutex_);
    // Without a shedder, shed_largest() passes the account over until report(), which takes the
    // lock itself, has unlisted it.
    account.shed_ = {};
    // An account of the same name opened since keeps the entry.
    if (const auto entry = open_.find(account.name_); entry != open_.end() && entry->second.expired()) {
      open_.erase(entry);
    }
  }
  account.total_.store(0, std::memory_order_relaxed);
  report(account, 0);
}

bool PeerAccounts::shed_largest(std::size_t at_least, const std::string& reason) {
  std::function<void()> shed;
  std::string name;
  Figures figures{};
  std::size_t most = 0;
  {
    const std::lock_guard lock(mutex_);
    const PeerAccount* largest = nullptr;
    for (const PeerAccount* account : holders_) {
      const std::size_t held = account->reported_.load(std::memory_order_relaxed);
      if (account->shed_ && held >= at_least && held > most) {
        largest = account;
        most = held;
      }
    }
    if (!largest) return false;
    // Copied, as are the name and figures, since the account may be gone once the lock is let go.
    // A shedder may thus run after its account has ended.
    shed = largest->shed_;
    name = largest->name_;
    for (std::size_t holding = 0; holding < figures.size(); ++holding) {
      figures[holding] = largest->held_[holding].load(std::memory_order_relaxed);
    }
    most = largest->held();
  }
  SYLVAN_LOG(warning, broker_error::dropped_at_memory_ceiling, name, "holds", describe(most, figures), reason);
  // Outside the lock: a shedder that releases bytes or drops the last hold on an account may need
  // this mutex.
  shed();
  return true;
}

}  // namespace drovan
