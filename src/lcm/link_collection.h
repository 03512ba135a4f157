#pragma once

#include <map>

#include "core/callback.h"
#include "lcm/link.h"

namespace DSManager {

/// The installed links by id. Any thread may read it; changes come from one thread at a time.
class LinkCollection {
 public:
  using Links = std::map<std::string, LinkPtr>;
  using AddedCallback = std::function<void(const LinkPtr&, drovan::Callback)>;
  using LinkCallback = std::function<void(const LinkPtr&)>;

  LinkCollection(AddedCallback on_added, LinkCallback on_removed, LinkCallback on_updated)
      : m_onLinkAdded(std::move(on_added)),
        m_onLinkRemoved(std::move(on_removed)),
        m_onLinkUpdated(std::move(on_updated)) {}

  // All three ignore a null link.
  /// Stores the link, in the place of one with its id, and hands `done` on to the callback.
  void AddLink(const LinkPtr& link, drovan::Callback done);
  /// The callback runs while the link is still there.
  void RemoveLink(const LinkPtr& link);
  void UpdateLink(const LinkPtr& link);

  LinkPtr GetLinkById(const std::string& id) const;
  /// Copies of a link share its DsId; of these, one that has a process comes first. It may read and create key
  /// files, so it counts as a change.
  LinkPtr GetLinkByDsId(const std::string& ds_id) const;
  /// A snapshot that later changes leave alone.
  std::shared_ptr<const Links> getAllLinks() const;

 private:
  void replace(Links links);

  const AddedCallback m_onLinkAdded;
  const LinkCallback m_onLinkRemoved;
  const LinkCallback m_onLinkUpdated;
  mutable std::mutex m_mutex;
  std::shared_ptr<const Links> m_links = std::make_shared<Links>();
};

}  // namespace DSManager
