#include "broker/handshake/connection_attempts.h"

#include "broker/handshake/quota_address.h"

namespace drovan {
namespace {

// An address holds no space.
std::string key_of(const DsId& dsid, const std::string& address) { return address + ' ' + dsid.get_id(); }

}  // namespace

bool ConnectionAttempts::is_too_soon(const DsId& dsid, const std::string& address, TimePoint now) const {
  const ConnectionAttempt* attempt = attempts_.find(key_of(dsid, address));
  return attempt && now < attempt->created + least_interval;
}

bool ConnectionAttempts::has_room(const DsId& dsid, const std::string& address) const {
  const auto held = per_address_.find(quota_address(address));
  return held == per_address_.end() || held->second < max_per_address_ || attempts_.contains(key_of(dsid, address));
}

void ConnectionAttempts::store(ConnectionAttempt attempt) {
  expire(attempt.created);
  const std::string key = key_of(attempt.parameters.dsid, attempt.address);
  erase(key);
  while (!attempts_.empty() && attempts_.size() >= max_attempts_) erase_oldest();
  ++per_address_[quota_address(attempt.address)];
  attempts_[key] = std::move(attempt);
}

void ConnectionAttempts::erase(const std::string& key) {
  const ConnectionAttempt* attempt = attempts_.find(key);
  if (!attempt) return;
  uncount(attempt->address);
  attempts_.erase(key);
}

void ConnectionAttempts::uncount(const std::string& address) {
  const auto held = per_address_.find(quota_address(address));
  if (--held->second == 0) per_address_.erase(held);
}

void ConnectionAttempts::erase_oldest() { erase(std::string(attempts_.begin()->first)); }

const ConnectionAttempt* ConnectionAttempts::find(const DsId& dsid, const std::string& address, TimePoint now) {
  expire(now);
  return attempts_.find(key_of(dsid, address));
}

std::optional<ConnectionAttempt> ConnectionAttempts::take(const DsId& dsid, const std::string& address, TimePoint now) {
  expire(now);
  const std::string key = key_of(dsid, address);
  ConnectionAttempt* found = attempts_.find(key);
  if (!found) return std::nullopt;
  uncount(address);
  ConnectionAttempt attempt = std::move(*found);
  attempts_.erase(key);
  return attempt;
}

void ConnectionAttempts::expire(TimePoint now) {
  while (!attempts_.empty() && now >= attempts_.begin()->second.created + lifetime) erase_oldest();
}

std::optional<ConnectionAttempts::TimePoint> ConnectionAttempts::next_expiry() const {
  if (attempts_.empty()) return std::nullopt;
  return attempts_.begin()->second.created + lifetime;
}

}  // namespace drovan
