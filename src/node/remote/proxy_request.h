#pragma once

#include <cstdint>
#include <memory>
#include <system_error>

#include "core/actor_interfaces.h"

namespace drovan {

/// Who asks a proxy, and with how much of their rights.
///
/// What a lister or a subscriber keeps shares its groups through `RemoteLink::share`; a request that is only checked
/// borrows the caller's for the call.
struct Credentials {
  /// Valid only while `groups` lives: neither copies nor keeps them.
  static Credentials borrowed(const Groups& groups, PermissionLevel permit) {
    return {std::shared_ptr<const Groups>(std::shared_ptr<const Groups>(), &groups), permit};
  }

  std::shared_ptr<const Groups> groups;  // never null
  PermissionLevel permit;
};

/// A request to a proxy that is to be answered.
struct Caller {
  /// Sends the requester an error response for `reason`, unless the caller is only a callback, and calls it.
  void refuse(ISystem& system, const std::error_code& reason) const;

  LinkNodePath link;
  std::uint32_t rid = 0;
  Callback callback;
  bool callback_only = false;    // no response goes to `link`
  std::uint64_t connection = 0;  // of `link`, when the request came; 0 for any
};

/// The link's own error object if it sent one, else one for `error`; null if there is neither.
Variant error_to_relay(const std::error_code& error, Variant peer_error);

}  // namespace drovan
