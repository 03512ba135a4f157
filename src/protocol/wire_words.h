#pragma once

// The words that stand for enumerators in a message, by their value. An empty word cannot be on the wire.

#include <array>
#include <string_view>

namespace drovan::wire_words {

using namespace std::string_view_literals;

inline constexpr std::array methods{""sv,    "list"sv,   "invoke"sv, "subscribe"sv, "unsubscribe"sv,
                                    "set"sv, "remove"sv, "close"sv};
inline constexpr std::array permissions{"none"sv, "list"sv, "read"sv, "write"sv, "config"sv, "never"sv};
inline constexpr std::array stream_statuses{""sv, "initialize"sv, "open"sv, "closed"sv};
inline constexpr std::array streaming_modes{""sv, "refresh"sv, "append"sv, "stream"sv};
inline constexpr std::array wire_formats{""sv, "json"sv, "msgpack"sv};

}  // namespace drovan::wire_words
