#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/json_document.h"
#include "lcm/zip_helper.h"

namespace DSUtil {

/// The settings in "manager.json" and the table of running link processes in ".pids", both in the working directory.
///
/// Any thread may use it. A setting that is missing reads as its default; `Load` refuses one of the wrong type. Every
/// change but `Set` is on the disk when the call returns; a file that cannot be read or written throws.
class Configuration {
 public:
  /// Creates "manager.json" if it is missing. False, with what is wrong logged, if that file is not JSON or holds a
  /// setting that cannot be used.
  bool Load();
  void Save();
  void Set(const std::string& key, const drovan::Variant& value);

  std::string GetBroker() const { return getText("broker", "http://127.0.0.1:8080/conn"); }
  /// Stands for "no repository": no such host can exist, so it is never asked.
  static constexpr const char* placeholder_repository_url = "https://repository.invalid/links/links.json";

  std::string GetLinkRepositoryUrl() const { return getText("link_repository_url", placeholder_repository_url); }
  /// Whether the repository is to be asked for its list: it has been set, and the manager is not offline.
  bool UsesRepository() const { return !IsOffline() && GetLinkRepositoryUrl() != placeholder_repository_url; }
  std::string GetCertsPath() const { return getText("certs_path", "/etc/ssl/certs"); }
  std::string GetCAFile() const { return getText("ca_file", "/etc/ssl/certs/ca-bundle.crt"); }
  std::string GetLogDirPath() const { return getText("log_dir_path", "logs"); }
  bool IsSslVerifyPeerEnabled() const { return getFlag("ssl_verify_peer", true); }
  /// How long a whole download may take, and how large an archive may be.
  std::chrono::seconds GetDownloadTimeLimit() const {
    constexpr std::uint64_t longest = std::uint64_t{1} << 30;  // decades, and no overflow on the steady clock
    return std::chrono::seconds(std::min(getCount("download_time_limit_seconds", 600), longest));
  }
  std::uint64_t GetDownloadSizeLimit() const { return getCount("download_size_limit_bytes", std::uint64_t{256} << 20); }
  zip_helper::Limits GetUnpackLimits() const {
    const zip_helper::Limits defaults;
    return {getCount("unpack_size_limit_bytes", defaults.max_bytes),
            getCount("unpack_entry_limit", defaults.max_entries)};
  }
  bool IsOffline() const { return getFlag("offline", false); }
  /// As stored, of whatever type; null if there are none.
  rapidjson::Document getEnvironmentVariables(const std::string& runtime) const;

  bool IsLinkEnabled(const std::string& id) const;
  void SetLinkEnabled(const std::string& id, bool enabled);
  void RemoveLinkEnabled(const std::string& id);
  /// Forgets all that is stored for the link: whether it is enabled, and its configs with their secrets.
  void RemoveLinkSettings(const std::string& id);

  /// Always an object.
  rapidjson::Document GetLinkConfigs(const std::string& id) const;
  void SetLinkConfig(const std::string& id, const std::string& name, const drovan::Variant& value);

  /// 0 stands for no process.
  int getLinkProcessId(const std::string& id) const;
  void setLinkProcessId(const std::string& id, int pid);
  /// Removes the link's entry unless it has meanwhile been given another process.
  void forgetLinkProcessId(const std::string& id, int pid);

 private:
  using Process = std::pair<std::string, int>;

  std::string getText(const char* key, const char* fallback) const;
  bool getFlag(const char* key, bool fallback) const;
  std::uint64_t getCount(const char* key, std::uint64_t fallback) const;

  // These need the mutex.
  const rapidjson::Value& entryOf(const char* table, const std::string& id) const;
  void saveSettings();
  void loadProcesses();
  void saveProcesses() const;
  int findProcess(const std::string& id) const;
  void removeProcess(const std::string& id);

  rapidjson::Document m_settings{rapidjson::kObjectType};
  std::vector<Process> m_processes;
  mutable std::mutex m_mutex;
};

}  // namespace DSUtil
