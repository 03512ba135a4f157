#include "sdk/orn_link_options.h"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <span>
#include <string_view>

#include <boost/algorithm/string/case_conv.hpp>

#include "core/command_line.h"
#include "core/file_utils.h"
#include "core/json_document.h"
#include "core/json_utils.h"
#include "core/settings.h"
#include "core/string_utils.h"
#include "core/token_shape.h"
#include "core/version.h"

namespace veltra::orn_sdk {
namespace {

namespace po = boost::program_options;
using drovan::CommandLine;
using drovan::option_for;
using drovan::Setting;
using drovan::Settings;
using drovan::settings_of;

constexpr const char* default_broker_url = "http://127.0.0.1:8080/conn";

constexpr const char* log_names = "none, fatal, error, warn (or warning), info, debug";

/// The keys under "ssl" that an option overrides.
constexpr std::pair<std::string_view, const char*> ssl_overrides[] = {
    {"self_signed_tls_certificate_allowed", "ssl-self-signed"},
    {"certs_path", "ssl-certs-path"},
    {"ca_file", "ssl-ca-file"},
    {"verify_peer", "ssl-verify-peer"}};

/// A setting with which the link cannot start. The text is for the user.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Throws unless `object` is one.
const rapidjson::Value* find_member(const rapidjson::Value& object, const char* name) {
  const auto member = object.FindMember(name);
  return member == object.MemberEnd() ? nullptr : &member->value;
}

/// A value as a message that refuses it shows it.
std::string json_text(const rapidjson::Value& json) {
  Variant value;
  drovan::from_json(json, value);
  return drovan::to_json_string(value);
}

/// The "configs" object of a document that outlives this view.
class Configs {
 public:
  explicit Configs(const rapidjson::Value& document)
      : configs_(document.IsObject() ? find_member(document, "configs") : nullptr) {}

  /// The entry's "value", even if that is null, or else its "default", or else null.
  const rapidjson::Value& get_config(const char* key) const {
    const auto* entry = configs_ && configs_->IsObject() ? find_member(*configs_, key) : nullptr;
    if (!entry) return empty_;
    if (!entry->IsObject()) {
      throw Refusal(std::string("`configs.") + key + "` must be an object with a \"value\" or a \"default\", not " +
                    json_text(*entry));
    }
    const auto* value = find_member(*entry, "value");
    if (!value) value = find_member(*entry, "default");
    return value ? *value : empty_;
  }

 private:
  static inline const rapidjson::Value empty_;

  const rapidjson::Value* configs_;
};

/// Throws a `Refusal` that names `key`, what it takes and what it holds.
void read_value(const Setting& setting, const rapidjson::Value& json, const std::string& key) {
  Variant value;
  drovan::from_json(json, value);
  try {
    setting.read(value);
  } catch (const std::exception&) {
    throw Refusal("`" + key + "` must be " + drovan::expected_value(setting) + ", not " + json_text(json));
  }
}

Settings limited_to_32_bits(Settings settings) {
  for (Setting& setting : settings) setting.maximum = UINT32_MAX;
  return settings;
}

/// `quote` is put around the path where a failure names it.
void create_folder(const std::string& label, const std::string& path, const char* quote) {
  if (const auto error = drovan::ensure_folder(path)) {
    throw Refusal(label + " '" + quote + std::filesystem::absolute(path).string() + quote +
                  "' could not be created - " + error.message());
  }
}

}  // namespace

std::string ConfigLoader::load_config() {
  std::string text = do_load_config();
  return text.empty() ? "{}" : text;
}

std::string FileConfigLoader::do_load_config() {
  try {
    std::string text = drovan::file_utils::read_file("dslink.json");
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
      throw Refusal("dslink.json is empty: write {} into it for a link without settings, or remove it");
    }
    return text;
  } catch (const exception& failure) {
    if (failure.code() != drovan::broker_error::file_not_found) throw exception(orn_error::invalid_dslink_json);
    SYLVAN_LOG(warning, orn_error::no_dslink_json);
    return "";
  }
}

struct LinkOptions::Record {
  po::options_description describe_options();

  ConfigLoader& loader;
  std::string link_name;
  std::string broker_url;
  LogLevel log_level = LogLevel::info;
  std::string token;
  std::string key_file_name = ".key";
  std::uint64_t num_workers = drovan::default_worker_count();
  SSLOptions ssl_options{.self_signed_tls_certificate_allowed = true};
  RedoLogSettings redo_log_settings;
  QoSSettings qos_settings;
  SerializerSettings serializer_settings;
  std::uint32_t max_send_queue_length = 8;
  std::uint64_t max_send_queue_bytes = drovan::Configuration::default_max_send_queue_bytes;
  bool answered = false;
};

po::options_description LinkOptions::Record::describe_options() {
  const auto text = [] { return po::value<std::string>(); };
  po::options_description options("Allowed options");
  auto add = options.add_options();
  add("help,h", "This help");
  add("version", "Shows the SDK's version");
  add("broker,b", text()->default_value(default_broker_url), "Sets the broker URL to connect to");
  add("token,t", text(), "Sets the token");
  const std::string log_help = "Sets the logging level: " + std::string(log_names);
  add("log,l", text()->default_value("info"), log_help.c_str());
  add("name,n", text(), "Sets the dslink name");
  add("key,k", text()->default_value(key_file_name), "Sets the key file name");
  add("workers,w", option_for(num_workers), "Number of worker threads available for the thread pool");
  add("ssl-self-signed", option_for(ssl_options.self_signed_tls_certificate_allowed),
      "Enable self signed SSL certificates");
  add("ssl-certs-path", option_for(ssl_options.certs_path), "SSL ca path");
  add("ssl-ca-file", option_for(ssl_options.ca_file), "SSL ca file");
  add("ssl-verify-peer", option_for(ssl_options.verify_peer), "Enable SSL peer certificate validation");
  return options;
}

/// Merges one command line and one document into a record. Every step may throw `Refusal`.
class LinkOptions::Parser {
 public:
  Parser(Record& record, const CommandLine& command_line, const rapidjson::Value& document)
      : record_(record), command_line_(command_line), document_(document) {}

  void run() {
    if (!document_.IsObject()) throw Refusal("dslink.json must hold an object, not " + json_text(document_));
    check_keys(document_, top_keys, "");
    if (const auto* configs = find_member(document_, "configs"); configs && configs->IsObject()) {
      for (const auto& [name, entry] : configs->GetObject()) {
        if (entry.IsObject()) check_keys(entry, entry_keys, "configs." + std::string(name.GetString()) + ".");
      }
    }
    record_.broker_url = choose("broker", "broker url", default_broker_url);
    record_.link_name = choose("name", "name", record_.link_name);
    read_token();
    read_log_level();
    record_.key_file_name = choose("key", "key", record_.key_file_name);
    read_redo_log();
    read_ssl();
    read_qos();
    read_section("serializer", limited_to_32_bits(settings_of(record_.serializer_settings = {})));
    read_send_queue_limits();
  }

 private:
  /// The value of an option that also has an entry under "configs".
  std::string choose(const char* option, const std::string& label, const std::string& built_in) const {
    if (std::string given = command_line_.text(option); !given.empty()) return given;
    const rapidjson::Value& value = Configs(document_).get_config(option);
    if (value.IsNull()) return built_in;
    if (!value.IsString()) throw Refusal(label + " has to be of type string in the dslink.json config file");
    return value.GetString();
  }

  void read_token() {
    record_.token = choose("token", "token", record_.token);
    if (!record_.token.empty() && record_.token.size() < drovan::token_shape::id_length) {
      throw Refusal("the token has to be at least " + std::to_string(drovan::token_shape::id_length) +
                    " characters long");
    }
  }

  void read_log_level() {
    const std::string word = boost::algorithm::to_upper_copy(choose("log", "log", "INFO"));
    const auto level = drovan::parse_orn_log_level(word);
    if (!level) throw Refusal("invalid log level name specified '" + word + "': the names are " + log_names);
    record_.log_level = *level;
  }

  void read_redo_log() {
    RedoLogSettings settings;
    read_section("redo_log", settings_of(settings));
    if (settings.path.empty()) throw Refusal("redo_log setting 'path' must not be empty");
    if (settings.min_available_disk_space_percent > 100) {
      throw Refusal("redo_log setting 'min_available_disk_space_percent' must not be above 100");
    }
    create_folder("redo_log path", settings.path, "\"");
    record_.redo_log_settings = settings;
  }

  void read_ssl() {
    std::vector<std::string_view> overridden;
    for (const auto& [key, option] : ssl_overrides) {
      if (command_line_.has(option)) overridden.push_back(key);
    }
    read_section("ssl", settings_of(record_.ssl_options), overridden);
    if (record_.ssl_options.certs_path.empty()) throw Refusal("ssl setting 'certs_path' must not be empty");
    create_folder("ssl certs_path", record_.ssl_options.certs_path, "");
  }

  void read_qos() {
    QoSSettings settings;
    read_section("qos", limited_to_32_bits(settings_of(settings)));
    if (settings.default_queue_length == 0) throw Refusal("qos setting 'default_queue_length' must not be set to 0");
    record_.qos_settings = settings;
  }

  void read_send_queue_limits() {
    read_top_level("max_send_queue_length", {.field = &record_.max_send_queue_length, .maximum = UINT32_MAX});
    if (record_.max_send_queue_length == 0) throw Refusal("setting 'max_send_queue_length' must not be set to 0");
    read_top_level("max_send_queue_bytes", {.field = &record_.max_send_queue_bytes});
    if (record_.max_send_queue_bytes <= drovan::max_message_bytes) {
      throw Refusal("setting 'max_send_queue_bytes' must be larger than " + std::to_string(drovan::max_message_bytes));
    }
  }

  /// A number outside the sections, which keeps its value when the file has none.
  void read_top_level(const char* key, const Setting& setting) const {
    const auto* value = find_member(document_, key);
    if (value) read_value(setting, *value, key);
  }

  void read_section(const std::string& name, const Settings& settings,
                    const std::vector<std::string_view>& skipped = {}) const {
    const auto* section = find_member(document_, name.c_str());
    if (!section) return;
    if (!section->IsObject()) throw Refusal("`" + name + "` must be an object, not " + json_text(*section));
    for (const auto& member : section->GetObject()) {
      const std::string key = member.name.GetString();
      const auto setting = std::ranges::find(settings, key, &Setting::key);
      if (setting == settings.end())
        throw Refusal(("encountered unknown " + name).append(" setting '").append(key).append("'"));
      if (std::ranges::count(skipped, key) == 0) read_value(*setting, member.value, name + "." + key);
    }
  }

  /// What the top of the file may hold: the link's settings, and what the link manager reads of it.
  static constexpr std::string_view top_keys[] = {"configs",
                                                  "redo_log",
                                                  "ssl",
                                                  "qos",
                                                  "serializer",
                                                  "max_send_queue_length",
                                                  "max_send_queue_bytes",
                                                  "name",
                                                  "version",
                                                  "description",
                                                  "main",
                                                  "engines",
                                                  "author",
                                                  "license",
                                                  "repository",
                                                  "homepage",
                                                  "keywords",
                                                  "dependencies",
                                                  "scripts",
                                                  "getDependencies",
                                                  "icon",
                                                  "private"};
  static constexpr std::string_view entry_keys[] = {"type", "default", "value", "description", "placeholder"};

  /// A key one edit from a known one is a typo that would change nothing without a word, so it stops the link; any
  /// other unknown key is only logged. The sections that the link reads check their own keys.
  static void check_keys(const rapidjson::Value& object, std::span<const std::string_view> known,
                         const std::string& place) {
    for (const auto& member : object.GetObject()) {
      const std::string_view key(member.name.GetString(), member.name.GetStringLength());
      if (std::ranges::find(known, key) != known.end()) continue;
      const auto near =
          std::ranges::find_if(known, [&](std::string_view name) { return drovan::is_one_edit_from(key, name); });
      if (near != known.end()) {
        throw Refusal("`" + place + std::string(key) + "` is no key of dslink.json, but one edit from `" + place +
                      std::string(*near) + "`: correct the key, or remove it");
      }
      SYLVAN_LOG(warning, orn_error::unknown_dslink_json_key, place + std::string(key));
    }
  }

  Record& record_;
  const CommandLine& command_line_;
  const rapidjson::Value& document_;
};

LinkOptions::LinkOptions(const std::string& link_name, ConfigLoader& loader) : record_(new Record{loader, link_name}) {}
LinkOptions::LinkOptions(LinkOptions&& other) noexcept = default;
LinkOptions::~LinkOptions() = default;

bool LinkOptions::parse(int argc, const char* const* argv, std::ostream& out, std::ostream& errors) {
  const po::options_description options = record_->describe_options();
  record_->answered = false;
  try {
    const CommandLine command_line(argc, argv, options);
    if (command_line.has("help") || command_line.has("version")) {
      if (command_line.has("help")) {
        out << options << std::endl;
      } else {
        out << drovan::version::sdk_name << " SDK version: " << drovan::version::full(drovan::version::sdk)
            << std::endl;
      }
      record_->answered = true;
      return false;
    }
    const std::string text = record_->loader.load_config();
    rapidjson::Document document;
    if (const auto error = drovan::json_try_parse(text, document)) {
      throw Refusal("dslink.json is no JSON text: " + drovan::describe_json_error(text, *error));
    }
    Parser(*record_, command_line, document).run();
    return true;
  } catch (const po::error& failure) {
    errors << "Error: " << failure.what() << '\n' << options << std::endl;
  } catch (const Refusal& refusal) {
    errors << "Error: " << refusal.what() << std::endl;
  }
  return false;
}

bool LinkOptions::answered() const { return record_->answered; }
const std::string& LinkOptions::broker_url() const { return record_->broker_url; }
const std::string& LinkOptions::link_name() const { return record_->link_name; }
LogLevel LinkOptions::log_level() const { return record_->log_level; }
const std::string& LinkOptions::token() const { return record_->token; }
const std::string& LinkOptions::key_file_name() const { return record_->key_file_name; }
std::uint64_t LinkOptions::num_workers() const { return record_->num_workers; }
const SSLOptions& LinkOptions::ssl_options() const { return record_->ssl_options; }
const RedoLogSettings& LinkOptions::redo_log_settings() const { return record_->redo_log_settings; }
const QoSSettings& LinkOptions::qos_settings() const { return record_->qos_settings; }
const SerializerSettings& LinkOptions::serializer_settings() const { return record_->serializer_settings; }
std::uint32_t LinkOptions::max_send_queue_length() const { return record_->max_send_queue_length; }
std::uint64_t LinkOptions::max_send_queue_bytes() const { return record_->max_send_queue_bytes; }

}  // namespace veltra::orn_sdk
