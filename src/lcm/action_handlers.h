#pragma once

// Each handler either answers at once or hands the work, with the reply, to the manager actor.

#include "lcm/link.h"
#include "node/node_service.h"

namespace DSManagerLink {

using drovan::Invocation;
using DSManager::LinkPtr;

void on_invoke_get_server_log(const Invocation& call);
void on_invoke_clear_server_log(const Invocation& call);

void on_invoke_rescan_links(const Invocation& call);
void on_invoke_start_all_links(const Invocation& call);
void on_invoke_install_link_from_repo(const Invocation& call);
void on_invoke_install_link_from_url(const Invocation& call);
void on_invoke_install_link_from_zip(const Invocation& call);

// `link` is null if it has been removed.
void on_invoke_start_link(const LinkPtr& link, const Invocation& call);
void on_invoke_restart_link(const LinkPtr& link, const Invocation& call);
void on_invoke_stop_link(const LinkPtr& link, const Invocation& call);
void on_invoke_uninstall_link(const LinkPtr& link, const Invocation& call);
void on_invoke_get_log(const LinkPtr& link, const Invocation& call);
void on_invoke_clear_log(const LinkPtr& link, const Invocation& call);
void on_invoke_export_link(const LinkPtr& link, const Invocation& call);
void on_invoke_update_url_link(const LinkPtr& link, const Invocation& call);
void on_invoke_update_zip_link(const LinkPtr& link, const Invocation& call);
void on_invoke_update_repo_link(const LinkPtr& link, const Invocation& call);
void on_invoke_get_nodes_json(const LinkPtr& link, const Invocation& call);
void on_invoke_set_nodes_json(const LinkPtr& link, const Invocation& call);

}  // namespace DSManagerLink
