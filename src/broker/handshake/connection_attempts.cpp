/*
 * Keeps handshakes from their hello to the request that proves the key. The list `attempts_` owns
 * them in order of creation, `by_key_` holds iterators into it, and `per_address_` counts them by
 * quota address, so an insertion or erasure must change all three together. `store` appends and
 * makes room, and `take` matches an auth, uses up its group and notes the proof that `is_too_soon`
 * then reads.
 */
#include "broker/handshake/connection_attempts.h"

#include <algorithm>

#include "broker/handshake/quota_address.h"
#include "protocol/crypto_utils.h"

namespace drovan {
namespace {

// An address holds no space.
std::string key_of(const DsId& dsid, const std::string& address) { return address + ' ' + dsid.get_id(); }

std::string key_of(const ConnectionAttempt& attempt) { return key_of(attempt.parameters.dsid, attempt.address); }

}  // namespace

bool ConnectionAttempts::is_too_soon(const DsId& dsid, TimePoint now) {
  forget_proofs_before(now);
  const TimePoint* proved = proven_.find(dsid.get_id());
  return proved && now < *proved + least_interval;
}

// A full address still has room for a DsId that it already holds, because `store` then drops one
// of that DsId's own attempts.
bool ConnectionAttempts::has_room(const DsId& dsid, const std::string& address) const {
  const auto held = per_address_.find(quota_address(address));
  return held == per_address_.end() || held->second < max_per_address_ || by_key_.contains(key_of(dsid, address));
}

// With a limit of 256 and 256 held, a further attempt of a known DsId first erases one, leaving
// 255, and then counts 256 again. An erasure may remove the address's counter, so the count is
// looked up anew instead of through `held`.
void ConnectionAttempts::store(ConnectionAttempt attempt) {
  expire(attempt.created);
  const std::string key = key_of(attempt);
  const std::string address = quota_address(attempt.address);
  const auto held = per_address_.find(address);
  if (held != per_address_.end() && held->second >= max_per_address_ && by_key_.contains(key)) erase_oldest_of(key);
  while (!attempts_.empty() && attempts_.size() >= max_attempts_) erase_oldest_of(key_of(attempts_.front()));
  ++per_address_[address];
  attempts_.push_back(std::move(attempt));
  by_key_[key].push_back(std::prev(attempts_.end()));
}

// The key must have an attempt. The list entry goes last, since its address is needed to find the
// counter.
void ConnectionAttempts::erase_oldest_of(const std::string& key) {
  const auto found = by_key_.find(key);
  const Entry entry = found->second.front();
  found->second.pop_front();
  if (found->second.empty()) by_key_.erase(found);
  const auto held = per_address_.find(quota_address(entry->address));
  if (--held->second == 0) per_address_.erase(held);
  attempts_.erase(entry);
}

void ConnectionAttempts::erase_all_of(const std::string& key) {
  while (by_key_.contains(key)) erase_oldest_of(key);
}

bool ConnectionAttempts::contains(const DsId& dsid, const std::string& address, TimePoint now) {
  expire(now);
  return by_key_.contains(key_of(dsid, address));
}

std::optional<ConnectionAttempt> ConnectionAttempts::take(const DsId& dsid, const std::string& address,
                                                          std::string_view auth, TimePoint now) {
  expire(now);
  const std::string key = key_of(dsid, address);
  const auto found = by_key_.find(key);
  if (found == by_key_.end()) return std::nullopt;
  // Each is compared whole, so that how long the search takes tells nothing of how close a guess came.
  std::optional<Entry> match;
  for (const Entry entry : found->second) {
    if (equal_in_constant_time(auth, entry->auth)) match = entry;
  }
  if (!match) return std::nullopt;
  ConnectionAttempt attempt = **match;  // its address still counts until it is erased
  erase_all_of(key);
  forget_proofs_before(now);
  // A hello made at 10.0 s and proved at 10.4 s blocks others until 11.0 s; proved at 11.0 s or
  // later, it has nothing left to block. The later time wins, as hellos from two addresses may be
  // proved out of order.
  if (now < attempt.created + least_interval) {
    const TimePoint* earlier = proven_.find(dsid.get_id());
    const TimePoint proved = earlier ? std::max(*earlier, attempt.created) : attempt.created;
    proven_.erase(dsid.get_id());  // to the end, with the newest
    proven_[dsid.get_id()] = proved;
  }
  return attempt;
}

void ConnectionAttempts::forget_proofs_before(TimePoint now) {
  while (!proven_.empty() && proven_.begin()->second + least_interval <= now) {
    // The key is copied so that the argument does not refer into the entry being erased.
    proven_.erase(std::string(proven_.begin()->first));
  }
}

void ConnectionAttempts::expire(TimePoint now) {
  while (!attempts_.empty() && now >= attempts_.front().created + lifetime) erase_oldest_of(key_of(attempts_.front()));
}

std::optional<ConnectionAttempts::TimePoint> ConnectionAttempts::next_expiry() const {
  if (attempts_.empty()) return std::nullopt;
  return attempts_.front().created + lifetime;
}

}  // namespace drovan
