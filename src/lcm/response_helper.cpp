#include "lcm/response_helper.h"

using drovan::ActionReply;

namespace {

/// An initializer list would copy what can be a whole archive.
template <class... Values>
void send_row(const ActionReply& reply, Values... values) {
  std::vector<drovan::Variant> row;
  (row.emplace_back(std::move(values)), ...);
  reply.succeed(std::move(row));
}

}  // namespace

void send_empty_invoke(const ActionReply& reply) { send_row(reply); }

void send_action_message(const ActionReply& reply, std::string text) { send_row(reply, std::move(text)); }

void send_action_response(const ActionReply& reply, bool success) { send_row(reply, success); }

void send_action_response(const ActionReply& reply, bool success, std::string message) {
  send_row(reply, success, std::move(message));
}

void send_action_response(const ActionReply& reply, std::string message, std::string data) {
  send_row(reply, std::move(message), std::move(data));
}

void send_reverse_action_response(const ActionReply& reply, bool success, std::string text) {
  send_row(reply, std::move(text), success);
}
