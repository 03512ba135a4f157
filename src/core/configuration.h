#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/limits.h"
#include "core/time_limits.h"

namespace veltra::orn_sdk {

inline constexpr const char* default_cipher_list =
    "HIGH:!AES256-SHA:!DHE-RSA-AES256-SHA:!ECDHE-RSA-AES256-SHA:!CAMELLIA:!aNULL";

/// How a TLS client checks the server.
struct SSLOptions {
  bool self_signed_tls_certificate_allowed = false;
  std::string certs_path = "ca";  ///< A folder of CA certificates in OpenSSL's hashed layout.
  std::string ca_file = "ca/ca-bundle.crt";
  std::string cipher_list = default_cipher_list;
  bool verify_peer = true;
};

/// The on-disk queues of QoS level 3.
struct RedoLogSettings {
  std::string path = ".redo";
  std::uint64_t max_entries_per_file = 1024;
  std::uint64_t max_size_per_file_bytes = 0;
  std::uint64_t max_files_per_log = 0;
  bool flush_after_write = true;
  bool automatic_recovery = true;
  bool write_encrypted_values = true;
  std::uint64_t min_available_disk_space_threshold_mb = 50;
  /// The share of its file system, in percent, that a log leaves free, beside the megabytes above; 0: none.
  std::uint64_t min_available_disk_space_percent = 5;
  /// What the files of one node's log hold in all, past which the oldest file goes, confirmed or not; 0: no bound.
  std::uint64_t max_bytes_per_log = std::uint64_t{512} << 20;
  /// Log files held open at once by the whole process; 0: no bound.
  std::uint64_t max_open_files = default_max_open_files;

  /// Well below the 1024 descriptors that a process gets by default, which its sockets need as well.
  static constexpr std::uint64_t default_max_open_files = 256;
};

struct QoSSettings {
  std::uint64_t default_queue_length = 1024;
  std::uint64_t max_queue_bytes = 8 << 20;  ///< Of the values that one node queues in memory; 0: no bound.
  /// What the memory queues of all nodes hold for one subscribing link, connected or not; 0: no bound.
  std::uint64_t max_queue_bytes_per_link = 32 << 20;
};

struct SerializerSettings {
  std::uint64_t serialization_frequency = 1000;  ///< Milliseconds between two saves of the node tree.
  bool serialize_values = true;
  std::uint64_t max_value_bytes = 0;  ///< The longest value, as JSON, that a node saved with its value takes; 0: any.
  std::uint64_t max_saved_bytes = 0;  ///< The values of all nodes saved with their value, as JSON, together; 0: any.
};

}  // namespace veltra::orn_sdk

namespace drovan {

using veltra::orn_sdk::QoSSettings;
using veltra::orn_sdk::RedoLogSettings;
using veltra::orn_sdk::SerializerSettings;
using veltra::orn_sdk::SSLOptions;

class Key;

namespace ssl_utils {

/// The files of a TLS server, all PEM.
struct SSLServerOptions {
  std::string cert_name = "server.pem";
  std::string cert_key_name = "key.pem";
  std::string cert_chain_file = "server.ca-bundle";
  std::string tmp_dh_file = "dhparams.pem";
  std::string cipher_list = veltra::orn_sdk::default_cipher_list;
};

}  // namespace ssl_utils

/// All settings of the engine. Copies share the key.
struct Configuration {
  std::shared_ptr<const Key> key;
  TimeLimits time_limits;
  std::uint64_t number_of_worker = 1;
  SSLOptions ssl_options;
  RedoLogSettings redo_log_settings;
  QoSSettings qos_settings;
  std::uint64_t max_list_children = 100000;  ///< Children that a broker keeps of one node of a link.
  SerializerSettings serializer_settings;
  ssl_utils::SSLServerOptions ssl_server_options;
  std::uint32_t max_send_queue_length = 8;  ///< Messages a link may have sent without an acknowledgement.
  /// What a link may have built for its peer and not yet had acknowledged, in bytes, before it stops reading from
  /// the peer and lets values wait in their queues. Larger than the largest message, so that one always fits.
  std::uint64_t max_send_queue_bytes = default_max_send_queue_bytes;
  /// What all links together may hold for their peers, in bytes; past it, reading stops from those that hold most.
  /// 0: no bound, as for a link program, whose one peer is its broker.
  std::uint64_t max_send_queue_bytes_in_all = 0;
  /// Lists and invokes that a peer may have open on one link at once; 0: no bound.
  std::uint64_t max_streams_per_link = 0;
  /// Nodes that a peer may have subscribed on one link at once; 0: no bound.
  std::uint64_t max_subscriptions_per_link = 0;
  /// Of those, the paths that had no node when they were subscribed, which a link program keeps only for the
  /// connection that asked: its broker asks again when it returns. 0: they count only as subscriptions, and a broker
  /// keeps those of QoS 2 and 3 while their subscriber is away.
  std::uint64_t max_unserved_subscriptions = 10'000;
  /// What the process may hold in all before it takes nothing new and drops the peers that hold most; 0: no ceiling,
  /// as for a link program.
  std::uint64_t memory_ceiling_bytes = 0;

  static constexpr std::uint64_t default_max_send_queue_bytes = max_message_bytes + (8 << 20);

  /// Where a broker starts from, before the worker count and memory ceiling of its machine: it accepts the
  /// self-signed certificates of the brokers it connects to, and it bounds what each of its many peers may cost.
  static Configuration broker_defaults() {
    Configuration defaults;
    defaults.ssl_options.self_signed_tls_certificate_allowed = true;
    defaults.serializer_settings.max_value_bytes = 1 << 20;
    defaults.serializer_settings.max_saved_bytes = std::uint64_t{64} << 20;
    defaults.max_send_queue_bytes_in_all = std::uint64_t{256} << 20;
    defaults.max_streams_per_link = 10'000;
    defaults.max_subscriptions_per_link = 100'000;
    defaults.max_unserved_subscriptions = 0;
    return defaults;
  }
};

/// The settings as a System keeps them: const from the moment they are made, so that any thread may read them
/// without a lock for as long as the System lives.
using ImmutableConfiguration = const Configuration;

}  // namespace drovan
