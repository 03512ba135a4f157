#pragma once

// Each handler either answers at once or hands the work, with the stream, to the manager actor. `params` is a map.

#include "core/variant.h"
#include "lcm/link.h"
#include "lcm/response_helper.h"

namespace DSManagerLink {

using drovan::Variant;
using DSManager::LinkPtr;

void on_invoke_get_server_log(const StreamPtr& stream, const Variant& params);
void on_invoke_clear_server_log(const StreamPtr& stream, const Variant& params);

void on_invoke_rescan_links(const StreamPtr& stream, const Variant& params);
void on_invoke_start_all_links(const StreamPtr& stream, const Variant& params);
void on_invoke_install_link_from_repo(const StreamPtr& stream, const Variant& params);
void on_invoke_install_link_from_url(const StreamPtr& stream, const Variant& params);
void on_invoke_install_link_from_zip(const StreamPtr& stream, const Variant& params);

// `link` is null if it has been removed.
void on_invoke_start_link(const LinkPtr& link, const StreamPtr& stream, const Variant& params);
void on_invoke_restart_link(const LinkPtr& link, const StreamPtr& stream, const Variant& params);
void on_invoke_stop_link(const LinkPtr& link, const StreamPtr& stream, const Variant& params);
void on_invoke_uninstall_link(const LinkPtr& link, const StreamPtr& stream, const Variant& params);
void on_invoke_get_log(const LinkPtr& link, const StreamPtr& stream, const Variant& params);
void on_invoke_clear_log(const LinkPtr& link, const StreamPtr& stream, const Variant& params);
void on_invoke_export_link(const LinkPtr& link, const StreamPtr& stream, const Variant& params);
void on_invoke_update_url_link(const LinkPtr& link, const StreamPtr& stream, const Variant& params);
void on_invoke_update_zip_link(const LinkPtr& link, const StreamPtr& stream, const Variant& params);
void on_invoke_update_repo_link(const LinkPtr& link, const StreamPtr& stream, const Variant& params);
void on_invoke_get_nodes_json(const LinkPtr& link, const StreamPtr& stream, const Variant& params);
void on_invoke_set_nodes_json(const LinkPtr& link, const StreamPtr& stream, const Variant& params);

}  // namespace DSManagerLink
