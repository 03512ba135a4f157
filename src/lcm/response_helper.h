#pragma once

#include <memory>
#include <string>

// Each of these ends an invocation with one row, from any thread. Failures travel in the row too, never as errors.

namespace veltra::orn_sdk {
class ActionResultStream;
}

namespace DSManagerLink {
using StreamPtr = std::shared_ptr<veltra::orn_sdk::ActionResultStream>;
}

void send_empty_invoke(const DSManagerLink::StreamPtr& stream);
void send_action_message(const DSManagerLink::StreamPtr& stream, std::string text);
void send_action_response(const DSManagerLink::StreamPtr& stream, bool success);
void send_action_response(const DSManagerLink::StreamPtr& stream, bool success, std::string message);
void send_action_response(const DSManagerLink::StreamPtr& stream, std::string message, std::string data);
/// A literal message would be taken for `true`.
void send_action_response(const DSManagerLink::StreamPtr& stream, const char* message, std::string data) = delete;
/// Puts the text before the flag.
void send_reverse_action_response(const DSManagerLink::StreamPtr& stream, bool success, std::string text);
