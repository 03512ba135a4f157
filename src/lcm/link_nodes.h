#pragma once

// Keeps "/sys/links" in step with the installed links. All of this only posts to node actors, from any thread.

#include "core/callback.h"
#include "core/node_path.h"
#include "lcm/link.h"

namespace DSManagerLink {

inline const drovan::NodePath s_sysLinksPath = "/sys/links";

/// Adds what had to wait for the repository's list, whose display names are `choices`.
void offer_repository(const std::string& choices);

// The callbacks of the collection.
void on_dslink_added(const DSManager::LinkPtr& link, drovan::Callback done);
void on_dslink_removed(const DSManager::LinkPtr& link);
void on_dslink_updated(const DSManager::LinkPtr& link);

/// Shows what the settings now say.
void show_enabled(const std::string& id);
/// Shows where the link is in the broker's tree, for as long as it is connected.
void show_path(const std::string& id, const drovan::NodePath& path);
void hide_path(const std::string& id);

}  // namespace DSManagerLink
