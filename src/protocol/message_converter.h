#pragma once

#include <string>
#include <string_view>

#include "core/enums.h"
#include "protocol/message.h"

namespace drovan {

/// Turns frames into messages and back. Converters have no state, and throw for a frame that is bad anywhere.
class IMessageConverter {
 public:
  virtual ~IMessageConverter() = default;
  virtual Message to_message(std::string_view frame) const = 0;
  virtual std::string from_message(const Message& message) const = 0;
};

/// Picks the converter of a wire format. Only JSON works; the others throw `unknown_message_format`.
class MessageConverter {
 public:
  static Message to_message(WireFormat format, std::string_view frame);
  static std::string from_message(WireFormat format, const Message& message);
};

}  // namespace drovan
