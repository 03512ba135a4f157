#include "broker/broker_types.h"

#include <algorithm>

#include "core/error.h"

namespace drovan {
namespace {

constexpr std::string_view protocol_words[] = {"dualstack", "ipv4", "ipv6"};

}  // namespace

std::string protocol_type_to_string(ProtocolType protocol) {
  const auto index = static_cast<std::size_t>(protocol);
  if (index >= std::size(protocol_words)) {
    throw exception(broker_error::internal_error, "cannot convert protocol type to string");
  }
  return std::string(protocol_words[index]);
}

ProtocolType string_to_protocol_type(std::string_view text) {
  const auto* word = std::ranges::find(protocol_words, text);
  if (word == std::end(protocol_words)) {
    throw exception(broker_error::internal_error, "cannot convert string to protocol type");
  }
  return static_cast<ProtocolType>(word - protocol_words);
}

}  // namespace drovan
