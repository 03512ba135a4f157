/*
 * Holds the message texts of the error codes and the category objects that serve them. Each
 * function keeps a static table and a static TableErrorCategory that refers to it, and returns
 * that category by reference. make_error_code calls these functions to pair a number with its
 * category; the text is searched for later, when message() is called. Nothing checks at compile
 * time that a table is complete, so an enumerator without a row still works as a code but shows
 * its category's `<Unknown ...>` text.
 */
#include "core/error.h"

namespace drovan {

// The category is a function-local static, so it is ready whenever another static object's
// initialiser asks for it, whatever the order in which source files are initialised.
const std::error_category& network_error_category() {
  using enum network_error;
  // The table must be static: the category keeps only a span over it, which would dangle after the
  // return if this were an ordinary local array.
  static constexpr ErrorText texts[] = {
      {http_resolve_failed, "Cannot resolve HTTP address"},
      {http_connect_failed, "Cannot connect via HTTP to host"},
      {http_connection_write_failed, "Cannot write on HTTP connection"},
      {http_connection_read_failed, "Cannot read from HTTP connection"},
      {http_accept_failed, "Error accepting HTTP connection"},
      {acceptor_not_ready, "acceptor is not ready to accept incoming connections"},
      {http_listen_failed, "Error on listen for HTTP connection"},
      {http_payload_read_failed, "Error reading HTTP payload"},
      {http_target_invalid, "HTTP target is invalid"},
      {connection_shutdown_failed, "Error on shutting down connection"},
      {http_post_failed, "HTTP post request failed"},
      {http_post_called_twice, "Called HTTP post multiple times before response was received"},
      {http_response_invalid, "HTTP response invalid"},
      {http_status_not_ok, "HTTP status code not 'OK'"},
      {websocket_connect_failed, "Cannot connect via WebSocket to host"},
      {websocket_handshake_failed, "WebSocket handshake failed"},
      {websocket_resolve_failed, "Cannot resolve WebSocket address"},
      {websocket_read_failed, "WebSocket read failed"},
      {websocket_write_failed, "WebSocket write failed"},
      {invalid_websocket_upgrade_request, "Invalid websocket upgrade request"},
      {bind_connection_to_link_failed, "Error on binding connection to link"},
      {link_not_requester, "This link is not a requester"},
      {link_not_responder, "This link is not a responder"},
      {upstream_connection_failed, "Error on upstream connection"},
      {websocket_payload_parse_failed, "Parsing of WebSocket payload failed"},
      {invalid_callback, "Invalid callback provided"},
      {connection_rejected, "Reject connection"},
      {improper_auth_value, "Improper auth value"},
      {auth_param_missing, "No auth value found in params"},
      {dsid_param_missing, "No dsid value found in params"},
      {connection_attempts_too_frequent, "Connection attempts on this DsId too frequently"},
      {records_left_out, "Records that a peer has caused were left out"},
      {connection_refused, "Refused a connection"},
      {refused_by_broker, "The broker refused the connection"},
  };
  // The last argument is the answer for numbers without a row. 1011, for instance, lies in a gap
  // between connection_shutdown_failed and http_post_failed, so message(1011) gives `<Unknown
  // network error>`.
  static const TableErrorCategory category("networking error", texts, "<Unknown network error>");
  // A std::error_code stores the address of this object, so it has to be returned by reference and
  // never as a copy.
  return category;
}

// A code passes through here when it is made: option_parse_error becomes the pair of 2004 and this
// category, and its message() is then `Error when parsing option`. An exception with the detail
// `port` shows `Error when parsing option: port`.
const std::error_category& config_error_category() {
  using enum config_error;
  // The text should make sense alone as well as in front of a colon and a detail, since
  // `exception` can be built either way.
  static constexpr ErrorText texts[] = {
      {illegal_command_line_option, "Illegal commandline option. Use --help to get all options"},
      {invalid_upstream_configuration, "Invalid upstream configuration"},
      {option_parse_error, "Error when parsing option"},
      {path_does_not_exist, "Path does not exist"},
      {option_value_error, "Option value error"},
      {unknown_setting, "Unknown key in broker.json, ignored"},
      {every_host_admitted, "New links from any host are admitted without a token"},
  };
  // 2001 and 2002 have no rows and get the unknown text.
  static const TableErrorCategory category("configuration error", texts, "<Unknown config error>");
  return category;
}

// Making a broker code costs no search, but constructing an `exception` from it does: the
// constructor asks for the message at once, which walks this table from the top and copies the
// text into a string.
const std::error_category& broker_error_category() {
  using enum broker_error;
  // Some texts are meant to be completed by a detail. link_not_found with the detail `abc` reads
  // `Link not found. DsId is: abc`, so a text must not end in a colon of its own. The 4096 in the
  // text of path_too_long is plain wording that no code here derives from a constant, so it has to
  // be edited by hand if the limit changes.
  static constexpr ErrorText texts[] = {
      {responder_failed, "Responder failed"},
      {timer_execution_failed, "Error executing internal timer"},
      {invoke_without_params, "Invoke has no params object"},
      {path_not_invokable, "Path is not invokable"},
      {json_parse_error, "JSON parse error"},
      {json_convert_error, "Convert to JSON error"},
      {base64_error, "Error on en/decoding Base64 data"},
      {empty_init_system_function, "Init system function is empty"},
      {actor_not_found, "Actor not found"},
      {incorrect_actor_type, "Incorrect actor type"},
      {link_already_added, "Link has already been added"},
      {child_not_found, "NodeActor could not find child"},
      {set_attribute_unsupported, "Attributes are not supported by 'set' method"},
      {set_reserved_config, "Reserved config key cannot be modified by 'set' method"},
      {remove_attribute_unsupported, "Attributes are not supported by 'remove' method"},
      {remove_reserved_config, "Reserved config key cannot be modified by 'remove' method"},
      {remove_regular_node_unsupported, "Regular nodes are not supported by 'remove' method"},
      {timestamp_error, "Timestamp error"},
      {internal_error, "Internal error"},
      {rapidjson_error, "RapidJSON library error"},
      {invalid_metadata_key, "Invalid metadata key name"},
      {file_not_found, "File not found"},
      {not_a_regular_file, "Not a regular file"},
      {conns_json_duplicate_name, "conns.json already contains an entry with name"},
      {link_not_found, "Link not found. DsId is"},
      {url_parse_error, "Error parsing URL"},
      {json_writer_error, "JsonWriter error"},
      {string_conversion_error, "String conversion error"},
      {invalid_permission_level, "Invalid permission level"},
      {permission_denied, "Permission denied"},
      {file_open_failed, "cannot open file"},
      {file_close_failed, "cannot close file"},
      {file_write_failed, "cannot write to file"},
      {file_sync_failed, "cannot sync file"},
      {file_rename_failed, "cannot rename file"},
      {link_disconnected, "link is disconnected"},
      {invalid_timerange, "Invalid timerange"},
      {token_connection_count_exceeded, "Token connection count exceeded"},
      {token_verification_failed, "Token verification failed"},
      {token_not_active, "Token not active"},
      {token_not_found, "Token not found"},
      {token_not_provided, "Token not provided"},
      {token_not_consumed, "Token not consumed"},
      {token_registry_add_error, "Token Registry addition error"},
      {token_registry_remove_error, "Token Registry removal error"},
      {token_registry_file_error, "Token Registry file error"},
      {token_registry_data_error, "Token Registry data error"},
      {actor_already_exists, "Failed to add actor as it already existed"},
      {log_level_changed, "Log level changed by user"},
      {boost_assertion_failed, "Boost assertion failed"},
      {invalid_writable, "Invalid writable"},
      {invalid_wire_format, "Invalid wire format"},
      {broker_json_parse_error, "broker.json parsing error"},
      {initialization_failed, "Initialization failed"},
      {invalid_worker_count, "Invalid number of worker specified"},
      {invalid_permission_format, "Invalid permission format"},
      {conns_json_name_not_found, "conns.json file does not contain an entry with name"},
      {invalid_permission_list_format, "Invalid permission list format"},
      {invalid_close, "Invalid close"},
      {value_too_large, "Value too large"},
      {too_many_nodes, "Too many nodes"},
      {path_too_deep, "Path has too many segments"},
      {list_too_long, "List has more children than the broker keeps of one node"},
      {message_too_long, "Too long for one message"},
      {too_many_links, "Too many links"},
      {too_many_streams, "Too many open streams on this link"},
      {too_many_subscriptions, "Too many subscriptions on this link"},
      {slow_consumer, "Slow consumer: the peer has stayed far behind what the broker holds for it"},
      {queue_bound_reached, "Queue bound reached, oldest values dropped"},
      {network_thread_stalled, "A network thread was held up, and with it every socket that it serves"},
      {log_records_dropped, "Log records dropped, since their destination fell behind"},
      {memory_ceiling_reached, "Memory ceiling reached: nothing new is taken until the broker holds less"},
      {memory_ceiling_left, "Memory below its ceiling again"},
      {dropped_at_memory_ceiling, "Dropped at the memory ceiling: the peer held the most of what the broker holds"},
      {stream_not_taken, "Stream ended: the requester does not take its rows as fast as they come"},
      {address_quota_reached, "The address has as many new links as one address may have"},
      {strangers_share_reached, "Links without a token have taken all the room that they may have"},
      {too_many_hellos, "The address has as many hellos waiting as one address may have"},
      {path_too_long, "Path too long: a path has at most 4096 bytes"},
      {data_too_large, "The values under /data hold as many bytes as the broker keeps there"},
      {peer_timed_out, "Peer timed out: its connection is closed"},
  };
  // internal_error has the same text here as in the orn table. In a log, the category name or the
  // number, 3019 against 9018, tells them apart.
  static const TableErrorCategory category("broker error", texts, "<Unknown broker error>");
  return category;
}

// The numbers run from 4000 to 4009 without a gap, and each has a row, so the unknown text appears
// only for a number outside that range.
const std::error_category& crypto_error_category() {
  using enum crypto_error;
  // A code added as 4010 also needs its row here. Without one the program still builds, and the
  // code shows up as `<Unknown crypto error>`.
  static constexpr ErrorText texts[] = {
      {urandom_read_failed, "Cannot read from /dev/urandom to seed random number generator"},
      {weak_random_number, "Random number is cryptographically not strong enough"},
      {hash_error, "Error on building a hash"},
      {key_error, "Error on crypto key handling"},
      {key_store_error, "Key store error"},
      {self_signed_certificates_allowed, "Self signed TLS certificates are allowed"},
      {certificate_validation_failed, "Validation of certificate failed"},
      {ssl_configuration_error, "SSL configuration error"},
      {invalid_token_hash_length, "Invalid token hash length"},
      {malformed_token_hash, "Malformed token hash"},
  };
  // The name is what the standard stream operator prints before the number: key_error written to a
  // stream as a std::error_code gives `crypto error:4003`. Changing a name therefore changes such
  // output.
  static const TableErrorCategory category("crypto error", texts, "<Unknown crypto error>");
  return category;
}

// Keeps the protocol codes apart from those of the broker: even an equal number would not compare
// equal, because the category is part of the comparison.
const std::error_category& dsa_protocol_error_category() {
  using enum dsa_protocol_error;
  // Each pair goes through the ErrorText constructor, which turns the enumerator into an int and
  // keeps the pointer to the text. String literals last for the whole program, so the pointers
  // stay valid.
  static constexpr ErrorText texts[] = {
      {malformed_list_response, "Malformed list response"},
      {malformed_subscription_update, "Malformed subscription update"},
      {unexpected_result_column_count, "Unexpected number of stream action result columns"},
      {wrong_result_type, "Stream action result has the wrong type"},
      {unknown_enum_value, "Unknown enum value"},
      {malformed_dsid, "Malformed DsId"},
      {unknown_message_format, "Unknown message format"},
      {unknown_rid, "Response to an unknown rid"},
      {unknown_sid, "Value of an unknown sid"},
  };
  // The array converts to a span that takes its length from the array's type, so a new row needs
  // no count to be adjusted.
  static const TableErrorCategory category("dsa protocol error", texts, "<Unknown dsa protocol error>");
  return category;
}

// value_type_to_string uses this category: for `none` it throws with the text `ValueType
// conversion error: Cannot convert empty value type to string`, the first half of which comes from
// the table below.
const std::error_category& node_error_category() {
  using enum node_error;
  // The `using enum` above lets the rows name their codes without a prefix and ends with the
  // function, so the names do not leak into the other tables.
  static constexpr ErrorText texts[] = {
      {no_serialization_file, "no serialization file found"},
      {invalid_serialization_path, "invalid serialization path"},
      {invalid_serialization_file, "not a valid serialization file"},
      {node_builder_error, "Node builder error"},
      {node_update_error, "Error on node update description"},
      {no_serializer, "No serializer provided"},
      {value_type_conversion_error, "ValueType conversion error"},
      {invalid_subscription, "Invalid subscription"},
      {node_creation_failed, "Cannot create node"},
  };
  // 6003, 6004, 6007, 6010 and 6012 are gaps and give the unknown text.
  static const TableErrorCategory category("node error", texts, "<Unknown node error>");
  return category;
}

// These numbers are small enough to coincide with the system's errno values. The category keeps
// them apart, so code that handles them must compare whole std::error_code values and not the bare
// value().
const std::error_category& redo_log_error_category() {
  using enum redo_log_error;
  // invalid_data is found under 0 like any other row, because the search compares plain numbers
  // and gives 0 no special meaning. Its message is thus `Invalid data`, although the code tests as
  // false.
  static constexpr ErrorText texts[] = {
      {invalid_data, "Invalid data"},
      {write_error, "Write error"},
      {unsupported_version, "Unsupported version"},
      {invalid_header, "Invalid header"},
      {path_error, "Path error"},
      {consistency_error, "Consistency error"},
      {invalid_id, "Invalid ID"},
      {cleanup_error, "Cleanup error"},
      {insufficient_space, "Insufficient space"},
      {space_info_failed, "Fetching filesystem space info failed"},
      {log_bound_reached, "Log bound reached"},
  };
  // The unknown text also answers for 7, the one gap between 0 and 11.
  static const TableErrorCategory category("redo log error", texts, "<Unknown redo log error>");
  return category;
}

}  // namespace drovan

namespace veltra::orn_sdk {

using drovan::ErrorText;
using drovan::TableErrorCategory;

// Defined in this namespace because it is declared here; drovan reaches the same function through
// a using-declaration. handle_exception relies on it for the codes that it gives to foreign
// exceptions.
const std::error_category& orn_error_category() {
  using enum orn_error;
  // Rows may stand in any order, since the search goes by number: unknown_dslink_json_key, 9023,
  // comes before invalid_remove_operation, 9021. If a number stood twice, the first row would win.
  static constexpr ErrorText texts[] = {
      {path_not_found, "Path not found"},
      {config_not_found, "Config value not found"},
      {attribute_not_found, "Attribute value not found"},
      {value_type_not_set, "Value type not set on node"},
      {value_not_settable, "Value cannot be set"},
      {invalid_stream, "Invalid stream"},
      {unknown_error, "Unknown error"},
      {editor_value_type_mismatch, "Action editor can not be used with this value type"},
      {no_node_defined, "No node defined yet"},
      {editor_type_not_allowed, "Only editor types textarea, password, daterange, and date allowed"},
      {bad_optional_value, "Bad Optional value"},
      {replace_end_before_start, "End index for table replace modifier is smaller than the start index"},
      {illegal_variant_operation, "Illegal Variant operation"},
      {invalid_link_type, "Invalid link type specified"},
      {node_not_writable, "Node is not writable"},
      {invalid_name_characters, "Invalid name characters specified; use the display name instead"},
      {internal_error, "Internal error"},
      {no_dslink_json, "No dslink.json found"},
      {invalid_dslink_json, "Invalid dslink.json"},
      {unknown_dslink_json_key, "Unknown key in dslink.json, ignored"},
      {invalid_remove_operation, "Invalid remove operation"},
      {invalid_permission, "Invalid permission specified"},
  };
  // 9005 and 9016 have no rows, so a code made from either number by a cast would show this
  // unknown text.
  static const TableErrorCategory category("orn error", texts, "<Unknown orn error>");
  return category;
}

}  // namespace veltra::orn_sdk
