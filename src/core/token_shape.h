#pragma once

#include <cstddef>

/// The shape of an admission token and of the hash by which a link presents it. Tokens are stored, typed by
/// operators and checked by length, so these lengths never change.
namespace drovan::token_shape {

/// The id that names the token: its map key, file name and node name, and the start of every hash of it.
inline constexpr std::size_t id_length = 16;
/// The secret that follows the id.
inline constexpr std::size_t secret_length = 32;
/// A whole token, letters and digits only.
inline constexpr std::size_t length = id_length + secret_length;
/// A SHA-256 digest in unpadded base64url.
inline constexpr std::size_t digest_text_length = (32 * 8 + 5) / 6;
/// What a link sends: the id, then the digest of the whole token with the link's DsId.
inline constexpr std::size_t hash_length = id_length + digest_text_length;

static_assert(length == 48 && hash_length == 59);

}  // namespace drovan::token_shape
