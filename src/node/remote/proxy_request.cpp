#include "node/remote/proxy_request.h"

#include "core/error.h"
#include "protocol/protocol_utils.h"

namespace drovan {

void Caller::refuse(ISystem& system, const std::error_code& reason) const {
  if (!callback_only) {
    protocol_utils::send_error(system, rid, link, protocol_utils::error_type(reason), connection);
  }
  notify(callback, reason);
}

Variant error_to_relay(const std::error_code& error, Variant peer_error) {
  if (!error || !peer_error.is_null()) return peer_error;
  return Variant::MapType{{"type", error.message()}};
}

}  // namespace drovan
