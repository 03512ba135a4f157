#pragma once

#include <span>
#include <string>
#include <system_error>

namespace veltra::orn_sdk {

enum class orn_error {
  path_not_found = 9000,
  config_not_found,
  attribute_not_found,
  value_type_not_set,
  value_not_settable,
  invalid_config_name,
  invalid_stream,
  unknown_error,
  editor_value_type_mismatch,
  no_node_defined,
  editor_type_not_allowed,
  bad_optional_value,
  replace_end_before_start,
  illegal_variant_operation,
  invalid_link_type,
  node_not_writable,
  empty_name,
  invalid_name_characters,
  internal_error,
  no_dslink_json,
  invalid_dslink_json,
  invalid_remove_operation,
  invalid_permission,
};

const std::error_category& orn_error_category();
inline std::error_code make_error_code(orn_error code) { return {static_cast<int>(code), orn_error_category()}; }

/// What synchronous code throws: an error code and, optionally, a detail.
class exception : public std::system_error {
 public:
  explicit exception(const std::error_code& code);
  exception(const std::error_code& code, const char* detail);
  exception(const std::error_code& code, const std::string& detail);
  ~exception() override;

  /// The code's message, followed by ": " and the detail if one was given.
  const char* what() const noexcept override { return what_.c_str(); }
  const std::string& detail() const noexcept { return detail_; }

 private:
  void build_what(const std::error_code& code, const std::string& detail);

  std::string what_;
  std::string detail_;
};

}  // namespace veltra::orn_sdk

namespace drovan {

namespace orn_sdk = veltra::orn_sdk;

using veltra::orn_sdk::exception;
using veltra::orn_sdk::orn_error;
using veltra::orn_sdk::orn_error_category;

enum class network_error {
  http_shutdown_failed = 1000,
  http_resolve_failed,
  http_connect_failed,
  http_connection_write_failed,
  http_connection_read_failed,
  http_accept_failed,
  acceptor_not_ready,
  http_listen_failed,
  http_payload_read_failed,
  http_target_invalid,
  connection_shutdown_failed,
  http_read_failed,
  http_post_failed,
  http_post_called_twice,
  http_response_invalid,
  http_status_not_ok,
  websocket_connect_failed,
  websocket_handshake_failed,
  websocket_resolve_failed,
  websocket_read_failed,
  websocket_write_failed,
  invalid_websocket_upgrade_request,
  bind_connection_to_link_failed,
  link_registry_remove_failed,
  link_not_requester,
  link_not_responder,
  upstream_connection_failed,
  websocket_payload_parse_failed,
  invalid_callback,
  connection_rejected,
  improper_auth_value,
  auth_param_missing,
  dsid_param_missing,
  no_previous_connection_attempt,
  connection_attempts_too_frequent,
  internal_server_error,
  records_left_out,
  connection_refused,
};

const std::error_category& network_error_category();
inline std::error_code make_error_code(network_error code) {
  return {static_cast<int>(code), network_error_category()};
}

enum class config_error {
  illegal_command_line_option = 2000,
  zero_message_aggregation_limit,
  logging_not_initialized,
  invalid_upstream_configuration,
  option_parse_error,
  path_does_not_exist,
  option_value_error,
  unknown_setting,
};

const std::error_category& config_error_category();
inline std::error_code make_error_code(config_error code) { return {static_cast<int>(code), config_error_category()}; }

enum class broker_error {
  responder_failed = 3000,
  timer_init_failed,
  timer_execution_failed,
  invoke_without_params,
  path_not_invokable,
  json_parse_error,
  json_convert_error,
  base64_error,
  empty_init_system_function,
  actor_not_found,
  incorrect_actor_type,
  link_already_added,
  child_not_found,
  set_attribute_unsupported,
  set_reserved_config,
  remove_attribute_unsupported,
  remove_reserved_config,
  remove_regular_node_unsupported,
  timestamp_error,
  internal_error,
  rapidjson_error,
  invalid_metadata_key,
  file_not_found,
  not_a_regular_file,
  not_implemented,
  conns_json_invalid,
  conns_json_duplicate_name,
  link_not_found,
  url_parse_error,
  plugin_load_error,
  json_writer_error,
  string_conversion_error,
  invalid_permission_level,
  permission_denied,
  file_open_failed,
  file_close_failed,
  file_write_failed,
  file_flush_failed,
  file_handle_access_failed,
  file_sync_failed,
  file_rename_failed,
  link_disconnected,
  invalid_timerange,
  token_connection_count_exceeded,
  token_verification_failed,
  token_not_active,
  token_not_found,
  token_not_provided,
  token_not_consumed,
  token_registry_add_error,
  token_registry_remove_error,
  token_registry_file_error,
  token_registry_data_error,
  actor_already_exists,
  log_level_changed,
  boost_assertion_failed,
  invalid_writable,
  invalid_wire_format,
  invalid_broker_json,
  broker_json_parse_error,
  initialization_failed,
  invalid_worker_count,
  invalid_permission_format,
  conns_json_name_not_found,
  invalid_permission_list_format,
  invalid_close,
  value_too_large,
  too_many_nodes,
  path_too_deep,
  list_too_long,
  message_too_long,
  too_many_links,
  too_many_streams,
  too_many_subscriptions,
  slow_consumer,
  queue_bound_reached,
  network_thread_stalled,
  log_records_dropped,
  memory_ceiling_reached,
  memory_ceiling_left,
  dropped_at_memory_ceiling,
  stream_not_taken,
  address_quota_reached,
  strangers_share_reached,
  too_many_hellos,
};

const std::error_category& broker_error_category();
inline std::error_code make_error_code(broker_error code) { return {static_cast<int>(code), broker_error_category()}; }

enum class crypto_error {
  urandom_read_failed = 4000,
  weak_random_number,
  hash_error,
  key_error,
  key_store_error,
  self_signed_certificates_allowed,
  certificate_validation_failed,
  ssl_configuration_error,
  invalid_token_hash_length,
  malformed_token_hash,
};

const std::error_category& crypto_error_category();
inline std::error_code make_error_code(crypto_error code) { return {static_cast<int>(code), crypto_error_category()}; }

enum class dsa_protocol_error {
  malformed_list_response = 5000,
  malformed_subscription_update,
  unexpected_result_column_count,
  wrong_result_type,
  unknown_enum_value,
  malformed_dsid,
  unknown_message_format,
};

const std::error_category& dsa_protocol_error_category();
inline std::error_code make_error_code(dsa_protocol_error code) {
  return {static_cast<int>(code), dsa_protocol_error_category()};
}

enum class node_error {
  no_serialization_file = 6000,
  invalid_serialization_path,
  invalid_serialization_file,
  not_a_json_object,
  not_a_json_member,
  node_builder_error,
  node_update_error,
  child_node_not_found,
  no_serializer,
  value_type_conversion_error,
  node_path_not_found,
  invalid_subscription,
  persistent_queue_missed_values,
  node_creation_failed,
};

const std::error_category& node_error_category();
inline std::error_code make_error_code(node_error code) { return {static_cast<int>(code), node_error_category()}; }

/// The first code is 0 and so tests as false: compare with it instead.
enum class redo_log_error {
  invalid_data = 0,
  write_error,
  unsupported_version,
  invalid_header,
  path_error,
  consistency_error,
  invalid_id,
  metadata_error,
  cleanup_error,
  insufficient_space,
  space_info_failed,
  log_bound_reached,
};

const std::error_category& redo_log_error_category();
inline std::error_code make_error_code(redo_log_error code) {
  return {static_cast<int>(code), redo_log_error_category()};
}

/// One row of a category's table.
struct ErrorText {
  template <typename Code>
  constexpr ErrorText(Code code, const char* message) : value(static_cast<int>(code)), text(message) {}

  int value;
  const char* text;
};

/// A category whose messages come from a table. The table and the texts must outlive it.
class TableErrorCategory : public std::error_category {
 public:
  constexpr TableErrorCategory(const char* name, std::span<const ErrorText> texts, const char* unknown)
      : name_(name), texts_(texts), unknown_(unknown) {}

  const char* name() const noexcept override { return name_; }
  std::string message(int value) const override;

 private:
  const char* name_;
  std::span<const ErrorText> texts_;
  const char* unknown_;
};

/// Thrown in place of an abort when an assertion inside Boost fails.
class boost_assert_error : public exception {
 public:
  using exception::exception;
  ~boost_assert_error() override;
};

/// Logs the exception that is being handled and returns its code. Call it only inside a catch handler.
std::error_code handle_exception();

}  // namespace drovan

template <>
struct std::is_error_code_enum<drovan::network_error> : std::true_type {};
template <>
struct std::is_error_code_enum<drovan::config_error> : std::true_type {};
template <>
struct std::is_error_code_enum<drovan::broker_error> : std::true_type {};
template <>
struct std::is_error_code_enum<drovan::crypto_error> : std::true_type {};
template <>
struct std::is_error_code_enum<drovan::dsa_protocol_error> : std::true_type {};
template <>
struct std::is_error_code_enum<drovan::node_error> : std::true_type {};
template <>
struct std::is_error_code_enum<drovan::redo_log_error> : std::true_type {};
template <>
struct std::is_error_code_enum<drovan::orn_error> : std::true_type {};
