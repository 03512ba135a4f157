/*
 * Turns the settings document and the command line into one set of settings. The constructor reads
 * the loader's document, or checks the built-in values and has them written when there is none. A
 * document that fails is remembered in `valid_` instead of thrown, and `parse` answers for it
 * later. `parse` then lays the command line over the loaded values, so the getters give the final
 * ones only after it.
 */
#include "broker/broker_options.h"

#include <iostream>

#include "core/command_line.h"
#include "core/json_document.h"
#include "core/json_utils.h"
#include "core/settings.h"
#include "core/ssl_utils.h"
#include "core/version.h"

namespace drovan {
namespace {

namespace po = boost::program_options;

const std::string& get_ip_address(const ListenerSettings& listener) {
  static const std::string off, any_ipv4 = "0.0.0.0", any_ipv6 = "::";
  if (!listener.enabled) return off;
  return listener.protocol == ProtocolType::ipv6 ? any_ipv6 : any_ipv4;
}

void require(bool holds, const std::string& detail) {
  if (!holds) throw exception(config_error::option_value_error, detail);
}

void require_folder(const std::string& label, const std::string& key, const std::string& path) {
  if (const auto error = ensure_folder(path)) {
    throw exception(config_error::option_value_error, label + " '" + (std::filesystem::current_path() / path).string() +
                                                          "' could not be created - " + error.message() + ": `" + key +
                                                          "` must name a folder that can be made there");
  }
}

/// The numbers are stored straight into `settings`.
po::options_description describe_options(BrokerSettings& settings) {
  const auto text = [] { return po::value<std::string>(); };
  po::options_description options("allowed options");
  auto add = options.add_options();
  add("help,h", "application help");
  add("version", "application version");
  add("port,p", option_for(settings.http.port), "broker http listen port to listen");
  add("workers,w", option_for(settings.engine.number_of_worker),
      "Number of worker threads available for the thread pool");
  add("port_s,s", option_for(settings.https.port), "broker https listen port");
  // Both levels stay text here, and `apply_command_line` converts the words. The help shows the
  // levels that `settings` holds on entry.
  add("log_level,l", text()->default_value(log_level_to_string(settings.logging.level)),
      "info = (lowest), warning, error = (highest); also fatal, and warn for warning");
  add("debug_level,d", text()->default_value(debug_level_to_string(settings.logging.debug_level)),
      "no = (no debug log), l5 = (most verbosely), l4, l3, l2, l1 = (least verbosely)");
  // Has no default, so a file named in the document stays unless the command line names another.
  add("log_file,f", text(), "File name where to log, e.g. broker.log");
  return options;
}

void print_version() {
  std::cout << version::broker_name << " Broker version: " << version::full(version::broker) << '\n'
            << version::sdk_name << " SDK version: " << version::full(version::sdk) << std::endl;
}

/// Whether the command line asks for the help or the version, which are then printed.
bool print_help_or_version(const CommandLine& given, const po::options_description& options) {
  if (given.has("help")) {
    std::cout << options << std::endl;
  } else if (given.has("version")) {
    print_version();
  } else {
    return false;
  }
  return true;
}

}  // namespace

BrokerOptions::BrokerOptions(BrokerConfigLoader& loader) : loader_(loader) {
  // Something that exists but cannot be used is not replaced by the built-in values, so a typing
  // error does not cost the user the whole document.
  if (loader_.do_config_file_exists()) {
    valid_ = read_document();
  } else {
    // Checked before writing, so a refused value throws out of the constructor and leaves no
    // document behind.
    prepare_and_validate();
    persist_options();
  }
}

// A failure anywhere from reading the text to the last check ends as false. By then `settings_`
// may hold part of the document, which is why `apply_command_line` does not go on without
// `valid_`.
bool BrokerOptions::read_document() {
  try {
    const std::string text = loader_.load_config();
    SYLVAN_DEBUG(l1, "BrokerOptions", "Loaded broker.json", text);
    rapidjson::Document parsed;
    if (const auto error = json_try_parse(text, parsed)) {
      throw exception(broker_error::json_parse_error, describe_json_error(text, *error));
    }
    Variant document;
    from_json(parsed, document);
    if (parsed.IsObject()) {
      // `to_json` uses this order to put unknown keys back in place: of http, foo and logging, an
      // unknown foo is written right after http again. The length is passed so that a name with a
      // zero character inside is kept whole.
      for (const auto& member : parsed.GetObject()) {
        settings_.key_order.emplace_back(member.name.GetString(), member.name.GetStringLength());
      }
    }
    settings_.read(document);
    prepare_and_validate();
    return true;
  } catch (const std::exception& failure) {
    SYLVAN_LOG(error, broker_error::broker_json_parse_error, failure.what());
    return false;
  }
}

// Changes no setting but creates the two folders, so a check that fails late can leave them on
// disk. The first refused value throws.
void BrokerOptions::prepare_and_validate() const {
  require(get_http_enabled() || get_https_enabled(),
          "You have to enable either https or http to run the broker. Set `https.enabled` or `http.enabled` to true.");
  for (const auto& [key, list] : {std::pair{"ssl.cipher_list", get_ssl_options().cipher_list},
                                  std::pair{"https.cipher_list", get_ssl_server_options().cipher_list}}) {
    require(ssl_utils::is_known_cipher_list(list),
            "`" + std::string(key) + "` must be a cipher list that OpenSSL knows, not \"" + list + "\"");
  }
  require_folder("ssl certs_path", "ssl.certs_path", get_ssl_options().certs_path);
  require(!get_redo_log_settings().path.empty(),
          "redo_log setting 'base_path' cannot be empty: `redo_log.path` must name a folder");
  require_folder("redo_log base_path", "redo_log.path", get_redo_log_settings().path);
  require(get_redo_log_settings().min_available_disk_space_percent <= 100,
          "redo_log setting 'min_available_disk_space_percent' cannot be above 100: "
          "`redo_log.min_available_disk_space_percent` is a share of the disk, from 0 to 100");
  require(get_qos_settings().default_queue_length != 0, "qos setting 'default_queue_length' cannot be set to 0");
  require(get_max_send_queue_length() != 0, "setting 'max_send_queue_length' cannot be set to 0");
  // A value equal to `max_message_bytes` is refused as well.
  require(get_max_send_queue_bytes() > max_message_bytes,
          "setting 'max_send_queue_bytes' must be larger than " + std::to_string(max_message_bytes));
  const std::uint64_t in_all = settings_.engine.max_send_queue_bytes_in_all;
  // If `max_send_queue_bytes` is N, then 0, N and more pass, while 1 to N - 1 are refused.
  require(in_all == 0 || in_all >= get_max_send_queue_bytes(),
          "setting 'max_send_queue_bytes_in_all' must be 0 or at least 'max_send_queue_bytes'");
}

void BrokerOptions::persist_options() const {
  const std::string text = settings_.to_json() + '\n';  // a text file ends with a line end
  SYLVAN_DEBUG(l1, "BrokerOptions", "Writing broker.json", text);
  loader_.do_write_config({text.begin(), text.end()});
}

bool BrokerOptions::print_information(int argc, const char* const* argv) {
  try {
    // The options store into these values, which must therefore exist for as long as `options` is
    // used and are dropped afterwards.
    BrokerSettings defaults;
    const po::options_description options = describe_options(defaults);
    return print_help_or_version(CommandLine(argc, argv, options), options);
  } catch (const std::exception& failure) {
    throw exception(config_error::option_parse_error, failure.what());
  }
}

int BrokerOptions::parse(int argc, const char* const* argv) {
  try {
    return apply_command_line(argc, argv);
  } catch (const std::exception& failure) {
    throw exception(config_error::option_parse_error, failure.what());
  }
}

BrokerOptions::Outcome BrokerOptions::apply_command_line(int argc, const char* const* argv) {
  // Works on a copy that replaces `settings_` only at the end, so an option that throws halfway
  // leaves the loaded values as they were.
  BrokerSettings changed = settings_;
  const po::options_description options = describe_options(changed);
  const CommandLine given(argc, argv, options);
  // The help and the version are printed even if the document was unusable, but the exit code is
  // then 1.
  if (print_help_or_version(given, options)) return valid_ ? finished : failed;
  if (!valid_) return failed;
  if (given.has("log_level")) changed.logging.level = read_logging_level(given.text("log_level"));
  if (given.has("debug_level")) changed.logging.debug_level = to_debug_level(given.text("debug_level"));
  // Comes after the levels because it opens the file for appending, which can create it; a wrong
  // level word has thrown by then.
  if (given.has("log_file")) changed.set_log_file(given.text("log_file"));
  settings_ = changed;
  return start;
}

const std::string& BrokerOptions::get_http_address() const { return get_ip_address(settings_.http); }
const std::string& BrokerOptions::get_https_address() const { return get_ip_address(settings_.https); }

}  // namespace drovan
