#include "broker/handshake/pending_connections.h"

namespace drovan {

struct PendingConnections::State {
  explicit State(AdmissionSettings settings) : settings(settings) {}

  struct Address {
    std::list<Registration*> connections;  // oldest first
    std::shared_ptr<RecordLimit> records;
  };

  /// The oldest of `connections` that may make room, marked as such; null if there is none.
  Registration* take_victim(const std::list<Registration*>& connections) {
    for (Registration* connection : connections) {
      if (connection->admitting_ || connection->aborted_) continue;
      connection->aborted_ = true;
      return connection;
    }
    return nullptr;
  }

  /// Forgets addresses without connections, once forgetting their records loses nothing, or when there are too many.
  void forget(const std::string& address) {
    const auto found = addresses.find(address);
    if (found != addresses.end() && found->second.connections.empty() && found->second.records->is_quiet()) {
      addresses.erase(found);
    }
    if (addresses.size() <= 4 * std::size_t{settings.max_pending}) return;
    std::erase_if(addresses, [](const auto& entry) { return entry.second.connections.empty(); });
  }

  const AdmissionSettings settings;
  std::mutex mutex;
  std::list<Registration*> all;  // oldest first
  std::unordered_map<std::string, Address> addresses;
};

PendingConnections::PendingConnections(AdmissionSettings settings) : state_(std::make_shared<State>(settings)) {}

PendingConnections::Added PendingConnections::add(const std::string& address, std::function<void()> abort) {
  std::shared_ptr<Registration> registration;
  std::function<void()> make_room;
  {
    const std::lock_guard lock(state_->mutex);
    State::Address& peer = state_->addresses[address];
    if (!peer.records) peer.records = std::make_shared<RecordLimit>(address);
    const bool full_for_peer = peer.connections.size() >= state_->settings.max_pending_per_address;
    if (full_for_peer || state_->all.size() >= state_->settings.max_pending) {
      Registration* victim = state_->take_victim(full_for_peer ? peer.connections : state_->all);
      if (!victim) return {nullptr, peer.records};
      make_room = victim->abort_;
    }
    registration = std::make_shared<Registration>(state_, address, std::move(abort));
    registration->records_ = peer.records;
    registration->in_all_ = state_->all.insert(state_->all.end(), registration.get());
    registration->in_address_ = peer.connections.insert(peer.connections.end(), registration.get());
  }
  // The victim unregisters itself only when its handshake has ended, which this starts.
  if (make_room) make_room();
  return {registration, registration->records()};
}

PendingConnections::Registration::Registration(std::shared_ptr<State> state, std::string address,
                                               std::function<void()> abort)
    : state_(std::move(state)), address_(std::move(address)), abort_(std::move(abort)) {}

PendingConnections::Registration::~Registration() {
  const std::lock_guard lock(state_->mutex);
  state_->all.erase(in_all_);
  state_->addresses.at(address_).connections.erase(in_address_);
  state_->forget(address_);
}

void PendingConnections::Registration::set_admitting(bool admitting) {
  const std::lock_guard lock(state_->mutex);
  admitting_ = admitting;
}

}  // namespace drovan
