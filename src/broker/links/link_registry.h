#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "broker/handshake/pending_connections.h"
#include "broker/links/conns_file.h"
#include "broker/links/link_names.h"
#include "core/brief_mutex.h"
#include "core/system.h"

namespace drovan {

class ILink;
class IWSConnection;

/// "/downstream", the parent of the registered links' nodes.
const NodePath& downstream_path();

/// The links that the broker has admitted. Each has a unique name, an entry in "conns.json", a node under
/// "/downstream" and a `Link` that waits for its connections. A link is admitted once it has proved its key; before,
/// its hello only reserves a name for it.
///
/// Strangers, new links that come without a token from another host, take at most their share of the room, and each
/// address its quota of them; a stored one that has been away long enough makes room for a newcomer. A stored link
/// without a group counts as a stranger, since the file does not tell how it came.
///
/// Owned through `std::shared_ptr`. Any thread but a network thread may call it, as a call may wait for the disk; a
/// network thread may call `bind`, `end_if_peer_left` and `path_of`, which wait for nothing: the lock covers lookups,
/// and the file is written without it. Callbacks run without its lock, before the call returns or later on a worker.
class LinkRegistry : public std::enable_shared_from_this<LinkRegistry> {
 public:
  using LinkConfigs = std::map<std::string, Variant>;
  /// Gets the link's node, or an empty path and an error.
  using LinkHandler = std::function<void(const NodePath&, const std::error_code&)>;
  using DisconnectHandler = std::function<void(const NodePath&, const DsId&, const std::error_code&)>;
  enum class Bound { yes, link_not_found, already_connected };
  class Reservation;

  /// Who asks for a new link's name.
  struct Newcomer {
    bool stranger = false;  ///< It has no token and comes from another host.
    std::string address;    ///< What the quota of its address counts by.
  };
  struct Reserved {
    std::shared_ptr<Reservation> reservation;  ///< Empty if it is refused.
    std::error_code refusal;                   ///< Why.
  };

  /// `on_disconnect` runs in a link's mailbox whenever its connection has ended. `admission` bounds the links.
  LinkRegistry(ISystem& system, const std::filesystem::path& folder, DisconnectHandler on_disconnect,
               const AdmissionSettings& admission);
  /// The same, with the text of "conns.json" kept by `conns`.
  LinkRegistry(ISystem& system, std::unique_ptr<ConnsLoaderWriter> conns, DisconnectHandler on_disconnect,
               const AdmissionSettings& admission);

  /// Recreates the stored links, once "/downstream" exists. One that cannot be is logged and left out.
  /// Throws if the file is damaged.
  void initialize(Done done);

  /// The node of a link that is registered or about to be.
  std::optional<NodePath> path_of(const DsId& dsid);
  /// Holds a name for a link that is not registered, until the link is or the last owner lets go, so that a link
  /// learns its node before it is stored. Refused with `broker_error::too_many_links`, `strangers_share_reached` or
  /// `address_quota_reached` if there is no room for it, after forgetting a stranger that has been away long enough.
  /// Throws `orn_error::invalid_name_characters` or `broker_error::conns_json_duplicate_name` if no name can be had.
  Reserved reserve(const DsId& dsid, const Newcomer& newcomer);
  /// Registers the reserved link unless it is known. `configs` go to its node; its permission groups are the config
  /// "$$group" and, if it is `trusted`, ":trustedLink". A failure leaves nothing behind.
  void create_and_add_link(Reservation& reservation, bool trusted, LinkConfigs configs, LinkHandler callback);
  /// Whether the link is registered or about to be. If so, `callback` gets the outcome.
  bool await_link(const DsId& dsid, const LinkHandler& callback);

  /// Gives a registered link its connection. `on_bound` runs in the link's mailbox, ahead of `on_disconnect`.
  Bound bind(const DsId& dsid, const std::shared_ptr<IWSConnection>& connection, LinkType type,
             std::vector<char> first_message, std::function<void(const NodePath&)> on_bound);
  /// Ends the link's connection if its peer has left (see `ILink::end_if_peer_left`), and calls back with whether
  /// the link may now be bound; a link that is not registered may be tried.
  void end_if_peer_left(const DsId& dsid, std::function<void(bool is_free)> done);

  /// Drops every link that is not connected; `done` runs when their nodes are gone and their names free.
  /// Throws, and drops none, if the file cannot be written.
  void clear_conns(Done done);

 private:
  using Clock = std::chrono::steady_clock;

  struct LinkRegistryEntry {
    std::string name;
    std::shared_ptr<ILink> link;  // empty until the node exists
    std::vector<LinkHandler> waiting;
    bool stranger = false;
    std::string address;                    // that of a stranger admitted since the start, which its quota counts
    std::optional<Clock::time_point> away;  // since when a stranger's link has had no connection
  };

  /// An entry taken out before the file is rewritten without it, so that no connection binds it meanwhile; it is put
  /// back if the file keeps it.
  struct Forgotten {
    std::string id;
    LinkRegistryEntry entry;
    std::optional<Clock::time_point> away;
  };

  /// A link whose DsId and name are reserved, on its way to its node.
  struct Admission {
    ConnsFileEntry record;
    bool trusted = false;
    LinkConfigs configs;
    bool record_is_new = false;
  };

  bool await_link(std::unique_lock<BriefMutex>& lock, const DsId& dsid, const LinkHandler& callback);
  bool reserve_stored(const ConnsFileEntry& record, LinkHandler callback);
  /// Needs the mutex. Refused for want of room, it may find some once a stranger that has been away is forgotten.
  Reserved try_reserve(const DsId& dsid, const Newcomer& newcomer);

  // The count of strangers and the index of those that are away. All need the mutex.
  void count_stranger(const std::string& address, int change);
  void forget_entry(std::unordered_map<std::string, LinkRegistryEntry>::iterator entry);
  Forgotten take_entry(std::unordered_map<std::string, LinkRegistryEntry>::iterator entry);
  /// Takes the mutex.
  void restore(std::vector<Forgotten>& forgotten);
  void mark_away(const std::string& id, LinkRegistryEntry& entry, Clock::time_point now);
  void mark_present(const std::string& id, LinkRegistryEntry& entry);
  /// Takes out the stranger that has been away the longest, if that is long enough.
  std::optional<Forgotten> take_away_stranger(Clock::time_point now);
  void note_away(const DsId& dsid);

  // The steps of an admission.
  void store_admissions();
  void create_link_internal(const Admission& admission);
  std::shared_ptr<ILink> make_link(const Admission& admission);
  void internal_add(const DsId& dsid, std::shared_ptr<ILink> link);
  void undo_link(const Admission& admission, const std::error_code& error);
  void refuse(const DsId& dsid, const std::error_code& error);

  void drop_link(const std::string& name, Done done);

  ISystem& system_;
  const DisconnectHandler on_disconnect_;
  const AdmissionSettings bounds_;
  const std::shared_ptr<ConnsFile> conns_file_;
  const std::shared_ptr<Mailbox> writer_;

  BriefMutex mutex_;
  std::unordered_map<std::string, LinkRegistryEntry> links_;  // by the text of their DsIds
  LinkNames names_;
  std::vector<Admission> unstored_;  // gathers while the file is being written, so that one write serves many
  std::unordered_map<std::string, std::weak_ptr<Reservation>> reserved_;  // by DsId, those that hold their names
  std::size_t strangers_ = 0;                                             // registered or reserved
  std::unordered_map<std::string, std::uint32_t> strangers_by_address_;   // the newcomers since the start
  std::set<std::pair<Clock::time_point, std::string>> away_strangers_;    // the oldest first, by DsId
};

class LinkRegistry::Reservation {
 public:
  Reservation(std::weak_ptr<LinkRegistry> registry, DsId dsid, std::string name, bool holds_name,
              Newcomer newcomer = {})
      : registry_(std::move(registry)),
        dsid_(std::move(dsid)),
        name_(std::move(name)),
        newcomer_(std::move(newcomer)),
        holds_name_(holds_name) {}
  /// Frees the name, unless a link has it.
  ~Reservation();
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;

  const DsId& dsid() const { return dsid_; }
  const std::string& name() const { return name_; }

 private:
  friend class LinkRegistry;

  // Weak: what holds a reservation, such as a handshake, may be held in turn by the registry until a link is made.
  const std::weak_ptr<LinkRegistry> registry_;
  const DsId dsid_;
  const std::string name_;
  const Newcomer newcomer_;
  bool holds_name_;  // under the registry's mutex; while it does, a stranger counts
};

}  // namespace drovan
