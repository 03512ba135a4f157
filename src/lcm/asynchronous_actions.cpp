#include "lcm/asynchronous_actions.h"

#include "lcm/json_helper.h"
#include "lcm/link_helper.h"
#include "lcm/link_manager.h"
#include "lcm/link_nodes.h"
#include "lcm/link_repository.h"
#include "lcm/link_store.h"

namespace DSManagerLink {
namespace {

using drovan::notify;
using std::string;

constexpr const char* update_failed = "update link failed";
constexpr const char* update_unloadable = "update link failed: cannot load from directory";

/// What `work` returns; if it throws, that is logged and the result is false or empty.
template <class Work>
auto attempt(Work work) {
  decltype(work()) result{};
  notify([&] { result = work(); });
  return result;
}

/// "`failure`: `why`", or `failure` alone if there is no reason.
string with_reason(const char* failure, const string& why) { return why.empty() ? failure : failure + (": " + why); }

/// Returns the message for an update that has failed; nothing if it has not.
std::optional<string> try_update(const std::function<bool(string&)>& place, const char* exception_message) {
  string why;
  try {
    if (place(why)) return std::nullopt;
    return with_reason(update_failed, why);
  } catch (const DSManager::UnloadableLink& unloadable) {
    return with_reason(update_unloadable, unloadable.detail());
  } catch (const std::exception& failure) {
    drovan::handle_exception();
    return with_reason(update_failed, failure.what());
  } catch (...) {
    drovan::handle_exception();
    return *exception_message ? exception_message : update_failed;
  }
}

/// Runs `place`; what it throws is logged and becomes the reason.
bool try_install(const std::function<bool(string&)>& place, string& why) {
  try {
    return place(why);
  } catch (const std::exception& failure) {
    why = failure.what();
    drovan::handle_exception();
  } catch (...) {
    drovan::handle_exception();
  }
  return false;
}

/// A link's archive as a download left it: a temporary file, or why there is none.
class Downloaded {
 public:
  explicit Downloaded(const std::function<std::filesystem::path(string&)>& fetch) {
    try {
      m_file = fetch(m_why);
    } catch (...) {
      m_failure = std::current_exception();
    }
  }
  Downloaded(const Downloaded&) = delete;
  Downloaded& operator=(const Downloaded&) = delete;
  ~Downloaded() {
    std::error_code ignored;
    if (!m_file.empty()) std::filesystem::remove(m_file, ignored);
  }

  /// Puts the archive into the store with `into_store`, which takes the file over. Throws what the download threw, so
  /// that the placement fails as the download did.
  template <class Put>
  bool put(const string& id, Put into_store, const DSUtil::Configuration& settings, string& why) {
    if (m_failure) std::rethrow_exception(std::exchange(m_failure, nullptr));
    if (m_file.empty()) {
      why = m_why;
      return false;
    }
    return into_store(id, std::exchange(m_file, {}), settings, &why);
  }

 private:
  std::filesystem::path m_file;
  string m_why;
  std::exception_ptr m_failure;
};

void remove_link_folder(const string& id) {
  const auto folder = std::filesystem::absolute(DSManager::DSLINKS_PATH / id);
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (error) SYLVAN_LOG(warning, orn::lcm::lcm_error::remove_link_folder_failed, folder);
}

}  // namespace

const drovan::NodePath LCMActor::s_node_path = "/sys/links/@lcm";

void LCMActor::fetch_repository() {
  m_repositoryFetch =
      std::jthread([this] { notify([&] { offer_repository(DSManager::buildEnumLinkList(m_configuration)); }); });
}

void LCMActor::stop_jobs() {
  m_downloads.stop();
  m_jobs.stop();
  if (m_repositoryFetch.joinable()) m_repositoryFetch.join();
}

void LCMActor::download_link_from_repo(string id, string display_name, ActionReply reply) {
  auto fetch = [this, display_name = std::move(display_name)](string& why) {
    return DSManager::DownloadRepositoryArchive("displayName", display_name, m_configuration, why);
  };
  download(std::move(fetch), id, DSManager::InstallLinkFromFile,
           [this, id, reply = std::move(reply)](Placement place) { install(id, std::move(place), reply); });
}

void LCMActor::download_link_from_url(string id, string url, ActionReply reply) {
  auto fetch = [this, url = std::move(url)](string& why) {
    return DSManager::DownloadLinkArchive(url, m_configuration, why);
  };
  download(std::move(fetch), id, DSManager::InstallLinkFromFile,
           [this, id, reply = std::move(reply)](Placement place) { install(id, std::move(place), reply); });
}

void LCMActor::download_link_from_zip(string id, string zip, ActionReply reply) {
  auto place = [this, id, zip = std::move(zip)](string& why) {
    const std::vector<unsigned char> archive = json_binary_value(zip, why);
    return why.empty() && DSManager::InstallLinkFromZip(id, archive, m_configuration, &why);
  };
  install(id, std::move(place), std::move(reply));
}

void LCMActor::download(Fetch fetch, string id, PutArchive put, std::function<void(Placement)> then) {
  m_downloads.post([this, fetch = std::move(fetch), id = std::move(id), put, then = std::move(then)] {
    auto archive = std::make_shared<Downloaded>(fetch);
    then([this, archive, id, put](string& why) { return archive->put(id, put, m_configuration, why); });
  });
}

void LCMActor::install(string id, Placement place, ActionReply reply) {
  run([this, id = std::move(id), place = std::move(place), reply = std::move(reply)] {
    string why;
    if (try_install(place, why)) return after_download_link(id, reply);
    load_links_from_dir(false, {});
    send_action_response(reply, false, with_reason("install link failed", why));
  });
}

void LCMActor::after_download_link(const string& id, const ActionReply& reply) {
  // A link of this id is one whose folder was deleted by hand.
  if (const LinkPtr former = m_linkCollection.GetLinkById(id)) drop_link(former);
  notify([&] { m_configuration.SetLinkEnabled(id, true); });
  load_links_from_dir(false, [reply](const auto&) { send_action_response(reply, true, "Success"); });
}

void LCMActor::update_link_from_repo(LinkPtr link, ActionReply reply) {
  auto fetch = [this, name = link->getLinkName()](string& why) {
    return DSManager::DownloadRepositoryArchive("name", name, m_configuration, why);
  };
  download(std::move(fetch), link->getId(), DSManager::UpdateLinkFromFile,
           [this, link, reply = std::move(reply)](Placement place) {
             update(link, std::move(place), "update link failed, unknown exception", reply);
           });
}

void LCMActor::update_link_from_url(LinkPtr link, string url, ActionReply reply) {
  auto fetch = [this, url = std::move(url)](string& why) {
    return DSManager::DownloadLinkArchive(url, m_configuration, why);
  };
  download(std::move(fetch), link->getId(), DSManager::UpdateLinkFromFile,
           [this, link, reply = std::move(reply)](Placement place) { update(link, std::move(place), "", reply); });
}

void LCMActor::update_link_from_zip(LinkPtr link, string zip, ActionReply reply) {
  auto place = [this, link, zip = std::move(zip)](string& why) {
    const std::vector<unsigned char> archive = json_binary_value(zip, why);
    return why.empty() && DSManager::UpdateLinkFromZip(link->getId(), archive, m_configuration, &why);
  };
  update(link, std::move(place), "", std::move(reply));
}

void LCMActor::update(LinkPtr link, Placement place, const char* exception_message, ActionReply reply) {
  run([this, link = std::move(link), place = std::move(place), exception_message, reply = std::move(reply)] {
    if (!is_installed(link)) return send_action_response(reply, false, "Unknown link");
    stop_process(*link, true);
    if (const auto failure = try_update(place, exception_message)) return send_action_response(reply, false, *failure);
    after_update_link(link, reply);
  });
}

void LCMActor::after_update_link(const LinkPtr& link, const ActionReply& reply) {
  const bool loaded = attempt([&] { return link->LoadFromDirectory(link->getDirectory()); });
  if (loaded) {
    link->getDsId();  // makes the new key now, so that the link and the manager cannot each make their own
    notify([&] { m_linkCollection.UpdateLink(link); });
  }
  send_action_response(reply, loaded, loaded ? "link updated" : update_unloadable);
}

void LCMActor::export_link(std::filesystem::path folder, ActionReply reply) {
  run([=] {
    auto [data, success] = attempt([&] { return DSManager::ExportLink(folder); });
    send_action_response(reply, string(success ? "Success!" : ""), std::move(data));
  });
}

void LCMActor::uninstall_link(LinkPtr link) {
  run([=, this] {
    if (!is_installed(link)) return;
    stop_process(*link, true);
    // The settings come last: on a full disk they can only be written once the folder has gone.
    remove_link_folder(link->getId());
    notify([&] { m_configuration.RemoveLinkSettings(link->getId()); });
    m_linkCollection.RemoveLink(link);
    SYLVAN_LOG(info, orn::lcm::lcm_info::link_uninstalled, link->getId());
  });
}

// Any reader may ask and is answered at once, so a scan that still waits has to serve for all who do.
void LCMActor::rescan() {
  if (m_rescanWaits.exchange(true)) return;
  run([this] {
    m_rescanWaits = false;
    load_links_from_dir(true, {});
  });
}

void LCMActor::start_link(LinkPtr link, bool force) {
  run([=, this] {
    // Enabling comes first, so that it cannot undo a peer's disabling during the start.
    notify([&] {
      if (!is_installed(link) || m_configuration.IsLinkEnabled(link->getId())) return;
      m_configuration.SetLinkEnabled(link->getId(), true);
      show_enabled(link->getId());
    });
    start(link, force);
  });
}

void LCMActor::start_all_links(std::vector<LinkPtr> links) {
  for (LinkPtr& link : links) run(std::bind_front(&LCMActor::start_if_enabled, this, std::move(link)));
}

void LCMActor::start_enabled_links() {
  run([this] {
    load_links_from_dir(true, {});
    for (const auto links = m_linkCollection.getAllLinks(); const auto& [id, link] : *links) start_if_enabled(link);
  });
}

void LCMActor::start_if_enabled(const LinkPtr& link) {
  if (m_configuration.IsLinkEnabled(link->getId())) notify([&] { start(link, false); });
}

void LCMActor::start(const LinkPtr& link, bool force) {
  if (system().is_stopped() || !is_installed(link)) return;
  const int pid = attempt([&] { return link->StartProcess(force, m_configuration); });
  m_configuration.setLinkProcessId(link->getId(), pid);
}

void LCMActor::stop_link(LinkPtr link) {
  run([=, this] {
    if (is_installed(link)) stop_process(*link, true);
  });
}

void LCMActor::get_log(string path, LinkPtr link, int lines, ActionReply reply) {
  run([=] {
    const auto read = [&] {
      return path.empty() && link ? link->ReadNLogLines(lines) : DSUtil::GetLastLines(path, lines);
    };
    send_action_message(reply, attempt(read));
  });
}

void LCMActor::clear_log(string path, LinkPtr link, ActionReply reply) {
  run([=] { send_action_response(reply, path.empty() && link ? link->ClearLog() : DSUtil::ClearFile(path)); });
}

void LCMActor::get_nodes_json(LinkPtr link, ActionReply reply) {
  run([=] {
    auto [text, success] = attempt([&] { return link->getNodesJson(); });
    send_reverse_action_response(reply, success, std::move(text));
  });
}

void LCMActor::set_nodes_json(LinkPtr link, string text, ActionReply reply) {
  run([this, link = std::move(link), text = std::move(text), reply = std::move(reply)] {
    send_action_response(reply, is_installed(link) && attempt([&] { return link->setNodesJson(text); }));
  });
}

void LCMActor::connect_link(drovan::NodePath path, drovan::DsId ds_id) {
  run([=, this] {
    const LinkPtr link = m_linkCollection.GetLinkByDsId(ds_id.get_id());
    if (!link) return;
    m_connections[ds_id] = link;
    link->connect();
    show_path(link->getId(), path);
  });
}

void LCMActor::disconnect_link(drovan::NodePath /*path*/, drovan::DsId ds_id) {
  run([=, this] {
    const auto connection = m_connections.extract(ds_id);
    if (!connection || !is_installed(connection.mapped())) return;
    connection.mapped()->disconnect();
    hide_path(connection.mapped()->getId());
  });
}

bool LCMActor::is_installed(const LinkPtr& link) const { return m_linkCollection.GetLinkById(link->getId()) == link; }

}  // namespace DSManagerLink
