#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace DSUtil {
class Configuration;
}

namespace DSManager {

struct Manifest;

/// One installed link: its folder, its manifest, its process and the state that the node tree shows.
///
/// Any thread may ask about it and call `checkChildProcess`, and is never made to wait for a process or a file.
/// Whatever loads it, touches its files, or starts or stops it is for one thread at a time.
class DSLink {
 public:
  enum class EState { stopped, started, connected, broken };
  /// Runs with the link locked, so that changes are reported in order. It must not call the link.
  using StatusCallback = std::function<void(const std::string& state, const std::string& id)>;

  /// The settings outlive the link.
  DSLink(std::string id, const std::filesystem::path& log_folder, const DSUtil::Configuration& settings);

  /// Reads the manifest. A bad one is logged and breaks the link until a later load succeeds.
  /// Throws if the file cannot be read.
  bool LoadFromDirectory(const std::filesystem::path& folder);

  /// The name of the link's folder.
  const std::string& getId() const { return m_id; }
  // These need a load that has succeeded.
  std::filesystem::path getDirectory() const;
  std::shared_ptr<const Manifest> getManifest() const;
  /// What the link calls itself at the broker unless it is told otherwise.
  std::string getLinkName() const;
  std::string get_description() const;
  /// Empty if the manifest has none, or one that is no string.
  std::string get_version() const;
  /// What the link presents at the broker under the name and with the key file that it is told to use, or else its
  /// default name and the key file that it finds; empty if that key cannot be had. Creates the key where the link
  /// would, if it has none yet.
  std::string getDsId();

  std::string getState() const;
  /// Tells `callback` the state, which cannot change meanwhile.
  void reportState(const StatusCallback& callback) const;
  void setStatusCallback(StatusCallback callback);
  /// What the broker has seen of the link.
  void connect() { updateCurrentState(EState::connected); }
  /// The link has left its broker: it is `started` while its process has yet to be seen ending, else `stopped`.
  void disconnect();

  /// The text of "nodes.json", and whether it could be read.
  std::pair<std::string, bool> getNodesJson() const;
  bool setNodesJson(const std::string& text);
  std::string ReadNLogLines(int count) const;
  bool ClearLog();

  /// 0 if the link has no process.
  int getProcessId() const;
  /// Starts the link unless it is broken or, without `force`, has a process, and shows it started at once; the
  /// supervision shows it stopped when the process ends. Returns its pid, or 0. Throws if the manifest or the settings
  /// give no command line. A new pid goes into `settings` at once, so that a broker that dies meanwhile can still adopt
  /// the process.
  int StartProcess(bool force, DSUtil::Configuration& settings);
  /// Sends the link's process group SIGTERM and, to what still runs four and a half seconds later, SIGKILL.
  void StopProcess(bool update_state);
  /// Stops the process groups of all `links` together: SIGTERM to each, then SIGKILL, logged, to those that still run
  /// four and a half seconds later. So many links take no longer to stop than one, and none longer than five seconds.
  static void StopProcesses(const std::vector<DSLink*>& links, bool update_state);
  /// Whether the link has a running process; one that has ended is forgotten. True during a start or a stop.
  bool checkChildProcess();
  /// Adopts a process that an earlier broker has left, if it still runs and really is this link's, and shows it
  /// started.
  bool checkChildProcessId(int pid);

  /// Replaces the Java sources in `folder` by the distribution that their Gradle wrapper builds.
  /// True as well if there is no wrapper.
  static bool BuildJavaDslink(const std::filesystem::path& folder);

 private:
  void updateCurrentState(EState state);
  /// Needs `m_mutex`.
  void setState(EState state);
  void setProcessId(int pid);
  void removeCurrentProcessId();

  // These need `m_processMutex`.
  int spawn(const DSUtil::Configuration& settings);
  void safeStopProcess(bool update_state);
  /// Needs the `m_processMutex` of each link.
  static void stopHeld(const std::vector<DSLink*>& links, bool update_state);
  bool isRunning(int pid) const;

  const std::string m_id;
  const std::filesystem::path m_logFilePath;
  const DSUtil::Configuration& m_settings;

  /// Held for a whole start or stop, and taken before `m_mutex`.
  std::mutex m_processMutex;
  /// Guards what follows, and is never held for long.
  mutable std::mutex m_mutex;
  std::filesystem::path m_directory;
  std::shared_ptr<const Manifest> m_manifest;
  StatusCallback m_statusCallback;
  int m_pid = 0;
  EState m_state = EState::stopped;
  std::string m_dsId;
};

using LinkPtr = std::shared_ptr<DSLink>;

}  // namespace DSManager
