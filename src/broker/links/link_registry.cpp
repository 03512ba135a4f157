/*
 * Takes links from a reservation to a stored entry, a node and a connection, and later forgets
 * them again, within bounds on their number. An admission passes through `reserve`,
 * `create_and_add_link`, `store_admissions` in the writer's mailbox, `create_link_internal` and
 * `internal_add`; stored links join at `create_link_internal` when the broker starts. An entry in
 * `links_` that has no link yet is still being created, and those who ask for it wait in the
 * entry. One mutex guards names, reservations, entries and counts, and is released while the file
 * is written and while waiting callbacks run.
 */
#include "broker/links/link_registry.h"

#include "broker/info_code.h"
#include "core/logging.h"
#include "link/link.h"
#include "link/link_actor.h"
#include "node/node_actor.h"
#include "node/node_service.h"
#include "node/permission_list.h"
#include "node/remote/node_permission_handler.h"

namespace drovan {
namespace {

constexpr const char* link_profile = "dsa/link";
constexpr const char* group_config = "$$group";

/// Keeps the permission lists of one link's nodes in its entry of "conns.json".
class LinkRegistryNodePermissionHandler final : public NodePermissionHandler {
 public:
  LinkRegistryNodePermissionHandler(const ConnsFileEntry& record, std::shared_ptr<ConnsFile> file)
      : name_(record.name), initial_(record.permissions), file_(std::move(file)) {}

  /// The link's proxy asks only when it is made, so the file need not be read again.
  ConnsFileEntry::Permissions get_permissions() const override { return initial_; }

  void add_or_update_permission(const NodePath& path, const PermissionList& list) override {
    file_->add_or_update_permissions(name_, path, list);
  }

 private:
  const std::string name_;
  // The lists as they were when the link was created. Later changes go to the file and are not
  // reflected here.
  const ConnsFileEntry::Permissions initial_;
  const std::shared_ptr<ConnsFile> file_;
};

/// The first of them is the one that is stored.
Groups groups_of(const LinkRegistry::LinkConfigs& configs, bool trusted) {
  Groups groups;
  // The configured group has to come first, because `create_and_add_link` stores the front one.
  // The trusted group is stored only for a link that has no group configured.
  if (const auto group = configs.find(group_config); group != configs.end())
    groups.push_back(group->second.as_string());
  if (trusted) groups.emplace_back(trusted_link_group);
  return groups;
}

NodePath node_of(const ILink& link) { return link.get_link_path().get_base_path(); }

}  // namespace

const NodePath& downstream_path() {
  static const NodePath path("/downstream");
  return path;
}

LinkRegistry::LinkRegistry(ISystem& system, const std::filesystem::path& folder, DisconnectHandler on_disconnect,
                           const AdmissionSettings& admission)
    : LinkRegistry(system, std::make_unique<FileConnsLoaderWriter>(folder), std::move(on_disconnect), admission) {}

LinkRegistry::LinkRegistry(ISystem& system, std::unique_ptr<ConnsLoaderWriter> conns, DisconnectHandler on_disconnect,
                           const AdmissionSettings& admission)
    : system_(system),
      on_disconnect_(std::move(on_disconnect)),
      bounds_(admission),
      conns_file_(std::make_shared<ConnsFile>(std::move(conns))),
      writer_(system.make_mailbox()) {}

// Each record has to count down exactly once, or `done` would come early or not at all. One that
// is left out does so here, the others through the callback in their entry, which runs whether
// their creation succeeds or fails.
void LinkRegistry::initialize(Done done) {
  const auto records = conns_file_->load();
  const Countdown created(records.size(), std::move(done));
  for (const ConnsFileEntry& record : records) {
    if (!reserve_stored(record, created)) {
      created();
      continue;
    }
    Admission admission{record};
    if (!record.group.empty()) admission.configs.emplace(group_config, record.group);
    create_link_internal(admission);
  }
}

bool LinkRegistry::reserve_stored(const ConnsFileEntry& record, LinkHandler callback) {
  const std::lock_guard lock(mutex_);
  names_.take(record.name);  // an entry that is left out still holds its name in the file
  // `is_usable_link_name` accepts an empty name because a new link would get a suffix. A stored
  // name is used as it stands, so an empty one has to be refused separately.
  if (record.name.empty() || !is_usable_link_name(record.name)) {
    SYLVAN_LOG(error, orn_error::invalid_name_characters, "conns.json", record.name);
    return false;
  }
  const LinkRegistryEntry entry{
      .name = record.name, .waiting = {std::move(callback)}, .stranger = record.group.empty()};
  // If two records share a DsId, the one whose name sorts first is kept, since `load` returns them
  // in that order.
  const bool is_first = links_.try_emplace(record.dsid.get_id(), entry).second;
  if (!is_first) SYLVAN_LOG(error, broker_error::link_already_added, record.dsid);
  // The file holds no address, so a stored stranger counts towards the share of all strangers but
  // towards no address quota.
  if (is_first && entry.stranger) count_stranger({}, 1);
  return is_first;
}

bool LinkRegistry::await_link(const DsId& dsid, const LinkHandler& callback) {
  std::unique_lock lock(mutex_);
  return await_link(lock, dsid, callback);
}

// Keeps the lock if it returns false.
bool LinkRegistry::await_link(std::unique_lock<BriefMutex>& lock, const DsId& dsid, const LinkHandler& callback) {
  SYLVAN_DEBUG(l1, "LinkRegistry", "Get link from registry:", dsid);
  const auto found = links_.find(dsid.get_id());
  if (found == links_.end()) {
    SYLVAN_DEBUG(l1, "LinkRegistry", "Link not registered:", dsid);
    return false;
  }
  LinkRegistryEntry& entry = found->second;
  SYLVAN_DEBUG(l1, "LinkRegistry", "Link already exists", entry.name);
  // A finished link is reported at once, with the lock released so that the callback may use the
  // registry. Otherwise the callback waits for `internal_add` or `refuse`, which answer all that
  // have gathered.
  if (entry.link) {
    const NodePath path = node_of(*entry.link);
    lock.unlock();
    notify(callback, path, std::error_code());
  } else {
    entry.waiting.push_back(callback);
  }
  return true;
}

// Also answers for a link that is still being created, as its name is settled by then.
std::optional<NodePath> LinkRegistry::path_of(const DsId& dsid) {
  const std::lock_guard lock(mutex_);
  const auto found = links_.find(dsid.get_id());
  if (found == links_.end()) return std::nullopt;
  return downstream_path() / found->second.name;
}

// Room is made by forgetting a stranger that has been away long enough, one at a time, since others may take it
// while the file is written.
LinkRegistry::Reserved LinkRegistry::reserve(const DsId& dsid, const Newcomer& newcomer) {
  std::unique_lock lock(mutex_);
  for (;;) {
    Reserved reserved = try_reserve(dsid, newcomer);
    // Only the bounds shared by all are worth making room for. A full address quota is refused at
    // once, since the stranger that has been away longest may have come from anywhere.
    const bool wants_room =
        reserved.refusal == broker_error::strangers_share_reached || reserved.refusal == broker_error::too_many_links;
    if (!wants_room) return reserved;
    const auto now = Clock::now();
    std::optional<Forgotten> away = take_away_stranger(now);
    if (!away) return reserved;
    // The entry has already left `links_`, so nobody else can pick the same stranger while the
    // lock is released. Its name stays taken, which keeps a newcomer from using it before the file
    // and the node are done with it.
    lock.unlock();
    const std::string& name = away->entry.name;
    std::vector<Forgotten> taken;
    // If the file cannot be changed, the stranger is put back and the newcomer gets the refusal
    // that it would have had.
    if (notify([&] { conns_file_->remove_entries({name}); })) {
      taken.push_back(std::move(*away));
      restore(taken);
      return reserved;
    }
    if (will_log(LoggingLevel::info)) {
      const auto absent = std::chrono::duration_cast<std::chrono::seconds>(now - *away->away);
      SYLVAN_LOG(info, broker_info::link_forgotten, downstream_path() / name, away->id,
                 "away for " + std::to_string(absent.count()) + " s");
    }
    // The place is free at once, because the bounds count entries; only the name has to wait until
    // the node is gone.
    drop_link(name, [] {});
    lock.lock();
  }
}

// A stranger's own bounds come first: the room for all may be made by forgetting one.
LinkRegistry::Reserved LinkRegistry::try_reserve(const DsId& dsid, const Newcomer& newcomer) {
  const std::string id = dsid.get_id();
  // A registered DsId passes without regard to the bounds. Its reservation holds neither a name
  // nor a count of its own.
  if (const auto link = links_.find(id); link != links_.end()) {
    return {std::make_shared<Reservation>(weak_from_this(), dsid, link->second.name, false), {}};
  }
  // Simultaneous handshakes of one DsId share a reservation, so they take up one place. The
  // pointer can have expired while the destructor still waits for the mutex; a new reservation
  // then replaces it.
  if (const auto held = reserved_.find(id); held != reserved_.end()) {
    if (auto reservation = held->second.lock()) return {std::move(reservation), {}};
  }
  if (newcomer.stranger) {
    const auto of_address = strangers_by_address_.find(newcomer.address);
    if (of_address != strangers_by_address_.end() && of_address->second >= bounds_.max_links_per_address) {
      return {nullptr, broker_error::address_quota_reached};
    }
    if (strangers_ >= bounds_.max_strangers) return {nullptr, broker_error::strangers_share_reached};
  }
  // Reservations count like links, or handshakes under way could exceed the bound together: with a
  // limit of 100, 98 links and 2 reservations leave no room.
  if (links_.size() + reserved_.size() >= bounds_.max_links) return {nullptr, broker_error::too_many_links};
  // Generating the name can throw, so it comes before the reservation is recorded and the stranger
  // counted.
  auto reservation =
      std::make_shared<Reservation>(weak_from_this(), dsid, names_.generate_unique_name(dsid), true, newcomer);
  reserved_[id] = reservation;
  if (newcomer.stranger) count_stranger(newcomer.address, 1);
  return {std::move(reservation), {}};
}

LinkRegistry::Reservation::~Reservation() {
  // Declared before the lock, so that the mutex still exists when it is unlocked, even if this is
  // the last reference to the registry.
  const auto registry = registry_.lock();
  if (!registry) return;
  const std::lock_guard lock(registry->mutex_);
  // `create_and_add_link` clears this when the link takes over the name and the count, which then
  // must not be given back here.
  if (!holds_name_) return;
  const auto held = registry->reserved_.find(dsid_.get_id());
  // A newer reservation of the same DsId may have replaced this one. It is not expired, so its
  // record stays.
  if (held != registry->reserved_.end() && held->second.expired()) registry->reserved_.erase(held);
  registry->names_.release(name_);
  if (newcomer_.stranger) registry->count_stranger(newcomer_.address, -1);
}

// `change` is 1 or -1, and each increase has to be matched by a decrease with the same address.
// Addresses that drop to zero are erased, so the map grows only with those in use. Needs the
// mutex.
void LinkRegistry::count_stranger(const std::string& address, int change) {
  strangers_ += change;
  if (address.empty()) return;
  const auto count = strangers_by_address_.try_emplace(address, 0).first;
  count->second += change;
  if (count->second == 0) strangers_by_address_.erase(count);
}

// Only strangers are noted, because only they may be forgotten to make room. One already marked
// keeps its earlier time, so a repeated notice does not prolong its stay. The time in the entry
// and the one in `away_strangers_` have to agree, since `mark_present` finds the pair by it.
void LinkRegistry::mark_away(const std::string& id, LinkRegistryEntry& entry, Clock::time_point now) {
  if (!entry.stranger || entry.away) return;
  entry.away = now;
  away_strangers_.emplace(now, id);
}

void LinkRegistry::mark_present(const std::string& id, LinkRegistryEntry& entry) {
  if (!entry.away) return;
  away_strangers_.erase({*entry.away, id});
  entry.away.reset();
}

// The entry is gone, but its name is not free until its node is.
void LinkRegistry::forget_entry(std::unordered_map<std::string, LinkRegistryEntry>::iterator entry) {
  mark_present(entry->first, entry->second);
  if (entry->second.stranger) count_stranger(entry->second.address, -1);
  links_.erase(entry);
}

LinkRegistry::Forgotten LinkRegistry::take_entry(std::unordered_map<std::string, LinkRegistryEntry>::iterator entry) {
  // Copied first, because `forget_entry` clears the time of departure and destroys the entry.
  Forgotten taken{entry->first, entry->second, entry->second.away};
  forget_entry(entry);
  return taken;
}

void LinkRegistry::restore(std::vector<Forgotten>& forgotten) {
  const std::lock_guard lock(mutex_);
  for (Forgotten& taken : forgotten) {
    // `mark_away` ignores an entry that already has a time. Clearing it lets the original time be
    // entered again in both places, so the link does not start its absence anew.
    taken.entry.away.reset();
    const auto [entry, is_back] = links_.try_emplace(taken.id, std::move(taken.entry));
    if (!is_back) continue;  // a link of its DsId has come meanwhile
    if (entry->second.stranger) count_stranger(entry->second.address, 1);
    if (taken.away) mark_away(taken.id, entry->second, *taken.away);
  }
}

std::optional<LinkRegistry::Forgotten> LinkRegistry::take_away_stranger(Clock::time_point now) {
  const std::chrono::seconds after(bounds_.forget_strangers_after_seconds);
  // The set is sorted by time, so if its first stranger has not been away long enough, none has.
  // With 60 seconds set, one that left at second 100 can be forgotten from second 160 on. Zero
  // turns forgetting off.
  while (after.count() != 0 && !away_strangers_.empty() && now >= away_strangers_.begin()->first + after) {
    const std::string id = away_strangers_.begin()->second;
    // This is always found and has a link: a stranger is marked away only once its link exists,
    // and `forget_entry` removes the mark along with the entry.
    const auto entry = links_.find(id);
    if (entry->second.link->is_connected()) {  // it was back before its departure was noted
      mark_present(id, entry->second);
      continue;
    }
    return take_entry(entry);
  }
  return std::nullopt;
}

void LinkRegistry::note_away(const DsId& dsid) {
  const std::lock_guard lock(mutex_);
  const std::string id = dsid.get_id();
  if (const auto entry = links_.find(id); entry != links_.end() && entry->second.link) {
    mark_away(id, entry->second, Clock::now());
  }
}

void LinkRegistry::create_and_add_link(Reservation& reservation, bool trusted, LinkConfigs configs,
                                       LinkHandler callback) {
  const DsId& dsid = reservation.dsid_;
  const Groups groups = groups_of(configs, trusted);
  std::unique_lock lock(mutex_);
  // Another handshake of this DsId may have created the link since the reservation. The callback
  // is then served by that link, and the reservation gives back what it holds when it is
  // destroyed.
  if (await_link(lock, dsid, callback)) return;
  std::string name = reservation.name_;
  const bool held = reservation.holds_name_;
  if (held) {
    reservation.holds_name_ = false;  // the link's now, and so is its count as a stranger
    // The place moves from `reserved_` to `links_` under one lock, so no other handshake can see
    // it as free in between.
    reserved_.erase(dsid.get_id());
  } else if (const auto error = notify([&] { name = names_.generate_unique_name(dsid); })) {
    // Its name went with a link of this DsId that was dropped since.
    lock.unlock();
    notify(callback, NodePath(), error);
    return;
  }
  const bool stranger = held && reservation.newcomer_.stranger;
  links_[dsid.get_id()] = {.name = name,
                           .waiting = {std::move(callback)},
                           .stranger = stranger,
                           .address = stranger ? reservation.newcomer_.address : std::string()};
  unstored_.push_back({{name, dsid, link_profile, groups.empty() ? "" : groups.front()}, trusted, std::move(configs)});
  // Only the first admission in the queue posts the task. Those that join before it runs are
  // stored with it: three of them cost one post and one write of the file.
  if (unstored_.size() == 1) writer_->post([self = shared_from_this()] { self->store_admissions(); });
}

void LinkRegistry::store_admissions() {
  std::unique_lock lock(mutex_);
  // Emptying the queue under the lock makes the next admission the first again, so that it posts a
  // new task.
  std::vector<Admission> admissions = std::exchange(unstored_, {});
  lock.unlock();

  std::vector<ConnsFileEntry> records;
  records.reserve(admissions.size());
  for (const Admission& admission : admissions) records.push_back(admission.record);
  std::vector<ConnsFile::Added> outcomes;
  try {
    outcomes = conns_file_->add_entries(records);
  } catch (const std::exception& failure) {
    SYLVAN_DEBUG(l1, "Broker", "Exception when adding link to conns file", failure.what());
    handle_exception();
    // `add_entries` stores all new records in one write or throws, so a failure concerns the whole
    // batch.
    for (const ConnsFileEntry& record : records) refuse(record.dsid, broker_error::internal_error);
    return;
  }
  for (std::size_t i = 0; i < admissions.size(); ++i) {
    if (outcomes[i] == ConnsFile::Added::name_taken) {
      SYLVAN_LOG(error, broker_error::conns_json_duplicate_name, records[i].name);
      refuse(records[i].dsid, broker_error::internal_error);
      continue;
    }
    // The record may have come back with the permissions stored for it earlier, which the node's
    // handler is to start with.
    admissions[i].record = std::move(records[i]);
    // Tells `undo_link` whether the file's record is this admission's own and has to go with it.
    admissions[i].record_is_new = outcomes[i] == ConnsFile::Added::appended;
    create_link_internal(admissions[i]);
  }
}

void LinkRegistry::create_link_internal(const Admission& admission) {
  const ConnsFileEntry& record = admission.record;
  const auto link = make_link(admission);
  SYLVAN_DEBUG(l1, "LinkRegistry", "Adding link node", link->get_link_path());
  orn_sdk::NodeBuilder builder(downstream_path());
  builder.make_node(record.name, link_profile);
  for (const auto& [key, value] : admission.configs) builder.config(key, value);

  // The link's actor is there before its node is requested, so `undo_link` has to remove it
  // whenever the node fails to appear.
  system_.add_actor({std::make_shared<LinkActor>(system_, link)});
  auto on_created = [self = shared_from_this(), admission, link](const auto& paths, const std::error_code& error) {
    if (!error && !paths.empty()) return self->internal_add(admission.record.dsid, link);
    SYLVAN_LOG(error, node_error::node_creation_failed, error ? error.message() : node_of(*link).to_string());
    self->undo_link(admission, node_error::node_creation_failed);
  };
  if (!system_.call_actor(downstream_path(), &NodeActor::add_remote_nodes, std::move(builder), record.dsid,
                          std::make_shared<LinkRegistryNodePermissionHandler>(record, conns_file_),
                          std::move(on_created))) {
    undo_link(admission, orn_error::path_not_found);
  }
}

std::shared_ptr<ILink> LinkRegistry::make_link(const Admission& admission) {
  const NodePath path = downstream_path() / admission.record.name;
  const DsId& dsid = admission.record.dsid;
  auto link = std::make_shared<Link>(
      system_, LinkType::both, LinkNodePath(path), dsid, groups_of(admission.configs, admission.trusted),
      [registry = weak_from_this(), handler = on_disconnect_, path, dsid](const std::error_code& error) {
        if (const auto self = registry.lock()) self->note_away(dsid);
        notify(handler, path, dsid, error);
      });
  link->handle_frames_on_network_threads();
  return link;
}

void LinkRegistry::internal_add(const DsId& dsid, std::shared_ptr<ILink> link) {
  SYLVAN_DEBUG(l1, "LinkRegistry", "Adding link to registry:", dsid);
  const NodePath path = node_of(*link);
  std::unique_lock lock(mutex_);
  // The entry is sure to exist: forgetting and clearing pass over entries without a link, so until
  // now only `refuse` could have removed it.
  LinkRegistryEntry& entry = links_.at(dsid.get_id());
  entry.link = std::move(link);
  mark_away(dsid.get_id(), entry, Clock::now());  // until its connection comes
  // Taken out under the same lock that sets the link, so each callback is either in this list or
  // answered directly by `await_link`.
  const auto waiting = std::exchange(entry.waiting, {});
  lock.unlock();
  for (const LinkHandler& callback : waiting) notify(callback, path, std::error_code());
}

void LinkRegistry::undo_link(const Admission& admission, const std::error_code& error) {
  const ConnsFileEntry& record = admission.record;
  system_.remove_actor(LinkNodePath(downstream_path() / record.name).get_path());
  // A record that was in the file before this admission stays. Removal comes before `refuse`
  // releases the name, or a newcomer could be given a name that the file still holds.
  if (admission.record_is_new) notify([&] { conns_file_->remove_entries({record.name}); });
  refuse(record.dsid, error);
}

void LinkRegistry::refuse(const DsId& dsid, const std::error_code& error) {
  SYLVAN_DEBUG(l1, "LinkRegistry", "Removing link from registry:", dsid);
  std::unique_lock lock(mutex_);
  const auto found = links_.find(dsid.get_id());
  // Copied because `forget_entry` destroys the entry, while its name and its waiting callbacks are
  // still needed. The DsId has to be registered.
  LinkRegistryEntry entry = found->second;
  forget_entry(found);
  names_.release(entry.name);
  lock.unlock();
  SYLVAN_DEBUG(l1, "LinkRegistry", "Link removed from registry:", dsid);
  for (const LinkHandler& callback : entry.waiting) notify(callback, NodePath(), error);
}

// The lock keeps `clear_conns` from dropping a link that it has just seen unconnected.
LinkRegistry::Bound LinkRegistry::bind(const DsId& dsid, const std::shared_ptr<IWSConnection>& connection,
                                       LinkType type, std::vector<char> first_message,
                                       std::function<void(const NodePath&)> on_bound) {
  const std::lock_guard lock(mutex_);
  const auto found = links_.find(dsid.get_id());
  if (found == links_.end() || !found->second.link) return Bound::link_not_found;
  ILink& link = *found->second.link;
  if (!link.try_bind(connection, type, std::move(first_message), std::bind_front(std::move(on_bound), node_of(link)))) {
    return Bound::already_connected;
  }
  // Marked under the lock that bound the connection, so that no newcomer can have the link
  // forgotten in between.
  mark_present(found->first, found->second);
  return Bound::yes;
}

void LinkRegistry::end_if_peer_left(const DsId& dsid, std::function<void(bool is_free)> done) {
  std::shared_ptr<ILink> link;
  {
    const std::lock_guard lock(mutex_);
    if (const auto found = links_.find(dsid.get_id()); found != links_.end()) link = found->second.link;
  }
  // The link is called outside the lock, as `done` may come back to the registry; the shared
  // pointer keeps it alive meanwhile. A DsId without a finished link has no connection to end and
  // counts as free.
  if (link) {
    link->end_if_peer_left(std::move(done));
  } else {
    notify(done, true);
  }
}

void LinkRegistry::clear_conns(Done done) {
  std::vector<Forgotten> cleared;
  std::set<std::string> names;
  {
    const std::lock_guard lock(mutex_);
    for (auto entry = links_.begin(); entry != links_.end();) {
      // Fetched first, because `take_entry` erases the current element; the other iterators of the
      // map stay valid.
      const auto next = std::next(entry);
      if (entry->second.link && !entry->second.link->is_connected()) {
        names.insert(entry->second.name);
        cleared.push_back(take_entry(entry));
      }
      entry = next;
    }
  }
  try {
    // The file comes first: if it cannot be changed, the entries return with their times of
    // departure, no node has been touched, and the caller gets the exception instead of `done`.
    conns_file_->remove_entries(names);
  } catch (...) {
    restore(cleared);
    throw;
  }
  const Countdown dropped(names.size(), std::move(done));
  for (const std::string& name : names) drop_link(name, dropped);
}

// The proxies use the link's actor to their end, and a new link of that name needs the paths of both.
void LinkRegistry::drop_link(const std::string& name, Done done) {
  const NodePath path = downstream_path() / name;
  SYLVAN_DEBUG(l1, "LinkRegistry", "Removing NodeActor ", path);
  remove_node(system_, path, [self = shared_from_this(), name, actor = LinkNodePath(path), done](const auto&) {
    SYLVAN_DEBUG(l1, "LinkRegistry", "Removing LinkActor ", actor);
    self->system_.remove_actor(actor.get_path());
    std::unique_lock lock(self->mutex_);
    self->names_.release(name);
    // Unlocked before `done`, which may use the registry again, for instance to reserve the name
    // just released.
    lock.unlock();
    done();
  });
}

}  // namespace drovan
