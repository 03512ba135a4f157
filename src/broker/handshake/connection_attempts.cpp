#include "broker/handshake/connection_attempts.h"

namespace drovan {

bool ConnectionAttempts::is_too_soon(const DsId& dsid, TimePoint now) const {
  const ConnectionAttempt* attempt = attempts_.find(dsid.get_id());
  return attempt && now < attempt->created + least_interval;
}

void ConnectionAttempts::store(ConnectionAttempt attempt) {
  expire(attempt.created);
  const std::string id = attempt.parameters.dsid.get_id();
  attempts_.erase(id);
  attempts_[id] = std::move(attempt);
}

const ConnectionAttempt* ConnectionAttempts::find(const DsId& dsid, TimePoint now) {
  expire(now);
  return attempts_.find(dsid.get_id());
}

std::optional<ConnectionAttempt> ConnectionAttempts::take(const DsId& dsid, TimePoint now) {
  expire(now);
  ConnectionAttempt* found = attempts_.find(dsid.get_id());
  if (!found) return std::nullopt;
  ConnectionAttempt attempt = std::move(*found);
  attempts_.erase(dsid.get_id());
  return attempt;
}

void ConnectionAttempts::expire(TimePoint now) {
  while (!attempts_.empty() && now >= attempts_.begin()->second.created + lifetime) {
    attempts_.erase(attempts_.begin()->first);
  }
}

}  // namespace drovan
