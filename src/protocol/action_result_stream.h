#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <system_error>

#include "protocol/action_result.h"
#include "protocol/result_columns.h"
#include "protocol/stream.h"

namespace drovan {

/// The responder's side of one invocation of a local action: turns its result into responses and ends the request.
/// Any thread may use it, and so may its close handler. Once it has ended, nothing more is sent.
class ActionResultStream : public ForwardStream {
 public:
  using CloseHandler = std::function<void(const NodePath&, const std::error_code&)>;

  using ForwardStream::ForwardStream;
  ~ActionResultStream() override;

  /// Takes the action's `$columns`, before any result.
  void set_result_columns(const Variant& columns) { columns_.append(columns); }
  /// `handler` runs at most once, when `close` or an error ends the stream.
  void set_close_handler(CloseHandler handler);

  /// Sends the result; values and errors end the stream. A null or a second result is refused and not moved from.
  bool set_result(std::unique_ptr<ActionResult>&& result);
  /// Sends the rows that have been added. False if the stream has ended or has no result.
  bool commit();
  void close(bool remove) override;
  /// Ends the stream with an error, whatever result it holds.
  void fail(const std::string& error);

  bool is_closed() const { return !open_; }
  ActionResultType get_result_type() const;
  /// The stream keeps the result. Both throw `orn_error::invalid_stream` if it is missing or of another kind.
  ActionStreamResult* get_result_stream();
  ActionTableResult* get_result_table();

 private:
  using Lock = std::unique_lock<std::mutex>;

  /// Returns false if there is nothing that could be sent.
  bool send_rows(StreamStatus status);
  /// Releases the lock, and leaves it to the caller to run the handler that it returns.
  CloseHandler end(Lock& lock, bool remove);
  void end_with_error(Lock& lock, const std::string& error);

  mutable std::mutex mutex_;
  CloseHandler close_handler_;
  std::unique_ptr<ActionResult> result_;
  std::atomic<bool> open_ = true;
  ResultColumns columns_;
};

}  // namespace drovan
