#pragma once

// What a requester's callbacks receive.

#include <cstdint>
#include <limits>
#include <system_error>

#include "core/optional.h"
#include "core/variant.h"

namespace drovan {
enum class StreamModifier : std::uint32_t { none, insert, replace };
}

namespace veltra::orn_sdk {

/// The state of a request after a response; `none` when the response does not say.
enum class StreamStatus : std::uint32_t { none, initialize, open, closed };

struct ListResponse {
  StreamStatus stream = StreamStatus::none;
  /// The rows: `[name, description]` for configs, attributes and children, a map for a child that is gone.
  Variant updates;
  /// Null unless the peer refused the request.
  Variant error;
};

/// How the rows of an invoke response apply to those before them.
struct ActionStreamMetaData {
  enum class Mode : std::uint32_t { refresh, append, stream };

  Optional<Mode> mode;
  drovan::StreamModifier modifier = drovan::StreamModifier::none;
  std::uint64_t start_index = 0;
  std::uint64_t end_index = 0;
};

struct InvokeResponse {
  StreamStatus stream = StreamStatus::none;
  Variant columns;
  /// The rows, each an array of cells.
  Variant updates;
  Optional<ActionStreamMetaData> meta;
  /// Null unless the action failed or the peer refused it.
  Variant error;
};

/// One value of a subscribed node.
struct SubscriptionUpdate {
  /// Decodes a row, `[sid, value, ts]` or a map. When it is malformed, sets `ec`, says why in `why` and returns what
  /// was read so far; otherwise leaves both alone. The row is a peer's: what to log of it is the caller's to decide.
  static SubscriptionUpdate make_subscription_update(Variant update, std::error_code& ec, std::string& why);

  std::uint32_t sid = std::numeric_limits<std::uint32_t>::max();
  /// As the peer sent it: normally the text of a timestamp.
  Variant ts;
  Variant value;
  /// Only from a row that has no value.
  Variant status;
  /// From a peer that sends them, the value's id in its node's sequence there (0: none), and whether the peer may
  /// have sent it before.
  std::uint64_t source_id = 0;
  bool again = false;
};

}  // namespace veltra::orn_sdk

namespace drovan {
// `drovan::ListResponse` is another type: the rows of a list, sorted by their meaning.
using veltra::orn_sdk::ActionStreamMetaData;
using veltra::orn_sdk::InvokeResponse;
using veltra::orn_sdk::StreamStatus;
using veltra::orn_sdk::SubscriptionUpdate;
}  // namespace drovan
