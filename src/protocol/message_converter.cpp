/*
 * Hands each frame or message to one of two shared converters, chosen by its wire format. The
 * choice comes first, so a format that matches neither throws before the frame or message is
 * looked at.
 */
#include "protocol/message_converter.h"

#include "core/error.h"
#include "protocol/json_message_converter.h"

namespace drovan {
namespace {

class MsgpackMessageConverter final : public IMessageConverter {
 public:
  Message to_message(std::string_view) const override { refuse(); }
  std::string from_message(const Message&) const override { refuse(); }

 private:
  [[noreturn]] static void refuse() {
    throw exception(dsa_protocol_error::unknown_message_format, "MessagePack format not implemented yet");
  }
};

// `constinit` rules out initialisation at run time, so the converters can be used even while other
// static objects are still being constructed.
constinit const JsonMessageConverter g_json_converter;
constinit const MsgpackMessageConverter g_msgpack_converter;

const IMessageConverter& converter_for(WireFormat format) {
  if (format == WireFormat::json) return g_json_converter;
  if (format == WireFormat::msgpack) return g_msgpack_converter;
  throw exception(dsa_protocol_error::unknown_message_format);
}

}  // namespace

Message MessageConverter::to_message(WireFormat format, std::string_view frame) {
  return converter_for(format).to_message(frame);
}

std::string MessageConverter::from_message(WireFormat format, const Message& message) {
  return converter_for(format).from_message(message);
}

}  // namespace drovan
