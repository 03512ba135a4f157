#include "lcm/dsconfig.h"

#include <algorithm>

#include <boost/lexical_cast.hpp>
#include <rapidjson/prettywriter.h>

#include "core/file_utils.h"
#include "lcm/global.h"
#include "lcm/json_helper.h"

namespace DSUtil {
namespace {

using drovan::broker_error;
using rapidjson::Document;
using rapidjson::Value;
namespace file_utils = drovan::file_utils;

const fs::path settings_file = "manager.json";
const fs::path pids_file = ".pids";

bool isPresent(const fs::path& file) {
  std::error_code ignored;
  return fs::exists(file, ignored);
}

/// After a parse error `document` is an empty object.
bool LoadFromFile(const fs::path& file, Document& document) {
  document.SetObject();
  const auto error = drovan::json_try_parse(file_utils::read_file(file), document, drovan::JsonDepth::own_file);
  if (error)
    SYLVAN_LOG(error, broker_error::json_parse_error, "Invalid config file ", file, error->text, error->offset);
  return !error;
}

void SaveToFile(const fs::path& file, const Document& document, fs::perms permissions) {
  rapidjson::StringBuffer text;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(text);
  document.Accept(writer);
  if (const auto error = file_utils::write_file_sync(file, {text.GetString(), text.GetSize()}, permissions)) {
    throw drovan::exception(error, file.string());
  }
}

/// The member of `parent`, added as an empty object if it is missing.
Value& objectIn(Document& document, Value& parent, const std::string& name) {
  if (!parent.HasMember(name)) SetMember(document, parent, name, Value(rapidjson::kObjectType));
  return parent[name];
}

/// The JSON text of `value`, for a message.
std::string textOf(const Value& value) {
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  value.Accept(writer);
  return text.GetString();
}

bool isObjectOf(const Value& value, bool (Value::*is)() const) {
  return value.IsObject() &&
         std::ranges::all_of(value.GetObject(), [&](const auto& member) { return (member.value.*is)(); });
}

bool isText(const Value& value) { return value.IsString(); }
bool isFlag(const Value& value) { return value.IsBool(); }
bool isName(const Value& value) { return value.IsString() && value.GetStringLength() != 0; }
bool isPositive(const Value& value) { return value.IsUint64() && value.GetUint64() != 0; }
bool isFlagTable(const Value& value) { return isObjectOf(value, &Value::IsBool); }
bool isObjectTable(const Value& value) { return isObjectOf(value, &Value::IsObject); }
bool isVariableTable(const Value& value) {
  return value.IsObject() && std::ranges::all_of(value.GetObject(), [](const auto& runtime) {
           return isObjectOf(runtime.value, &Value::IsString);
         });
}

struct Rule {
  const char* key;
  bool (*holds)(const Value&);
  const char* must_be;
};

constexpr Rule rules[] = {
    {"broker", isText, "a text"},
    {"link_repository_url", isText, "a text"},
    {"certs_path", isText, "a text"},
    {"ca_file", isText, "a text"},
    {"log_dir_path", isName, "the name of a folder"},
    {"offline", isFlag, "true or false"},
    {"ssl_verify_peer", isFlag, "true or false"},
    {"download_time_limit_seconds", isPositive, "a whole number of seconds, at least 1"},
    {"download_size_limit_bytes", isPositive, "a whole number of bytes, at least 1"},
    {"unpack_size_limit_bytes", isPositive, "a whole number of bytes, at least 1"},
    {"unpack_entry_limit", isPositive, "a whole number, at least 1"},
    {"enabled_links", isFlagTable, "an object of link ids and true or false"},
    {"configs", isObjectTable, "an object of link ids and objects of their options"},
    {"environment_variables", isVariableTable, "an object of runtimes and objects of variable names and texts"},
};

/// What is wrong with the settings, for the operator to mend; empty if nothing is.
std::string problemOf(const Value& settings) {
  if (!settings.IsObject()) return "must hold an object";
  for (const Rule& rule : rules) {
    const Value& value = MemberOf(settings, rule.key);
    if (!value.IsNull() && !rule.holds(value)) {
      return std::string("'") + rule.key + "' must be " + rule.must_be + ", not " + textOf(value);
    }
  }
  const Value& logs = MemberOf(settings, "log_dir_path");
  if (logs.IsString()) {
    // The folder itself is made when it is missing, but only where one is meant to be.
    const fs::path folder = fs::absolute(drovan::json_string_value(logs));
    std::error_code ignored;
    if (!fs::is_directory(folder, ignored) && !fs::is_directory(folder.parent_path(), ignored)) {
      return "'log_dir_path' names " + folder.string() + ", in a folder that does not exist";
    }
  }
  return {};
}

}  // namespace

bool Configuration::Load() {
  const std::lock_guard lock(m_mutex);
  bool loaded = true;
  if (isPresent(settings_file)) {
    loaded = LoadFromFile(settings_file, m_settings);
    if (const std::string problem = loaded ? problemOf(m_settings) : ""; !problem.empty()) {
      SYLVAN_LOG(error, drovan::config_error::option_value_error, "manager.json: " + problem);
      loaded = false;
    }
  } else {
    objectIn(m_settings, m_settings.SetObject(), "enabled_links");
    saveSettings();
  }
  loadProcesses();
  return loaded;
}

void Configuration::Save() {
  const std::lock_guard lock(m_mutex);
  saveSettings();
}

void Configuration::Set(const std::string& key, const drovan::Variant& value) {
  const std::lock_guard lock(m_mutex);
  SetMember(m_settings, m_settings, key, drovan::to_json_value(m_settings.GetAllocator(), value));
}

Document Configuration::getEnvironmentVariables(const std::string& runtime) const {
  const std::lock_guard lock(m_mutex);
  const char* const key = "environment_variables";
  if (m_settings.HasMember(key) && !m_settings[key].IsObject()) {
    SYLVAN_LOG(error, broker_error::json_parse_error, "dslinkEnvironment is not an object for runtime ", runtime);
  }
  return CopyOf(entryOf(key, runtime));
}

bool Configuration::IsLinkEnabled(const std::string& id) const {
  const std::lock_guard lock(m_mutex);
  return entryOf("enabled_links", id).IsTrue();
}

void Configuration::SetLinkEnabled(const std::string& id, bool enabled) {
  const std::lock_guard lock(m_mutex);
  SetMember(m_settings, objectIn(m_settings, m_settings, "enabled_links"), id, Value(enabled));
  saveSettings();
}

void Configuration::RemoveLinkEnabled(const std::string& id) {
  const std::lock_guard lock(m_mutex);
  if (objectIn(m_settings, m_settings, "enabled_links").RemoveMember(id)) saveSettings();
}

void Configuration::RemoveLinkSettings(const std::string& id) {
  const std::lock_guard lock(m_mutex);
  bool removed = false;
  for (const char* table : {"enabled_links", "configs"}) {
    const auto entries = m_settings.FindMember(table);
    if (entries != m_settings.MemberEnd() && entries->value.IsObject())
      removed = entries->value.RemoveMember(id) || removed;
  }
  if (removed) saveSettings();
}

Document Configuration::GetLinkConfigs(const std::string& id) const {
  const std::lock_guard lock(m_mutex);
  const Value& configs = entryOf("configs", id);
  return configs.IsObject() ? CopyOf(configs) : Document(rapidjson::kObjectType);
}

void Configuration::SetLinkConfig(const std::string& id, const std::string& name, const drovan::Variant& value) {
  const std::lock_guard lock(m_mutex);
  Value& configs = objectIn(m_settings, objectIn(m_settings, m_settings, "configs"), id);
  SetMember(m_settings, configs, name, drovan::to_json_value(m_settings.GetAllocator(), value));
  saveSettings();
}

int Configuration::getLinkProcessId(const std::string& id) const {
  const std::lock_guard lock(m_mutex);
  return findProcess(id);
}

void Configuration::setLinkProcessId(const std::string& id, int pid) {
  const std::lock_guard lock(m_mutex);
  if (findProcess(id) == pid) return;
  if (pid == 0) return removeProcess(id);
  if (const auto known = std::ranges::find(m_processes, id, &Process::first); known != m_processes.end()) {
    known->second = pid;
  } else {
    m_processes.emplace_back(id, pid);
  }
  SYLVAN_DEBUG(l3, "ORN-LCM", "Setting link ", id, " process id ", pid);
  saveProcesses();
}

void Configuration::forgetLinkProcessId(const std::string& id, int pid) {
  const std::lock_guard lock(m_mutex);
  if (pid != 0 && findProcess(id) == pid) removeProcess(id);
}

std::string Configuration::getText(const char* key, const char* fallback) const {
  const std::lock_guard lock(m_mutex);
  const Value& value = MemberOf(m_settings, key);
  return value.IsString() ? drovan::json_string_value(value) : fallback;
}

bool Configuration::getFlag(const char* key, bool fallback) const {
  const std::lock_guard lock(m_mutex);
  const Value& value = MemberOf(m_settings, key);
  return value.IsBool() ? value.GetBool() : fallback;
}

std::uint64_t Configuration::getCount(const char* key, std::uint64_t fallback) const {
  const std::lock_guard lock(m_mutex);
  const Value& value = MemberOf(m_settings, key);
  return value.IsUint64() ? value.GetUint64() : fallback;
}

const Value& Configuration::entryOf(const char* table, const std::string& id) const {
  static const Value null;
  const Value& entries = MemberOf(m_settings, table);
  return entries.IsObject() ? MemberOf(entries, id) : null;
}

void Configuration::saveSettings() {
  // A document never frees what was replaced in it, but its copy leaves that behind.
  m_settings = CopyOf(m_settings);
  // The links' tokens are in this file.
  SaveToFile(settings_file, m_settings, file_utils::owner_only);
}

void Configuration::loadProcesses() {
  m_processes.clear();
  Document stored;
  if (!isPresent(pids_file) || !LoadFromFile(pids_file, stored) || !stored.IsObject()) return;
  for (const auto& [pid, link] : stored.GetObject()) {
    if (!link.IsString()) continue;
    const std::string id = drovan::json_string_value(link);
    try {
      m_processes.emplace_back(id, boost::lexical_cast<int>(drovan::json_string_value(pid)));
    } catch (const boost::bad_lexical_cast& failure) {
      SYLVAN_LOG(error, broker_error::json_parse_error, "Invalid pid found in pid file ", id, pids_file,
                 failure.what());
    }
  }
}

void Configuration::saveProcesses() const {
  Document stored(rapidjson::kObjectType);
  for (const auto& [id, pid] : m_processes) {
    SetMember(stored, stored, std::to_string(pid), Value(id, stored.GetAllocator()));
  }
  SaveToFile(pids_file, stored, drovan::file_utils::owner_only | fs::perms::group_read);
}

int Configuration::findProcess(const std::string& id) const {
  const auto known = std::ranges::find(m_processes, id, &Process::first);
  return known == m_processes.end() ? 0 : known->second;
}

void Configuration::removeProcess(const std::string& id) {
  std::erase_if(m_processes, [&](const Process& process) { return process.first == id; });
  SYLVAN_DEBUG(l3, "ORN-LCM", "Removing link ", id, " process id ");
  saveProcesses();
}

}  // namespace DSUtil
