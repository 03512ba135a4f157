// A frame goes through the decoder, its rows through their readers, and all of it through the encoder again.

#include "core/secrets.h"
#include "core/time_helper.h"
#include "core/utf8.h"
#include "fuzzer.h"
#include "node/list_response.h"
#include "protocol/message_converter.h"

namespace drovan::fuzz {
namespace {

void read_rows(const Response& response) {
  attempt([&] { ListResponse::make_response(response.stream, response.updates); });
  without_secrets(response.updates);
  if (!response.updates.is_array()) return;
  for (const Variant& row : response.updates.as_array()) {
    std::error_code malformed;
    const auto update = SubscriptionUpdate::make_subscription_update(row, malformed);
    attempt([&] { time_helper::make_timestamp(time_helper::make_timepoint(update.ts.as_string())); });
  }
}

}  // namespace

void run(std::string_view input) {
  secrets::dump_frame(input);
  Message message;
  if (!attempt([&] { message = MessageConverter::to_message(WireFormat::json, input); })) return;
  for (const Response& response : message.responses) read_rows(response);
  // A request that could not be read is answered with an error where it came in; it goes nowhere else.
  std::erase_if(message.requests, [](const auto& request) { return request->method == MethodType::none; });

  // Whatever we relay, a peer like us can read.
  const std::string relayed = MessageConverter::from_message(WireFormat::json, message);
  require(is_valid_utf8(relayed));
  MessageConverter::to_message(WireFormat::json, relayed);
}

}  // namespace drovan::fuzz
