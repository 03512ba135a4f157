#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "broker/broker_types.h"
#include "broker/handshake/pending_connections.h"
#include "core/configuration.h"
#include "core/logging.h"
#include "node/permission_list.h"

namespace drovan {

struct ListenerSettings {
  bool enabled = false;
  std::uint16_t port = 0;
  ProtocolType protocol = ProtocolType::dualstack;
};

/// What the broker may hold in all: `ceiling_bytes`, or where that is 0, `ceiling_percent` of the machine's memory
/// (of its control group's limit where that is lower).
struct MemorySettings {
  std::uint64_t ceiling_bytes = 0;
  std::uint64_t ceiling_percent = 40;

  std::uint64_t ceiling() const;
};

/// `to_logging_level`, which also takes "warn" (in any case) for warning, as links do.
LoggingLevel read_logging_level(const std::string& word);

/// All that "broker.json" holds.
struct BrokerSettings {
  /// The built-in values.
  BrokerSettings();

  /// Takes over what the document sets. Throws at the first bad value, and for a key that is one edit from a known one;
  /// other unknown keys are logged and kept.
  void read(const Variant& document);
  /// Pretty-printed, with every setting that `read` would not arrive at by itself, and the unknown keys that it kept.
  /// The worker count is there only if a document set it: the built-in one is this machine's core count, which a copy
  /// of the file must not carry elsewhere.
  std::string to_json() const;

  /// Throws `config_error::path_does_not_exist` if no file can be placed there.
  void set_log_file(const std::string& path);

  ListenerSettings http{.enabled = false, .port = 8100};
  ListenerSettings https{.enabled = true, .port = 8463};
  Configuration engine = Configuration::broker_defaults();  ///< Without a key.
  std::optional<std::uint64_t> workers_read;                ///< The worker count that a document set, if one did.
  LoggingOptions logging;
  PermissionList default_permissions{PermissionLevel::config};
  /// Whether new links from other hosts come in without a token. Off, so that a fresh broker lets no stranger in with
  /// the default permission level, which is enough to install and start programs through the link manager.
  bool allow_all_links = false;
  std::uint64_t max_data_nodes = 100'000;  ///< Below "/data", where every reader may make nodes.
  std::uint64_t max_message_seconds = 60;  ///< `TimeLimits::message_arrival`, which the broker sets from it.
  AdmissionSettings admission;
  MemorySettings memory;
  Variant unknown{VariantType::map};  ///< The keys that a document held and `read` does not know, in their sections.
  /// The document's keys, in its order, so that an unknown one goes back after the key that it followed.
  std::vector<std::string> key_order;
};

}  // namespace drovan
