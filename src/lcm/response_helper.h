#pragma once

#include <string>

#include "node/node_service.h"

// Each of these ends an invocation with one row, from any thread. Failures travel in the row too, never as errors.

void send_empty_invoke(const drovan::ActionReply& reply);
void send_action_message(const drovan::ActionReply& reply, std::string text);
void send_action_response(const drovan::ActionReply& reply, bool success);
void send_action_response(const drovan::ActionReply& reply, bool success, std::string message);
void send_action_response(const drovan::ActionReply& reply, std::string message, std::string data);
/// A literal message would be taken for `true`.
void send_action_response(const drovan::ActionReply& reply, const char* message, std::string data) = delete;
/// Puts the text before the flag.
void send_reverse_action_response(const drovan::ActionReply& reply, bool success, std::string text);
