#include "lcm/link.h"

#include "core/callback.h"
#include "core/file_utils.h"
#include "lcm/global.h"
#include "lcm/inside_folder.h"
#include "lcm/json_helper.h"
#include "lcm/manifest.h"
#include "lcm/process_options.h"
#include "protocol/dsid.h"
#include "protocol/key_store.h"

namespace DSManager {
namespace {

std::string stateText(DSLink::EState state) {
  constexpr const char* texts[] = {"stopped", "started", "connected", "broken"};
  return texts[static_cast<int>(state)];
}

/// A link that is told no key file takes the first of the usual two that it finds, or makes the second.
fs::path keyFileOf(const fs::path& folder, const std::string& told) {
  if (!told.empty()) return folder / told;
  return folder / (fs::exists(folder / ".dslink.key") ? ".dslink.key" : ".key");
}

std::string readDsId(const fs::path& folder, const std::string& told, const std::string& name) {
  const fs::path key_file = keyFileOf(folder, told);
  // One outside the folder is for the link to make.
  if (!told.empty() && !isInsideFolder(told) && !fs::exists(key_file)) return {};
  try {
    const drovan::KeyStore store(key_file);
    return drovan::DsId(name, store.get_key()->get_public_key_hash()).get_id();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

DSLink::DSLink(std::string id, const fs::path& log_folder, const DSUtil::Configuration& settings)
    : m_id(std::move(id)), m_logFilePath(log_folder / (m_id + ".log")), m_settings(settings) {}

bool DSLink::LoadFromDirectory(const fs::path& folder) {
  if (!fs::exists(folder)) {
    DSUtil::PrintError("Failed to load DSLink from " + folder.string() + ": Directory not found.");
    return false;
  }
  auto manifest = Manifest::Read(folder);
  const std::lock_guard lock(m_mutex);
  if (!manifest) {
    setState(EState::broken);
    return false;
  }
  m_manifest = std::move(manifest);
  m_directory = folder;
  m_dsId.clear();
  if (m_state == EState::broken) setState(EState::stopped);
  DSUtil::PrintMessage("Loaded DSLink from " + folder.string());
  return true;
}

fs::path DSLink::getDirectory() const {
  const std::lock_guard lock(m_mutex);
  return m_directory;
}

std::shared_ptr<const Manifest> DSLink::getManifest() const {
  const std::lock_guard lock(m_mutex);
  return m_manifest;
}

std::string DSLink::getLinkName() const { return getManifest()->link_name; }

std::string DSLink::get_description() const { return getManifest()->description; }

std::string DSLink::get_version() const {
  const auto manifest = getManifest();
  const rapidjson::Value& version = DSUtil::MemberOf(manifest->json, "version");
  if (version.IsString()) return version.GetString();
  if (!version.IsNull()) DSUtil::PrintError("The version of DSLink " + m_id + " is not a string.");
  return {};
}

std::string DSLink::getDsId() {
  std::unique_lock lock(m_mutex);
  if (!m_dsId.empty() || !m_manifest) return m_dsId;
  const auto manifest = m_manifest;
  lock.unlock();
  std::string told;
  // A name set under the link's configs is the one it registers with.
  std::string name;
  drovan::notify([&] {
    told = optionArgument(m_id, *manifest, m_settings, "key");
    name = optionArgument(m_id, *manifest, m_settings, "name");
  });
  std::string ds_id = readDsId(getDirectory(), told, name.empty() ? manifest->link_name : name);
  lock.lock();
  return m_dsId = std::move(ds_id);
}

std::string DSLink::getState() const {
  const std::lock_guard lock(m_mutex);
  return stateText(m_state);
}

void DSLink::reportState(const StatusCallback& callback) const {
  const std::lock_guard lock(m_mutex);
  callback(stateText(m_state), m_id);
}

void DSLink::setStatusCallback(StatusCallback callback) {
  const std::lock_guard lock(m_mutex);
  m_statusCallback = std::move(callback);
}

void DSLink::updateCurrentState(EState state) {
  const std::lock_guard lock(m_mutex);
  if (m_state == EState::broken && state == EState::stopped) return;
  if (m_state == EState::connected && state == EState::started) return;
  setState(state);
}

void DSLink::disconnect() {
  const std::lock_guard lock(m_mutex);
  if (m_state != EState::broken) setState(m_pid != 0 ? EState::started : EState::stopped);
}

void DSLink::setState(EState state) {
  if (std::exchange(m_state, state) != state && m_statusCallback) m_statusCallback(stateText(state), m_id);
}

std::pair<std::string, bool> DSLink::getNodesJson() const {
  try {
    return {drovan::file_utils::read_file(getDirectory() / "nodes.json"), true};
  } catch (const drovan::exception&) {
    return {};
  }
}

bool DSLink::setNodesJson(const std::string& text) {
  const fs::path file = getDirectory() / "nodes.json";
  std::error_code missing;
  const fs::perms permissions = fs::status(file, missing).permissions();
  return !drovan::file_utils::write_file_sync(file, text, missing ? fs::perms::none : permissions);
}

std::string DSLink::ReadNLogLines(int count) const { return DSUtil::GetLastLines(m_logFilePath, count); }

bool DSLink::ClearLog() { return DSUtil::ClearFile(m_logFilePath); }

}  // namespace DSManager
