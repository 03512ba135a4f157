#include "lcm/response_helper.h"

#include "node/orn_action.h"

using DSManagerLink::StreamPtr;

namespace {

template <class... Values>
void send_row(const StreamPtr& stream, Values... values) {
  auto result = std::make_unique<drovan::ActionValuesResult>();
  (result->values.emplace_back(std::move(values)), ...);
  stream->set_result(std::move(result));
}

}  // namespace

void send_empty_invoke(const StreamPtr& stream) { send_row(stream); }

void send_action_message(const StreamPtr& stream, std::string text) { send_row(stream, std::move(text)); }

void send_action_response(const StreamPtr& stream, bool success) { send_row(stream, success); }

void send_action_response(const StreamPtr& stream, bool success, std::string message) {
  send_row(stream, success, std::move(message));
}

void send_action_response(const StreamPtr& stream, std::string message, std::string data) {
  send_row(stream, std::move(message), std::move(data));
}

void send_reverse_action_response(const StreamPtr& stream, bool success, std::string text) {
  send_row(stream, std::move(text), success);
}
