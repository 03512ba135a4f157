#include "lcm/link_collection.h"

namespace DSManager {

void LinkCollection::AddLink(const LinkPtr& link, drovan::Callback done) {
  if (!link) return;
  Links links = *getAllLinks();
  links[link->getId()] = link;
  replace(std::move(links));
  m_onLinkAdded(link, std::move(done));
}

void LinkCollection::RemoveLink(const LinkPtr& link) {
  if (!link) return;
  m_onLinkRemoved(link);
  Links links = *getAllLinks();
  links.erase(link->getId());
  replace(std::move(links));
}

void LinkCollection::UpdateLink(const LinkPtr& link) {
  if (link) m_onLinkUpdated(link);
}

LinkPtr LinkCollection::GetLinkById(const std::string& id) const {
  const auto links = getAllLinks();
  const auto found = links->find(id);
  return found == links->end() ? nullptr : found->second;
}

LinkPtr LinkCollection::GetLinkByDsId(const std::string& ds_id) const {
  LinkPtr first;
  for (const auto links = getAllLinks(); const auto& [id, link] : *links) {
    if (link->getDsId() != ds_id) continue;
    if (link->getProcessId() != 0) return link;
    if (!first) first = link;
  }
  return first;
}

std::shared_ptr<const LinkCollection::Links> LinkCollection::getAllLinks() const {
  const std::lock_guard lock(m_mutex);
  return m_links;
}

void LinkCollection::replace(Links links) {
  const std::lock_guard lock(m_mutex);
  m_links = std::make_shared<Links>(std::move(links));
}

}  // namespace DSManager
