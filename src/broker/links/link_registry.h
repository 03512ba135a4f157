#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "broker/links/conns_file.h"
#include "broker/links/link_names.h"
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
/// Owned through `std::shared_ptr`. Any thread but a network thread may call it, as a call may wait for the disk.
/// Callbacks run without its lock, before the call returns or later on a worker.
class LinkRegistry : public std::enable_shared_from_this<LinkRegistry> {
 public:
  using LinkConfigs = std::map<std::string, Variant>;
  /// Gets the link's node, or an empty path and an error.
  using LinkHandler = std::function<void(const NodePath&, const std::error_code&)>;
  using DisconnectHandler = std::function<void(const NodePath&, const DsId&, const std::error_code&)>;
  enum class Bound { yes, link_not_found, already_connected };
  class Reservation;

  /// `on_disconnect` runs in a link's mailbox whenever its connection has ended. New links are refused while
  /// `max_links` are registered or reserved.
  LinkRegistry(ISystem& system, const std::filesystem::path& folder, DisconnectHandler on_disconnect,
               std::size_t max_links);

  /// Recreates the stored links, once "/downstream" exists. One that cannot be is logged and left out.
  /// Throws if the file is damaged.
  void initialize(Done done);

  /// The node of a link that is registered or about to be.
  std::optional<NodePath> path_of(const DsId& dsid);
  /// Holds a name for a link that is not registered, until the link is or the last owner lets go, so that a link
  /// learns its node before it is stored. Empty if there is no room for another link. Throws
  /// `orn_error::invalid_name_characters` or `broker_error::conns_json_duplicate_name` if no name can be had.
  std::shared_ptr<Reservation> reserve(const DsId& dsid);
  /// Registers the reserved link unless it is known. `configs` go to its node; its permission groups are the config
  /// "$$group" and, if it is `trusted`, ":trustedLink". A failure leaves nothing behind.
  void create_and_add_link(Reservation& reservation, bool trusted, LinkConfigs configs, LinkHandler callback);
  /// Whether the link is registered or about to be. If so, `callback` gets the outcome.
  bool await_link(const DsId& dsid, const LinkHandler& callback);

  /// Gives a registered link its connection. `on_bound` runs in the link's mailbox, ahead of `on_disconnect`.
  Bound bind(const DsId& dsid, const std::shared_ptr<IWSConnection>& connection, LinkType type,
             std::vector<char> first_message, std::function<void(const NodePath&)> on_bound);

  /// Drops every link that is not connected; `done` runs when their nodes are gone and their names free.
  /// Throws, and drops none, if the file cannot be written.
  void clear_conns(Done done);

 private:
  struct LinkRegistryEntry {
    std::string name;
    std::shared_ptr<ILink> link;  // empty until the node exists
    std::vector<LinkHandler> waiting;
  };

  /// A link whose DsId and name are reserved, on its way to its node.
  struct Admission {
    ConnsFileEntry record;
    bool trusted = false;
    LinkConfigs configs;
    bool record_is_new = false;
  };

  bool await_link(std::unique_lock<std::mutex>& lock, const DsId& dsid, const LinkHandler& callback);
  bool reserve_stored(const ConnsFileEntry& record, LinkHandler callback);

  // The steps of an admission.
  void store_admissions();
  void create_link_internal(const Admission& admission);
  std::shared_ptr<ILink> make_link(const Admission& admission) const;
  void internal_add(const DsId& dsid, std::shared_ptr<ILink> link);
  void undo_link(const Admission& admission, const std::error_code& error);
  void refuse(const DsId& dsid, const std::error_code& error);

  void drop_link(const std::string& name, Done done);

  ISystem& system_;
  const DisconnectHandler on_disconnect_;
  const std::size_t max_links_;
  const std::shared_ptr<ConnsFile> conns_file_;
  const std::shared_ptr<Mailbox> writer_;

  std::mutex mutex_;
  std::unordered_map<std::string, LinkRegistryEntry> links_;  // by the text of their DsIds
  LinkNames names_;
  std::vector<Admission> unstored_;  // gathers while the file is being written, so that one write serves many
  std::unordered_map<std::string, std::weak_ptr<Reservation>> reserved_;  // by DsId, those that hold their names
};

class LinkRegistry::Reservation {
 public:
  Reservation(std::weak_ptr<LinkRegistry> registry, DsId dsid, std::string name, bool holds_name)
      : registry_(std::move(registry)), dsid_(std::move(dsid)), name_(std::move(name)), holds_name_(holds_name) {}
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
  bool holds_name_;  // under the registry's mutex
};

}  // namespace drovan
