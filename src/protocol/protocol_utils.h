#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/node_path.h"

namespace drovan {

class ISystem;
struct Response;

namespace protocol_utils {

/// Bytes travel in JSON as this prefix and their base64 text; no bytes as the empty text.
inline constexpr std::string_view binary_prefix = "\033bytes:";

std::string encode_binary(std::span<const unsigned char> bytes);
std::string url_encode_binary(std::span<const unsigned char> bytes);

/// Both throw `broker_error::base64_error` if the prefix is missing or the rest is damaged.
std::vector<unsigned char> decode_binary(std::string_view text);
std::vector<unsigned char> url_decode_binary(std::string_view text);

/// These hand one response to the requester's link actor, from any thread. If there is none, it is dropped; so it is
/// if `connection` is not 0 and not the requester's present one (`ILinkActor::connection`), for which the rid may mean
/// another request.
void send_response(ISystem& system, const LinkNodePath& requester, Response&& response, std::uint64_t connection = 0);
void send_close(ISystem& system, std::uint32_t rid, const LinkNodePath& requester);
void send_error(ISystem& system, std::uint32_t rid, const LinkNodePath& requester, const std::string& type,
                std::uint64_t connection = 0);
/// The "type" of the error response for `reason`: the protocol's own word for a denial, else the reason's text.
std::string error_type(const std::error_code& reason);

}  // namespace protocol_utils
}  // namespace drovan
