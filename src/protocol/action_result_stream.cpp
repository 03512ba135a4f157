/*
 * Turns the result of one invocation into responses and ends the request once. `set_result` sends
 * the first response, `commit` sends the rows added since, and `close` or an error sends the last.
 * These steps run under one mutex, and `open_` turns false under it, so a later call finds the
 * stream ended. The mutex is released before the close handler runs, which lets the handler call
 * back into the stream.
 */
#include "protocol/action_result_stream.h"

#include "core/callback.h"
#include "protocol/message.h"
#include "protocol/protocol_utils.h"

namespace drovan {
namespace {

template <class Kind>
Kind* result_as(ActionResult* result) {
  // A null result casts to null too, so a missing result and a wrong kind fail alike. A table also
  // passes as a stream, its base class.
  auto* kind = dynamic_cast<Kind*>(result);
  if (!kind) throw exception(orn_error::invalid_stream);
  return kind;
}

/// A table says nothing while it stays open; a stream is open from its first response.
StreamStatus announced(StreamStatus status, ActionResultType type) {
  if (type == ActionResultType::table) return status == StreamStatus::open ? StreamStatus::none : status;
  return status == StreamStatus::initialize ? StreamStatus::open : status;
}

}  // namespace

// No registry holds a stream that is being destroyed.
ActionResultStream::~ActionResultStream() { ActionResultStream::close(false); }

void ActionResultStream::set_close_handler(CloseHandler handler) {
  const Lock lock(mutex_);
  // A handler often owns its stream, so one that can never run is not kept.
  if (open_) close_handler_.swap(handler);
}

bool ActionResultStream::set_result(std::unique_ptr<ActionResult>&& result) {
  Lock lock(mutex_);
  if (result_ || !result) return false;
  result_ = std::move(result);
  // A result that arrives after the end is kept for the getters, but not sent.
  if (!open_) return true;
  if (!result_->error.empty()) {
    end_with_error(lock, result_->error);
  } else if (auto* single = dynamic_cast<ActionValuesResult*>(result_.get())) {
    protocol_utils::send_response(
        system_, get_link_path(),
        {.rid = get_rid(), .stream = StreamStatus::closed, .updates = Variant::array_of(std::move(single->values))});
    // The returned handler is dropped without being run: values end the stream without a
    // notification.
    end(lock, true);
  } else {
    send_rows(StreamStatus::initialize);
  }
  return true;
}

bool ActionResultStream::commit() {
  const Lock lock(mutex_);
  if (!open_ || !result_) return false;
  send_rows(StreamStatus::open);
  return true;
}

void ActionResultStream::close(bool remove) {
  Lock lock(mutex_);
  if (!open_) return;
  // Rows still waiting travel with the closing status in one response. Without a stream or table
  // result, a bare close is sent instead.
  if (!send_rows(StreamStatus::closed)) protocol_utils::send_close(system_, get_rid(), get_link_path());
  notify(end(lock, remove), get_path(), std::error_code());
}

void ActionResultStream::fail(const std::string& error) {
  Lock lock(mutex_);
  if (open_) end_with_error(lock, error);
}

ActionResultType ActionResultStream::get_result_type() const {
  const Lock lock(mutex_);
  return result_ ? result_->get_result_type() : ActionResultType::none;
}

ActionStreamResult* ActionResultStream::get_result_stream() {
  const Lock lock(mutex_);
  // `result_` is never replaced once set, so the pointer stays valid after the lock is gone, as
  // long as the stream lives.
  return result_as<ActionStreamResult>(result_.get());
}

ActionTableResult* ActionResultStream::get_result_table() {
  const Lock lock(mutex_);
  return result_as<ActionTableResult>(result_.get());
}

bool ActionResultStream::send_rows(StreamStatus status) {
  // The caller must hold the mutex, which guards `result_` and keeps the responses in order.
  auto* result = dynamic_cast<ActionStreamResult*>(result_.get());
  if (!result) return false;
  auto batch = result->take_batch();
  Variant::ArrayType updates;
  updates.reserve(batch.rows.size());
  for (auto& row : batch.rows) {
    if (row.empty()) continue;
    columns_.check(row);
    updates.emplace_back(std::move(row));
  }
  const auto mode = batch.mode == ActionResultMode::refresh ? StreamingMode::refresh : StreamingMode::append;
  // Sent even when no rows are left, because the status may be the news.
  protocol_utils::send_response(system_, get_link_path(),
                                {.rid = get_rid(),
                                 .stream = announced(status, result->get_result_type()),
                                 .meta = {mode, batch.modifier, batch.start, batch.end},
                                 .updates = std::move(updates)});
  return true;
}

ActionResultStream::CloseHandler ActionResultStream::end(Lock& lock, bool remove) {
  open_ = false;
  if (remove) unregister();
  // Emptying the member keeps the handler from running twice and gives up whatever it owns,
  // perhaps this stream itself.
  auto handler = std::exchange(close_handler_, nullptr);
  lock.unlock();
  return handler;
}

void ActionResultStream::end_with_error(Lock& lock, const std::string& error) {
  protocol_utils::send_error(system_, get_rid(), get_link_path(), error);
  notify(end(lock, true), get_path(), std::error_code());
}

}  // namespace drovan
