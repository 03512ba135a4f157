#pragma once

#include <string>
#include <string_view>

/// Keeps secrets out of the log.
namespace drovan::secrets {

/// What stands in the place of a secret.
inline constexpr std::string_view mask = "***";

/// Whether a config, parameter or member of this name holds a secret: a token, a password or a "$$$" config.
bool is_secret_name(std::string_view name);

/// Masks the values of the "token" and "auth" parameters of a URL or request target.
std::string mask_target(std::string_view target);

/// Masks, in any text that resembles JSON, the values that belong to a secret name (as a member, a list row or the
/// path of a set request) and the secret part of whatever looks like an admission token.
std::string mask_json(std::string_view text);

/// A frame as debug lines show it: masked and, below debug level 5, cut to 1024 bytes with a note that says so.
std::string dump_frame(std::string_view frame);

}  // namespace drovan::secrets
