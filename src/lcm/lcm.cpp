#include "lcm/lcm.h"

#include "core/version.h"
#include "lcm/link_actions.h"
#include "lcm/link_manager.h"
#include "lcm/link_nodes.h"

using drovan::Callback;
using drovan::ISystem;
using drovan::notify;
using orn::lcm::lcm_error;
using orn::lcm::lcm_info;
using namespace DSManagerLink;

namespace {

/// Where a link on this machine reaches a listener.
std::string get_broker_ip_address(const std::string& listen_address) {
  if (listen_address.empty() || listen_address == "0.0.0.0") return "127.0.0.1";
  return listen_address == "::" ? "::1" : listen_address;
}

std::string broker_url(const std::string& scheme, const std::string& listen_address, std::uint16_t port) {
  std::string host = get_broker_ip_address(listen_address);
  if (host.find(':') != host.npos && !host.starts_with('[')) host = "[" + host + "]";
  return scheme + "://" + host + ":" + std::to_string(port) + "/conn";
}

void add_manager_actions(ISystem& system) {
  const bool fetches = s_config.UsesRepository();
  const Actions actions = manager_actions(fetches ? std::nullopt : std::optional<std::string>(""));
  add_nodes(system, action_nodes(s_sysLinksPath, actions), [](const auto&) { start_process_control(); });
  if (fetches) call_manager(&LCMActor::fetch_repository);
}

void initialize(ISystem& system, const Callback& done) {
  auto nodes = drovan::plain_node(s_sysLinksPath);
  describe_actions(nodes, server_log_actions());
  add_nodes(system, std::move(nodes), [&system, done](const std::error_code& unmade) {
    if (unmade) return void(notify(done, unmade));
    // The links are loaded on the manager's own thread.
    const auto report = [&system, done](const std::error_code& outcome) {
      system.schedule_task([done, outcome] { notify(done, outcome); });
    };
    if (const std::error_code error = notify(init_link_system, system, report)) return report(error);
    add_manager_actions(system);
  });
}

}  // namespace

int init_ds_extension(ISystem& system, const std::string& http_address, std::uint16_t http_port,
                      const std::string& https_address, std::uint16_t https_port, Callback done) try {
  SYLVAN_DEBUG(l1, "ORN-LCM", "Initialize ORN-LCM");
  if (!s_config.Load()) {
    notify(done, lcm_error::configuration_load_failed);
    return -1;
  }
  if (http_port == 0 && https_port == 0) {
    SYLVAN_LOG(error, lcm_error::no_port_configured);
    return -1;
  }
  s_config.Set("broker", http_port != 0 ? broker_url("http", http_address, http_port)
                                        : broker_url("https", https_address, https_port));
  s_config.Save();
  SYLVAN_LOG(info, lcm_info::broker_version, drovan::version::full(drovan::version::broker));
  initialize(system, done);
  return 0;
} catch (...) {
  notify(done, drovan::handle_exception());
  return -1;
}

int deinit_ds_extension() {
  SYLVAN_DEBUG(l1, "ORN-LCM", "Deinitialize ORN-LCM");
  SYLVAN_LOG(info, lcm_info::shutdown_stopping_links);
  deinit();
  return 0;
}

int orn::lcm::init_extension(ISystem& system, const std::string& http_address, std::uint16_t http_port,
                             const std::string& https_address, std::uint16_t https_port, Callback done) {
  return init_ds_extension(system, http_address, http_port, https_address, https_port, std::move(done));
}

int orn::lcm::deinit_extension() { return deinit_ds_extension(); }
