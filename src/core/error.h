/*
 * Defines the error codes, one enumeration per area, and the exception that carries them. An
 * enumerator becomes a std::error_code through the is_error_code_enum specialisations at the end,
 * which let the std::error_code constructor call the make_error_code beside the enumeration; that
 * function pairs the number with its category. The category supplies the text later, found by
 * number in a table of ErrorText rows. A new code therefore needs an enumerator here and a row in
 * its category's table, and a new enumeration also needs a category function, a make_error_code
 * and a specialisation.
 */
#pragma once

#include <span>
#include <string>
#include <system_error>

namespace veltra::orn_sdk {

// Every code below keeps its number for good: log lines show it, operators grep for it and the documentation quotes
// it. A code that is no longer raised leaves its number unused; a new code goes at the end of its enumeration and
// takes the number after the last one.

enum class orn_error {
  path_not_found = 9000,
  config_not_found = 9001,
  attribute_not_found = 9002,
  value_type_not_set = 9003,
  value_not_settable = 9004,
  // 9005 is a gap, as is 9016 further down; a new code must not fill either.
  invalid_stream = 9006,
  // handle_exception returns this for a thrown object that does not derive from std::exception.
  unknown_error = 9007,
  editor_value_type_mismatch = 9008,
  no_node_defined = 9009,
  editor_type_not_allowed = 9010,
  bad_optional_value = 9011,
  replace_end_before_start = 9012,
  illegal_variant_operation = 9013,
  invalid_link_type = 9014,
  node_not_writable = 9015,
  invalid_name_characters = 9017,
  // handle_exception returns this for a std::exception that is not an `exception`, even for a
  // plain std::system_error that holds a code of its own.
  internal_error = 9018,
  no_dslink_json = 9019,
  invalid_dslink_json = 9020,
  invalid_remove_operation = 9021,
  invalid_permission = 9022,
  unknown_dslink_json_key = 9023,
};

// Returns the same object on each call. Two std::error_code values are equal only if they refer to
// the same category object and hold the same number, so a second instance would make equal codes
// differ.
const std::error_category& orn_error_category();
// Must stay in the namespace of orn_error, where std::error_code finds it by argument-dependent
// lookup.
inline std::error_code make_error_code(orn_error code) { return {static_cast<int>(code), orn_error_category()}; }

/// What synchronous code throws: an error code and, optionally, a detail.
class exception : public std::system_error {
 public:
  // Leaves detail() empty, and what() is then the bare message without a colon.
  explicit exception(const std::error_code& code);
  // A null detail is accepted and counts as an empty one.
  exception(const std::error_code& code, const char* detail);
  exception(const std::error_code& code, const std::string& detail);
  ~exception() override;

  /// The code's message, followed by ": " and the detail if one was given.
  const char* what() const noexcept override { return what_.c_str(); }
  // The reference lives as long as the exception, so copy the string if it must outlast the
  // handler.
  const std::string& detail() const noexcept { return detail_; }

 private:
  void build_what(const std::error_code& code, const std::string& detail);

  // Kept as a member because what() is noexcept and returns a pointer that must stay valid after
  // the call.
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
  http_resolve_failed = 1001,
  http_connect_failed = 1002,
  http_connection_write_failed = 1003,
  http_connection_read_failed = 1004,
  http_accept_failed = 1005,
  acceptor_not_ready = 1006,
  http_listen_failed = 1007,
  http_payload_read_failed = 1008,
  http_target_invalid = 1009,
  connection_shutdown_failed = 1010,
  http_post_failed = 1012,
  http_post_called_twice = 1013,
  http_response_invalid = 1014,
  http_status_not_ok = 1015,
  websocket_connect_failed = 1016,
  websocket_handshake_failed = 1017,
  websocket_resolve_failed = 1018,
  websocket_read_failed = 1019,
  websocket_write_failed = 1020,
  invalid_websocket_upgrade_request = 1021,
  bind_connection_to_link_failed = 1022,
  link_not_requester = 1024,
  link_not_responder = 1025,
  upstream_connection_failed = 1026,
  websocket_payload_parse_failed = 1027,
  invalid_callback = 1028,
  connection_rejected = 1029,
  improper_auth_value = 1030,
  auth_param_missing = 1031,
  dsid_param_missing = 1032,
  connection_attempts_too_frequent = 1034,
  records_left_out = 1036,
  connection_refused = 1037,
  refused_by_broker = 1038,
};

const std::error_category& network_error_category();
inline std::error_code make_error_code(network_error code) {
  return {static_cast<int>(code), network_error_category()};
}

enum class config_error {
  illegal_command_line_option = 2000,
  invalid_upstream_configuration = 2003,
  option_parse_error = 2004,
  path_does_not_exist = 2005,
  // Like every_host_admitted below, this is worded as a notice and not as a failure: the key is
  // ignored.
  option_value_error = 2006,
  unknown_setting = 2007,
  every_host_admitted = 2008,
};

const std::error_category& config_error_category();
inline std::error_code make_error_code(config_error code) { return {static_cast<int>(code), config_error_category()}; }

enum class broker_error {
  responder_failed = 3000,
  timer_execution_failed = 3002,
  invoke_without_params = 3003,
  path_not_invokable = 3004,
  json_parse_error = 3005,
  json_convert_error = 3006,
  base64_error = 3007,
  empty_init_system_function = 3008,
  actor_not_found = 3009,
  incorrect_actor_type = 3010,
  link_already_added = 3011,
  child_not_found = 3012,
  set_attribute_unsupported = 3013,
  set_reserved_config = 3014,
  remove_attribute_unsupported = 3015,
  remove_reserved_config = 3016,
  remove_regular_node_unsupported = 3017,
  timestamp_error = 3018,
  // Distinct from orn_error::internal_error, which has the same message but the number 9018; a
  // comparison with one does not match the other.
  internal_error = 3019,
  rapidjson_error = 3020,
  invalid_metadata_key = 3021,
  file_not_found = 3022,
  not_a_regular_file = 3023,
  conns_json_duplicate_name = 3026,
  link_not_found = 3027,
  url_parse_error = 3028,
  json_writer_error = 3030,
  string_conversion_error = 3031,
  // Raised when a word cannot be read as a level. The opposite direction, a level that has no
  // word, raises invalid_permission_format.
  invalid_permission_level = 3032,
  permission_denied = 3033,
  file_open_failed = 3034,
  file_close_failed = 3035,
  file_write_failed = 3036,
  file_sync_failed = 3039,
  file_rename_failed = 3040,
  link_disconnected = 3041,
  invalid_timerange = 3042,
  token_connection_count_exceeded = 3043,
  token_verification_failed = 3044,
  token_not_active = 3045,
  token_not_found = 3046,
  token_not_provided = 3047,
  token_not_consumed = 3048,
  token_registry_add_error = 3049,
  token_registry_remove_error = 3050,
  token_registry_file_error = 3051,
  token_registry_data_error = 3052,
  actor_already_exists = 3053,
  log_level_changed = 3054,
  // Carried by boost_assert_error, with the file, line, function and expression in the detail.
  boost_assertion_failed = 3055,
  invalid_writable = 3056,
  invalid_wire_format = 3057,
  broker_json_parse_error = 3059,
  initialization_failed = 3060,
  invalid_worker_count = 3061,
  invalid_permission_format = 3062,
  conns_json_name_not_found = 3063,
  invalid_permission_list_format = 3064,
  invalid_close = 3065,
  value_too_large = 3066,
  too_many_nodes = 3067,
  path_too_deep = 3068,
  list_too_long = 3069,
  message_too_long = 3070,
  too_many_links = 3071,
  too_many_streams = 3072,
  too_many_subscriptions = 3073,
  slow_consumer = 3074,
  queue_bound_reached = 3075,
  network_thread_stalled = 3076,
  log_records_dropped = 3077,
  memory_ceiling_reached = 3078,
  memory_ceiling_left = 3079,
  dropped_at_memory_ceiling = 3080,
  stream_not_taken = 3081,
  address_quota_reached = 3082,
  strangers_share_reached = 3083,
  too_many_hellos = 3084,
  path_too_long = 3085,
  data_too_large = 3086,
  peer_timed_out = 3087,
};

const std::error_category& broker_error_category();
inline std::error_code make_error_code(broker_error code) { return {static_cast<int>(code), broker_error_category()}; }

enum class crypto_error {
  urandom_read_failed = 4000,
  weak_random_number = 4001,
  hash_error = 4002,
  key_error = 4003,
  key_store_error = 4004,
  self_signed_certificates_allowed = 4005,
  certificate_validation_failed = 4006,
  ssl_configuration_error = 4007,
  invalid_token_hash_length = 4008,
  malformed_token_hash = 4009,
};

const std::error_category& crypto_error_category();
inline std::error_code make_error_code(crypto_error code) { return {static_cast<int>(code), crypto_error_category()}; }

enum class dsa_protocol_error {
  malformed_list_response = 5000,
  malformed_subscription_update = 5001,
  unexpected_result_column_count = 5002,
  wrong_result_type = 5003,
  unknown_enum_value = 5004,
  malformed_dsid = 5005,
  unknown_message_format = 5006,
  unknown_rid = 5007,
  unknown_sid = 5008,
};

const std::error_category& dsa_protocol_error_category();
inline std::error_code make_error_code(dsa_protocol_error code) {
  return {static_cast<int>(code), dsa_protocol_error_category()};
}

enum class node_error {
  no_serialization_file = 6000,
  invalid_serialization_path = 6001,
  invalid_serialization_file = 6002,
  node_builder_error = 6005,
  node_update_error = 6006,
  no_serializer = 6008,
  // Raised by value_type_to_string for `none` and for numbers outside ValueType.
  value_type_conversion_error = 6009,
  invalid_subscription = 6011,
  node_creation_failed = 6013,
};

const std::error_category& node_error_category();
inline std::error_code make_error_code(node_error code) { return {static_cast<int>(code), node_error_category()}; }

/// The first code is 0 and so tests as false: compare with it instead.
enum class redo_log_error {
  // `if (code)` is false for this one, yet it is not equal to a default std::error_code, because
  // that one belongs to the system category.
  invalid_data = 0,
  write_error = 1,
  unsupported_version = 2,
  invalid_header = 3,
  path_error = 4,
  consistency_error = 5,
  invalid_id = 6,
  cleanup_error = 8,
  insufficient_space = 9,
  space_info_failed = 10,
  log_bound_reached = 11,
};

const std::error_category& redo_log_error_category();
inline std::error_code make_error_code(redo_log_error code) {
  return {static_cast<int>(code), redo_log_error_category()};
}

/// One row of a category's table.
struct ErrorText {
  // A template, so that rows of any enumeration can be written as a plain `{code, text}` pair. The
  // enumeration's type is dropped here and only the number is kept, so a table must list codes of
  // its own category alone.
  template <typename Code>
  constexpr ErrorText(Code code, const char* message) : value(static_cast<int>(code)), text(message) {}

  int value;
  const char* text;
};

/// A category whose messages come from a table. The table and the texts must outlive it.
class TableErrorCategory : public std::error_category {
 public:
  // Stores the pointers and the span without copying what they refer to. Being constexpr, it lets
  // a static category be set up without run-time initialisation.
  constexpr TableErrorCategory(const char* name, std::span<const ErrorText> texts, const char* unknown)
      : name_(name), texts_(texts), unknown_(unknown) {}

  const char* name() const noexcept override { return name_; }
  // Gives the `unknown` text for a number that has no row, so any int may be passed.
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

// With this, an enumerator can be passed where a std::error_code is expected, as in
// `exception(broker_error::invalid_writable, text)`. A specialisation must be visible before the
// first such conversion.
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
// Names the same type as veltra::orn_sdk::orn_error, through the using-declaration above, so one
// specialisation serves both names.
template <>
struct std::is_error_code_enum<drovan::orn_error> : std::true_type {};
