#include "broker/handshake/pending_connections.h"

#include <algorithm>
#include <vector>

#include "core/peer_account.h"

namespace drovan {

struct PendingConnections::State : std::enable_shared_from_this<State> {
  State(AdmissionSettings settings, PeerAccounts& accounts) : settings(settings), accounts(accounts) {}

  struct Address {
    std::list<Registration*> connections;  // oldest first
    std::shared_ptr<RecordLimit> records;
    std::shared_ptr<RecordLimit> token_records;  // of the address's links that have proved a token
    std::shared_ptr<PeerAccount> account;
    std::size_t bytes = 0;
  };

  Address& address(const std::string& name, bool local) {
    Address& peer = addresses[name];
    if (!peer.records) {
      // The operator's local links have a limit in all of their own, which strangers cannot use up.
      peer.records = std::make_shared<RecordLimit>(name, RecordLimit::default_interval,
                                                   local ? RecordLimit::operators_in_all() : RecordLimit::in_all());
      peer.token_records =
          std::make_shared<RecordLimit>(name, RecordLimit::default_interval, RecordLimit::operators_in_all());
    }
    if (!peer.account) {
      peer.account = accounts.open("the hellos of " + name);
      peer.account->set_shedder([weak = weak_from_this(), name] {
        if (const auto self = weak.lock()) self->shed(name);
      });
    }
    return peer;
  }

  /// The oldest of `connections` that may make room, marked as such; null if there is none. What it holds no longer
  /// counts: it goes as soon as it can.
  Registration* take_victim(const std::list<Registration*>& connections) {
    for (Registration* connection : connections) {
      if (connection->admitting_ || connection->aborted_) continue;
      abort(*connection);
      return connection;
    }
    return nullptr;
  }

  void abort(Registration& connection) {
    connection.aborted_ = true;
    addresses.at(connection.address_).bytes -= connection.bytes_;
    bytes -= connection.bytes_;
  }

  /// The connection that makes room for `grown`'s bytes, if they pass a bound.
  Registration* victim_of_growth(Registration& grown, Address& peer) {
    if (peer.bytes > settings.max_pending_bytes_per_address) {
      if (Registration* victim = take_victim(peer.connections)) return victim;
    } else if (bytes > settings.max_pending_bytes) {
      const auto most = std::ranges::max_element(addresses, {}, [](const auto& entry) { return entry.second.bytes; });
      if (Registration* victim = take_victim(most->second.connections)) return victim;
    } else {
      return nullptr;
    }
    abort(grown);
    return &grown;
  }

  /// Ends the connections of `name` that are not being admitted.
  void shed(const std::string& name) {
    std::vector<std::function<void()>> aborts;
    {
      const std::lock_guard lock(mutex);
      const auto found = addresses.find(name);
      if (found == addresses.end()) return;
      while (Registration* victim = take_victim(found->second.connections)) aborts.push_back(victim->abort_);
    }
    for (const auto& abort : aborts) abort();
  }

  /// Forgets addresses without connections, once forgetting their records loses nothing, or when there are too many.
  void forget(const std::string& address) {
    const auto found = addresses.find(address);
    if (found != addresses.end() && found->second.connections.empty() && found->second.records->is_quiet() &&
        found->second.token_records->is_quiet()) {
      addresses.erase(found);
    }
    if (addresses.size() <= 4 * std::size_t{settings.max_pending}) return;
    std::erase_if(addresses, [](const auto& entry) { return entry.second.connections.empty(); });
  }

  const AdmissionSettings settings;
  PeerAccounts& accounts;
  mutable std::mutex mutex;
  std::list<Registration*> all;  // oldest first
  std::size_t bytes = 0;         // that all hold
  std::unordered_map<std::string, Address> addresses;
};

PendingConnections::PendingConnections(AdmissionSettings settings, PeerAccounts& accounts)
    : state_(std::make_shared<State>(settings, accounts)) {}

PendingConnections::Added PendingConnections::add(const std::string& address, bool local, std::function<void()> abort) {
  std::shared_ptr<Registration> registration;
  std::function<void()> make_room;
  {
    const std::lock_guard lock(state_->mutex);
    State::Address& peer = state_->address(address, local);
    const bool full_for_peer = peer.connections.size() >= state_->settings.max_pending_per_address;
    if (full_for_peer || state_->all.size() >= state_->settings.max_pending) {
      Registration* victim = state_->take_victim(full_for_peer ? peer.connections : state_->all);
      if (!victim) return {nullptr, peer.records};
      make_room = victim->abort_;
    }
    registration = std::make_shared<Registration>(state_, address, std::move(abort));
    registration->records_ = peer.records;
    registration->token_records_ = peer.token_records;
    registration->account_ = peer.account;
    registration->in_all_ = state_->all.insert(state_->all.end(), registration.get());
    registration->in_address_ = peer.connections.insert(peer.connections.end(), registration.get());
  }
  // The victim unregisters itself only when its handshake has ended, which this starts.
  if (make_room) make_room();
  return {registration, registration->records()};
}

std::size_t PendingConnections::held() const {
  const std::lock_guard lock(state_->mutex);
  return state_->bytes;
}

PendingConnections::Registration::Registration(std::shared_ptr<State> state, std::string address,
                                               std::function<void()> abort)
    : state_(std::move(state)), address_(std::move(address)), abort_(std::move(abort)) {}

PendingConnections::Registration::~Registration() {
  const std::lock_guard lock(state_->mutex);
  State::Address& peer = state_->addresses.at(address_);
  if (!aborted_) {
    peer.bytes -= bytes_;
    state_->bytes -= bytes_;
  }
  state_->all.erase(in_all_);
  peer.connections.erase(in_address_);
  state_->forget(address_);
}

void PendingConnections::Registration::set_admitting(bool admitting) {
  const std::lock_guard lock(state_->mutex);
  admitting_ = admitting;
}

void PendingConnections::Registration::hold(std::size_t bytes) {
  std::function<void()> make_room;
  {
    const std::lock_guard lock(state_->mutex);
    if (aborted_) return;
    State::Address& peer = state_->addresses.at(address_);
    peer.bytes = peer.bytes - bytes_ + bytes;
    state_->bytes = state_->bytes - bytes_ + bytes;
    const bool grew = bytes > bytes_;
    bytes_ = bytes;
    if (Registration* victim = grew ? state_->victim_of_growth(*this, peer) : nullptr) make_room = victim->abort_;
  }
  // Like any victim, it goes only once its handshake has ended, which this starts.
  if (make_room) make_room();
}

}  // namespace drovan
