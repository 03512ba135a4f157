#include "broker/broker_settings.h"

#include <cstring>
#include <fstream>
#include <set>

#include "broker/settings_keys.h"
#include "core/command_line.h"
#include "core/file_utils.h"
#include "core/json_document.h"
#include "core/memory_ceiling.h"
#include "core/settings.h"

// Needs the set-up of core/rapidjson.h.
#include <rapidjson/prettywriter.h>

namespace drovan {
namespace {

Settings settings_of(ListenerSettings& listener) {
  return {{"enabled", &listener.enabled}, {.key = "port", .field = &listener.port, .minimum = 1}};
}

Settings settings_of(ssl_utils::SSLServerOptions& server) {
  return {{"certName", &server.cert_name},
          {"certKeyName", &server.cert_key_name},
          {"cert_chain_file", &server.cert_chain_file},
          {"tmp_dh_file", &server.tmp_dh_file},
          {"cipher_list", &server.cipher_list}};
}

/// An object of the document and the name that messages give it before its keys; the top level has none.
struct Section {
  const Variant& object;
  std::string_view name;

  std::string key(std::string_view member) const {
    return name.empty() ? std::string(member) : std::string(name) + "." + std::string(member);
  }
};

/// An absent section is an empty one.
Section section(const Variant& document, std::string_view name) {
  static const Variant empty(VariantType::map);
  const Variant* found = document.get(name);
  if (found) read_naming(name, "an object", *found, [found] { found->as_map(); });
  return {found ? *found : empty, name};
}

void read_keys(const Section& section, const Settings& settings) {
  for (const Setting& setting : settings) {
    if (const Variant* value = section.object.get(setting.key)) read_setting(setting, *value, section.name);
  }
}

void read_keys(const Variant& document, const Settings& settings) { read_keys(Section{document, {}}, settings); }

/// Reads the text at `member` of `section`, if there is one, with `read`, which may throw.
template <class Read>
void read_word(const Section& section, std::string_view member, std::string_view expected, Read&& read) {
  const Variant* word = section.object.get(member);
  if (word) read_naming(section.key(member), expected, *word, [&] { read(word->as_string()); });
}

/// The bounds are at least 1; forgetting at 0 is never.
Settings settings_of(AdmissionSettings& admission) {
  return {{.key = "max_pending", .field = &admission.max_pending, .minimum = 1},
          {.key = "max_pending_per_address", .field = &admission.max_pending_per_address, .minimum = 1},
          {.key = "max_pending_bytes", .field = &admission.max_pending_bytes, .minimum = 1},
          {.key = "max_pending_bytes_per_address", .field = &admission.max_pending_bytes_per_address, .minimum = 1},
          {.key = "max_links", .field = &admission.max_links, .minimum = 1},
          {.key = "max_strangers", .field = &admission.max_strangers, .minimum = 1},
          {.key = "max_links_per_address", .field = &admission.max_links_per_address, .minimum = 1},
          {.key = "max_hellos", .field = &admission.max_hellos, .minimum = 1},
          {.key = "max_hellos_per_address", .field = &admission.max_hellos_per_address, .minimum = 1},
          // A century, well within what the clock can add to a time.
          {.key = "forget_strangers_after_seconds",
           .field = &admission.forget_strangers_after_seconds,
           .maximum = 3'155'760'000}};
}

void read_admission(const Section& section, AdmissionSettings& admission) {
  read_keys(section, settings_of(admission));
}

Settings settings_of(MemorySettings& memory) {
  return {{"ceiling_bytes", &memory.ceiling_bytes},
          {.key = "ceiling_percent", .field = &memory.ceiling_percent, .maximum = 100, .minimum = 1}};
}

void read_listener(const Section& section, ListenerSettings& listener) {
  read_keys(section, settings_of(listener));
  read_word(section, "protocol", "dualstack, ipv4 or ipv6",
            [&](const std::string& word) { listener.protocol = string_to_protocol_type(word); });
}

void read_log_level(const Section& section, LoggingOptions& logging) {
  read_word(section, "log_level", "info, warning (or warn), error, fatal or debug", [&](const std::string& word) {
    const bool debug = word == "debug";
    if (debug) logging.debug_level = DebugLevel::l4;
    logging.level = debug ? LoggingLevel::info : read_logging_level(word);
  });
}

void read_permissions(const Variant* entries, PermissionList& list) {
  if (!entries || entries->is_null()) return;
  read_naming(
      "defaultPermission", "a list of [group, level] pairs, each level none, list, read, write, config or never",
      *entries, [&] {
        // The form of a list that has no entries and the default none, as an empty "Data" makes it.
        if (entries->is_array() && entries->size() == 0) list = PermissionList();
        for (const Variant& entry : entries->as_array()) {
          list.add_or_update_permission({entry[0].as_string(), permission_level_from_string(entry[1].as_string())});
        }
      });
}

void read_serializer(const Section& section, SerializerSettings& serializer) {
  // A negative period means "never", and is kept bit for bit.
  Variant unsigned_form = section.object;
  if (Variant* period = unsigned_form.get("serialization_frequency")) {
    read_naming(section.key("serialization_frequency"), "a whole number of milliseconds, or negative for never",
                *period, [period] { *period = period->as_uint(); });
  }
  read_keys(Section{unsigned_form, section.name}, drovan::settings_of(serializer));
}

/// A list is read on top of the default level config, so any other level needs an entry to survive.
PermissionList with_explicit_default(PermissionList list) {
  if (const auto level = list.get_default_permission(); level != PermissionLevel::config) {
    list.add_or_update_permission({"default", level});
  }
  return list;
}

/// Every key that `BrokerSettings::read` knows, as sections and their keys.
const Variant& known_keys() {
  static const Variant known = [] {
    Variant document = json_parse(BrokerSettings().to_json());
    // Those that are written only when they are set, and the old keys, which are never written.
    for (const char* key : {"workers", "defaultPermission", "log_level", "maxQueue", "maxSendQueue"}) {
      document.as_map().emplace(key, Variant());
    }
    document.as_map()["logging"].as_map().emplace("log_file", Variant());
    Variant storage(VariantType::map);
    storage.as_map().emplace("path", Variant());
    document.as_map().emplace("storage", std::move(storage));
    return document;
  }();
  return known;
}

/// Writes the members of a document in the order of the calls, and those of `unknown` where they were read: a
/// section's after its own, one of the top level after the key that it followed.
class DocumentWriter {
 public:
  /// An unknown key of the document's top level goes right after the key that it followed in `order`, or first.
  DocumentWriter(const Variant& unknown, const std::vector<std::string>& order) : unknown_(unknown) {
    const std::string* before = nullptr;
    for (const std::string& key : order) {
      if (!unknown_.get(key) || known_keys().get(key)) {
        before = &key;
      } else {
        (before ? after_[*before] : first_).push_back(key);
      }
    }
    writer_.StartObject();
    write_unknown(first_);
  }

  void write(std::string_view key, const Variant& value) {
    writer_.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
    to_json_value(allocator_, value).Accept(writer_);
    if (depth_ == 0) wrote(key);
  }

  void write(const Settings& settings) {
    for (const Setting& setting : settings) write(setting.key, setting.value());
  }

  void write(ListenerSettings listener) {
    write(settings_of(listener));
    write("protocol", protocol_type_to_string(listener.protocol));
  }

  void write(SerializerSettings serializer) {
    for (const Setting& setting : drovan::settings_of(serializer)) {
      // A negative period ("never") was read bit for bit, and goes back as the number that it was.
      const bool period = setting.key == "serialization_frequency";
      write(setting.key,
            period ? Variant(static_cast<std::int64_t>(serializer.serialization_frequency)) : setting.value());
    }
  }

  void write(const LoggingOptions& logging) {
    write("log_level", log_level_to_string(logging.level));
    write("debug_level", debug_level_to_string(logging.debug_level));
    if (!logging.log_file.empty()) write("log_file", logging.log_file);
  }

  template <class... Parts>
  void write_section(const char* name, const Parts&... parts) {
    writer_.Key(name);
    writer_.StartObject();
    ++depth_;
    (write(parts), ...);
    if (const Variant* unknown = unknown_.get(name)) write_members(*unknown);
    --depth_;
    writer_.EndObject();
    wrote(name);
  }

  std::string finish() {
    for (const auto& [key, value] : unknown_.as_map()) {
      if (!written_.contains(key)) write(key, value);
    }
    writer_.EndObject();
    return buffer_.GetString();
  }

 private:
  void write_members(const Variant& object) {
    for (const auto& [key, value] : object.as_map()) write(key, value);
  }

  /// After a key of the top level come the unknown keys that followed it.
  void wrote(std::string_view key) {
    written_.emplace(key);
    if (const auto following = after_.find(key); following != after_.end()) write_unknown(following->second);
  }
  void write_unknown(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
      if (!written_.contains(key)) write(key, *unknown_.get(key));
    }
  }

  const Variant& unknown_;
  std::vector<std::string> first_;
  std::map<std::string, std::vector<std::string>, std::less<>> after_;
  std::set<std::string, std::less<>> written_;
  int depth_ = 0;
  rapidjson::Document::AllocatorType allocator_;
  rapidjson::StringBuffer buffer_;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer_{buffer_};
};

}  // namespace

LoggingLevel read_logging_level(const std::string& word) {
  return parse_orn_log_level(word) == LogLevel::warning ? LoggingLevel::warning : to_logging_level(word);
}

BrokerSettings::BrokerSettings() {
  engine.number_of_worker = default_worker_count();
  engine.memory_ceiling_bytes = memory.ceiling();
}

// An old key is read before the one that has replaced it, which therefore wins.
void BrokerSettings::read(const Variant& document) {
  unknown = unknown_keys(document, known_keys());
  read_listener(section(document, "http"), http);
  read_listener(section(document, "https"), https);
  read_keys(section(document, "https"), settings_of(engine.ssl_server_options));
  read_log_level(Section{document, {}}, logging);
  read_keys(document, {{.key = "workers", .field = &engine.number_of_worker, .minimum = 1}});
  if (document.get("workers")) workers_read = engine.number_of_worker;
  read_permissions(document.get("defaultPermission"), default_permissions);
  read_keys(document, {{"allowAllLinks", &allow_all_links}});
  read_admission(section(document, "admission"), admission);

  const Section log = section(document, "logging");
  read_log_level(log, logging);
  read_word(log, "debug_level", "no or l1 to l5",
            [&](const std::string& word) { logging.debug_level = to_debug_level(word); });
  read_word(log, "log_file", "a file that can be written, in a folder that exists",
            [&](const std::string& path) { set_log_file(path); });

  read_keys(section(document, "ssl"), settings_of(engine.ssl_options));
  read_keys(section(document, "storage"), {{"path", &engine.redo_log_settings.path}});
  read_keys(section(document, "redo_log"), settings_of(engine.redo_log_settings));
  read_keys(document, {{"maxQueue", &engine.qos_settings.default_queue_length},
                       {"maxSendQueue", &engine.max_send_queue_length},
                       {"max_send_queue_length", &engine.max_send_queue_length},
                       {"max_list_children", &engine.max_list_children},
                       {"max_send_queue_bytes", &engine.max_send_queue_bytes},
                       {"max_send_queue_bytes_in_all", &engine.max_send_queue_bytes_in_all},
                       {"max_streams_per_link", &engine.max_streams_per_link},
                       {"max_subscriptions_per_link", &engine.max_subscriptions_per_link}});
  // A year, well within what the clock can add to a time.
  read_keys(document,
            {{.key = "max_message_seconds", .field = &max_message_seconds, .maximum = 31'557'600, .minimum = 1}});
  read_keys(section(document, "qos"), settings_of(engine.qos_settings));
  read_serializer(section(document, "serializer"), engine.serializer_settings);
  read_keys(section(document, "data"), {{"max_nodes", &max_data_nodes}});
  read_keys(section(document, "memory"), settings_of(memory));
  engine.memory_ceiling_bytes = memory.ceiling();
}

std::uint64_t MemorySettings::ceiling() const {
  return ceiling_bytes != 0 ? ceiling_bytes : MemoryCeiling::machine_bytes() / 100 * ceiling_percent;
}

std::string BrokerSettings::to_json() const {
  Configuration values = engine;  // `Settings` refer to mutable fields
  DocumentWriter document(unknown, key_order);
  document.write_section("http", http);
  document.write_section("https", https, settings_of(values.ssl_server_options));
  document.write("allowAllLinks", allow_all_links);
  AdmissionSettings bounds = admission;
  document.write_section("admission", settings_of(bounds));
  if (workers_read) document.write("workers", *workers_read);
  if (!default_permissions.empty()) {
    document.write("defaultPermission", json_parse(with_explicit_default(default_permissions).to_string()));
  } else if (default_permissions.get_default_permission() != PermissionLevel::config) {
    document.write("defaultPermission", Variant(VariantType::array));
  }
  document.write_section("logging", logging);
  document.write_section("ssl", settings_of(values.ssl_options));
  document.write_section("redo_log", settings_of(values.redo_log_settings));
  document.write_section("qos", settings_of(values.qos_settings));
  document.write("max_send_queue_length", values.max_send_queue_length);
  document.write("max_list_children", values.max_list_children);
  document.write("max_send_queue_bytes", values.max_send_queue_bytes);
  document.write("max_send_queue_bytes_in_all", values.max_send_queue_bytes_in_all);
  document.write("max_streams_per_link", values.max_streams_per_link);
  document.write("max_subscriptions_per_link", values.max_subscriptions_per_link);
  document.write("max_message_seconds", max_message_seconds);
  document.write_section("serializer", values.serializer_settings);
  std::uint64_t max_nodes = max_data_nodes;
  document.write_section("data", Settings{{"max_nodes", &max_nodes}});
  MemorySettings ceiling = memory;
  document.write_section("memory", settings_of(ceiling));
  return document.finish();
}

void BrokerSettings::set_log_file(const std::string& path) {
  if (!file_utils::does_path_exists(path)) {
    throw exception(config_error::path_does_not_exist, "for broker log file: " + path);
  }
  // A log that could not be written would lose every line that follows, so the start ends here instead.
  if (std::ofstream file(path, std::ios::app); !file) {
    throw exception(config_error::option_value_error,
                    "log_file '" + path + "' cannot be opened for writing - " + std::strerror(errno));
  }
  logging.log_file = path;
}

}  // namespace drovan
