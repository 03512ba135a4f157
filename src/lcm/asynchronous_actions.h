#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "core/callback.h"
#include "core/system.h"
#include "lcm/job_queue.h"
#include "lcm/link.h"
#include "lcm/response_helper.h"
#include "protocol/dsid.h"

namespace DSManager {
class LinkCollection;
}

namespace DSManagerLink {

using drovan::ActionReply;
using DSManager::LinkPtr;

/// Carries out everything that changes the installed links or has to wait: for a server, a process or the disk.
///
/// Each operation only queues a job for the manager's own thread, so requests are served strictly in order and no
/// worker of the System ever waits for one. A download goes first to threads of its own, a few side by side, each
/// under its own limits, so that a server that trickles holds up neither the operations nor the other downloads; what
/// it fetched then takes its turn among the operations. An operation with a reply answers it with one row.
class LCMActor : public drovan::Actor {
 public:
  static const drovan::NodePath s_node_path;

  /// The settings and the collection outlive the actor.
  LCMActor(drovan::ISystem& system, DSUtil::Configuration& settings, DSManager::LinkCollection& links)
      : Actor(system), m_configuration(settings), m_linkCollection(links) {}

  const drovan::NodePath& get_path() const override { return s_node_path; }

  /// Runs `job` in its turn among the operations.
  void run(JobQueue::Job job) { m_jobs.post(std::move(job)); }
  /// Fetches the repository's list without holding up the operations, and then offers it in the node tree.
  void fetch_repository();
  /// Finishes the work in progress and what waits. For when the System has stopped, which cuts downloads short.
  void stop_jobs();

  void download_link_from_repo(std::string id, std::string display_name, ActionReply reply);
  void download_link_from_url(std::string id, std::string url, ActionReply reply);
  void download_link_from_zip(std::string id, std::string zip, ActionReply reply);

  /// These stop the link and, whatever the outcome, do not start it again.
  void update_link_from_repo(LinkPtr link, ActionReply reply);
  void update_link_from_url(LinkPtr link, std::string url, ActionReply reply);
  void update_link_from_zip(LinkPtr link, std::string zip, ActionReply reply);

  void export_link(std::filesystem::path folder, ActionReply reply);
  void uninstall_link(LinkPtr link);

  /// Loads the links that were put into the store by hand, and starts those that are enabled.
  void rescan();
  /// Starting a link also enables it.
  void start_link(LinkPtr link, bool force);
  /// Leaves out a link that is no longer enabled when its turn comes.
  void start_all_links(std::vector<LinkPtr> links);
  /// Scans the store, then starts every enabled link.
  void start_enabled_links();
  void stop_link(LinkPtr link);

  /// These take the log at `path` or, if that is empty, the link's.
  void get_log(std::string path, LinkPtr link, int lines, ActionReply reply);
  void clear_log(std::string path, LinkPtr link, ActionReply reply);

  void get_nodes_json(LinkPtr link, ActionReply reply);
  void set_nodes_json(LinkPtr link, std::string text, ActionReply reply);

  /// For the broker's link hooks. Links that were not installed here are ignored.
  void connect_link(drovan::NodePath path, drovan::DsId ds_id);
  void disconnect_link(drovan::NodePath path, drovan::DsId ds_id);

 private:
  /// Puts an archive into the store; one of the functions of "lcm/link_helper.h".
  /// Puts a link into the store; when it cannot, returns false with the reason in its argument, or throws.
  using Placement = std::function<bool(std::string& why)>;
  /// Fetches an archive into a temporary file, or gives an empty path with the reason in its argument, or throws.
  using Fetch = std::function<std::filesystem::path(std::string& why)>;
  /// Puts the archive in a temporary file into the store, and removes the file.
  using PutArchive = bool (*)(const std::string& id, const std::filesystem::path& archive,
                              const DSUtil::Configuration& settings, std::string* why);

  /// Runs `fetch` among the downloads, then calls `then` with the placement of its archive by `put`.
  void download(Fetch fetch, std::string id, PutArchive put, std::function<void(Placement)> then);
  void install(std::string id, Placement place, ActionReply reply);
  void update(LinkPtr link, Placement place, const char* exception_message, ActionReply reply);

  // These run as jobs.
  void after_download_link(const std::string& id, const ActionReply& reply);
  void after_update_link(const LinkPtr& link, const ActionReply& reply);
  void start_if_enabled(const LinkPtr& link);
  void start(const LinkPtr& link, bool force);
  /// False for a link that was uninstalled while a request for it waited. Its id may be another link's by now.
  bool is_installed(const LinkPtr& link) const;

  DSUtil::Configuration& m_configuration;
  DSManager::LinkCollection& m_linkCollection;
  /// Whom each connection was credited to. An update changes a link's DsId before its disconnect is handled.
  std::map<drovan::DsId, LinkPtr> m_connections;
  std::atomic<bool> m_rescanWaits = false;
  // The threads come last, so that they end first; the downloads, which hand their archives to the jobs, before them.
  JobQueue m_jobs;
  /// Each download holds a thread and a temporary file for as long as its server takes: a few at once keep a slow
  /// server from holding up the rest without letting a burst of installs fill the disk or the process.
  static constexpr std::size_t parallel_downloads = 4;
  JobQueue m_downloads{parallel_downloads};
  std::jthread m_repositoryFetch;
};

}  // namespace DSManagerLink
