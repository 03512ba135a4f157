#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <string>

#include "core/configuration.h"

namespace drovan {

class ISystem;

namespace download_client {

/// Bounds on a whole download, beside the stall limit of each of its steps.
struct Limits {
  std::uint64_t max_body_bytes = std::numeric_limits<std::uint64_t>::max();
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

/// Fetches `url` with one GET and writes the body to `out`, blocking the calling thread but none of the System's.
///
/// It always speaks TLS, since what it fetches may be run: the scheme only chooses the default port. A self-signed
/// server passes only if both `ssl_options` and the System's own allow it. Redirects are not followed.
///
/// Throws on any failure, a stall of `TimeLimits::download_stall` and a breach of `limits` included, and part of the
/// body may then be in `out`.
/// It also throws soon after the System has stopped.
/// A status outside 2xx is network_error::http_status_not_ok and writes nothing.
void download_sync(ISystem& system, const std::string& url, const SSLOptions& ssl_options, std::ostream& out,
                   const Limits& limits = {});

}  // namespace download_client
}  // namespace drovan
