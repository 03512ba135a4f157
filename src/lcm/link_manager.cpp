#include "lcm/link_manager.h"

#include "lcm/link_nodes.h"
#include "lcm/link_store.h"

namespace DSManagerLink {

DSUtil::Configuration s_config;
std::unique_ptr<DSManager::LinkCollection> s_linkCollection;
std::string s_brokerUrl;

namespace {

namespace fs = std::filesystem;
using drovan::notify;
using DSManager::DSLINKS_PATH;
using orn::lcm::lcm_info;

/// A System that has stopped no longer finds its actors.
std::weak_ptr<LCMActor> s_manager;

struct Scan {
  std::vector<LinkPtr> to_add;
  std::vector<LinkPtr> to_start;
};

bool adopt_process(DSManager::DSLink& link) {
  const int pid = s_config.getLinkProcessId(link.getId());
  SYLVAN_DEBUG(l2, "LCM", "Found link ", link.getId(), " with pid ", pid);
  if (pid != 0 && link.checkChildProcessId(pid)) {
    SYLVAN_LOG(info, lcm_info::link_instance_found, link.getId(), pid);
    return true;
  }
  notify([&] { s_config.forgetLinkProcessId(link.getId(), pid); });
  return false;
}

void inspect(const fs::directory_entry& entry, Scan& scan) {
  if (!entry.is_directory() || DSManager::StagingFolder::discardLeftover(entry)) return;
  const std::string id = entry.path().filename();
  SYLVAN_DEBUG(l3, "LCM", "Inspecting directory ", id);
  if (s_linkCollection->GetLinkById(id)) return;
  if (!DSManager::isValidLinkId(id)) {
    SYLVAN_LOG(error, orn::lcm::lcm_error::invalid_link_path, entry);
    return;
  }
  const auto link = std::make_shared<DSManager::DSLink>(id, s_config.GetLogDirPath(), s_config);
  if (!link->LoadFromDirectory(entry)) return;
  link->getDsId();  // gives a new link its key
  scan.to_add.push_back(link);
  if (adopt_process(*link) || !s_config.IsLinkEnabled(id)) return;
  SYLVAN_DEBUG(l3, "LCM", "Link ", id, " needs to be started");
  scan.to_start.push_back(link);
}

void drop_vanished_links() {
  for (const auto links = s_linkCollection->getAllLinks(); const auto& [id, link] : *links) {
    std::error_code ignored;
    const fs::file_status status = fs::status(DSLINKS_PATH / id, ignored);
    if (fs::status_known(status) && !fs::is_directory(status)) drop_link(link);
  }
  DSUtil::PrintMessage("Loaded Links.");
}

void on_links_loaded(std::vector<LinkPtr> to_start) {
  SYLVAN_DEBUG(l3, "LCM", "On links loaded");
  // A folder that was renamed must lose its old process before it gets a new one.
  call_manager(&LCMActor::run, drop_vanished_links);
  call_manager(&LCMActor::start_all_links, std::move(to_start));
}

void process_control() {
  for (const auto links = s_linkCollection->getAllLinks(); const auto& [id, link] : *links) {
    // Asked first, because the link may be started again at any moment after the check.
    const int pid = s_config.getLinkProcessId(id);
    if (link->checkChildProcess() || pid == 0) continue;
    call_manager(&LCMActor::run, [id = id, pid] { s_config.forgetLinkProcessId(id, pid); });
  }
  start_process_control();
}

}  // namespace

void init_link_system(drovan::ISystem& system, drovan::Callback done) {
  SYLVAN_DEBUG(l3, "LCM", "init the link system");
  s_system = &system;
  s_brokerUrl = s_config.GetBroker();
  DSUtil::RemoveLeftoverTemporaryFiles();
  for (const fs::path& folder : {fs::path(s_config.GetLogDirPath()), DSLINKS_PATH}) {
    if (std::error_code ignored; !fs::exists(folder, ignored)) {
      fs::create_directories(folder);
      fs::permissions(folder, static_cast<fs::perms>(0750));
    }
  }
  s_linkCollection = std::make_unique<DSManager::LinkCollection>(on_dslink_added, on_dslink_removed, on_dslink_updated);
  const auto manager = std::make_shared<LCMActor>(system, s_config, *s_linkCollection);
  s_manager = manager;
  system.add_actor({manager});
  manager->run([done = std::move(done)] { load_links_from_dir(true, done); });
}

void deinit() {
  if (const auto manager = s_manager.lock()) manager->stop_jobs();
  if (!s_linkCollection) return;
  const auto links = s_linkCollection->getAllLinks();
  std::vector<DSManager::DSLink*> stopping;
  for (const auto& [id, link] : *links) stopping.push_back(link.get());
  notify([&] { DSManager::DSLink::StopProcesses(stopping, false); });
  for (DSManager::DSLink* link : stopping) notify([&] { s_config.setLinkProcessId(link->getId(), 0); });
}

void start_process_control() { s_system->schedule_timed_task(std::chrono::seconds(1), process_control); }

void load_links_from_dir(bool start_links, drovan::Callback done) {
  SYLVAN_DEBUG(l2, "LCM", "Load links from directory. Start links=", start_links);
  Scan scan;
  const std::error_code error = notify([&] {
    for (const auto& entry : fs::directory_iterator(DSLINKS_PATH)) notify(inspect, entry, scan);
  });
  if (error || scan.to_add.empty()) {
    if (!error && done) SYLVAN_DEBUG(l4, "LCM", "No links have to be added, hence we call final setup");
    notify(done, error);
    return;
  }
  if (!start_links) scan.to_start.clear();
  const drovan::Countdown countdown(scan.to_add.size(), [done = std::move(done), to_start = std::move(scan.to_start)] {
    notify(done, std::error_code());
    on_links_loaded(to_start);
  });
  for (const LinkPtr& link : scan.to_add) s_linkCollection->AddLink(link, countdown);
}

void stop_process(DSManager::DSLink& link, bool update_state) {
  notify([&] { link.StopProcess(update_state); });
  notify([&] { s_config.setLinkProcessId(link.getId(), 0); });
}

void drop_link(const LinkPtr& link) {
  SYLVAN_LOG(info, lcm_info::link_removed, link->getId());
  stop_process(*link, true);
  s_linkCollection->RemoveLink(link);
}

}  // namespace DSManagerLink
