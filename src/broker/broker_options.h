#pragma once

#include <cstdint>
#include <string>

#include "broker/broker_config_loader.h"
#include "broker/broker_settings.h"

namespace drovan {

/// The broker's settings: the built-in values, overridden by "broker.json", overridden by the command line.
///
/// It has no lock. Once the broker runs, only the default permissions may change, and only their one writer may read
/// them or persist the options.
class BrokerOptions {
 public:
  /// What `parse` returns. The first two are the host's exit code.
  enum Outcome : int { finished = 0, failed = 1, start = 2 };

  /// Reads the loader's document and creates the folders that it names; one that is unusable is logged and makes
  /// `parse` fail. Without a document, writes one with the built-in values, or throws.
  /// `loader` must outlive the options.
  explicit BrokerOptions(BrokerConfigLoader& loader);

  /// Applies the command line, or prints the help or the version. Throws `config_error::option_parse_error`.
  int parse(int argc, const char* const* argv);

  /// Prints the help text or the version to standard output, and returns true, if the command line asks for either.
  /// Reads and creates no file, so that it can run before any options exist. Throws as `parse` does.
  static bool print_information(int argc, const char* const* argv);

  /// Writes the present values, those from the command line too. Throws if it cannot.
  void persist_options() const;

  bool get_http_enabled() const { return settings_.http.enabled; }
  std::uint16_t get_http_port() const { return settings_.http.port; }
  ProtocolType get_http_protocol() const { return settings_.http.protocol; }
  bool get_https_enabled() const { return settings_.https.enabled; }
  std::uint16_t get_https_port() const { return settings_.https.port; }
  ProtocolType get_https_protocol() const { return settings_.https.protocol; }
  /// The wildcard address of a listener; empty if it is off.
  const std::string& get_http_address() const;
  const std::string& get_https_address() const;

  /// All the settings that follow, as the System takes them, but without a key.
  const Configuration& get_engine_configuration() const { return settings_.engine; }
  const SSLOptions& get_ssl_options() const { return settings_.engine.ssl_options; }
  const ssl_utils::SSLServerOptions& get_ssl_server_options() const { return settings_.engine.ssl_server_options; }
  const RedoLogSettings& get_redo_log_settings() const { return settings_.engine.redo_log_settings; }
  const QoSSettings& get_qos_settings() const { return settings_.engine.qos_settings; }
  const SerializerSettings& get_serializer_settings() const { return settings_.engine.serializer_settings; }
  std::uint32_t get_max_send_queue_length() const { return settings_.engine.max_send_queue_length; }
  std::uint64_t get_max_send_queue_bytes() const { return settings_.engine.max_send_queue_bytes; }
  std::uint64_t get_worker_count() const { return settings_.engine.number_of_worker; }

  LoggingOptions get_log_options() const { return settings_.logging; }
  /// Whether a new link from another host is admitted without a token.
  bool get_allow_all_links() const { return settings_.allow_all_links; }
  std::uint64_t get_max_data_nodes() const { return settings_.max_data_nodes; }
  std::uint64_t get_max_message_seconds() const { return settings_.max_message_seconds; }
  /// How many connections may be on their way to a link at once.
  const AdmissionSettings& get_admission_settings() const { return settings_.admission; }
  const PermissionList& get_default_permissions() const { return settings_.default_permissions; }
  void set_default_permissions(const PermissionList& list) { settings_.default_permissions = list; }

 private:
  bool read_document();
  void prepare_and_validate() const;
  Outcome apply_command_line(int argc, const char* const* argv);

  BrokerConfigLoader& loader_;
  BrokerSettings settings_;
  bool valid_ = true;
};

}  // namespace drovan
