#include "broker/handshake/connection_attempts.h"

namespace drovan {
namespace {

// An address holds no space.
std::string key_of(const DsId& dsid, const std::string& address) { return address + ' ' + dsid.get_id(); }

}  // namespace

bool ConnectionAttempts::is_too_soon(const DsId& dsid, const std::string& address, TimePoint now) const {
  const ConnectionAttempt* attempt = attempts_.find(key_of(dsid, address));
  return attempt && now < attempt->created + least_interval;
}

void ConnectionAttempts::store(ConnectionAttempt attempt) {
  expire(attempt.created);
  const std::string key = key_of(attempt.parameters.dsid, attempt.address);
  attempts_.erase(key);
  attempts_[key] = std::move(attempt);
}

const ConnectionAttempt* ConnectionAttempts::find(const DsId& dsid, const std::string& address, TimePoint now) {
  expire(now);
  return attempts_.find(key_of(dsid, address));
}

std::optional<ConnectionAttempt> ConnectionAttempts::take(const DsId& dsid, const std::string& address, TimePoint now) {
  expire(now);
  const std::string key = key_of(dsid, address);
  ConnectionAttempt* found = attempts_.find(key);
  if (!found) return std::nullopt;
  ConnectionAttempt attempt = std::move(*found);
  attempts_.erase(key);
  return attempt;
}

void ConnectionAttempts::expire(TimePoint now) {
  while (!attempts_.empty() && now >= attempts_.begin()->second.created + lifetime) {
    attempts_.erase(attempts_.begin()->first);
  }
}

std::optional<ConnectionAttempts::TimePoint> ConnectionAttempts::next_expiry() const {
  if (attempts_.empty()) return std::nullopt;
  return attempts_.begin()->second.created + lifetime;
}

}  // namespace drovan
