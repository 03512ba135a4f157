/*
 * Gathers the rows, mode and modifier of an action's result under one mutex, until the sending
 * side takes them as a batch.
 */
#include "protocol/action_result.h"

#include <utility>

#include "core/error.h"

namespace veltra::orn_sdk {

std::unique_ptr<ActionValuesResult> ActionValuesResult::failure(std::string text) {
  auto result = std::make_unique<ActionValuesResult>();
  result->success = false;
  result->error = std::move(text);
  return result;
}

void ActionStreamResult::add_row(Row row) {
  const std::lock_guard lock(mutex_);
  batch_.rows.push_back(std::move(row));
}

void ActionStreamResult::set_mode(ActionResultMode mode) {
  const std::lock_guard lock(mutex_);
  batch_.mode = mode;
}

ActionStreamResult::Batch ActionStreamResult::take_batch() {
  const std::lock_guard lock(mutex_);
  // Only the rows are emptied. After three rows, the first call returns all three and the next
  // returns none, but with the same mode and modifier.
  return {std::exchange(batch_.rows, {}), batch_.mode, batch_.modifier, batch_.start, batch_.end};
}

void ActionStreamResult::set_modifier(drovan::StreamModifier modifier, std::uint64_t start, std::uint64_t end) {
  const std::lock_guard lock(mutex_);
  batch_.modifier = modifier;
  batch_.start = start;
  batch_.end = end;
}

void ActionTableResult::set_replace_modifier(std::uint64_t start, std::uint64_t end) {
  // Equal bounds pass: 4 to 4 is accepted, 4 to 3 throws and leaves the previous modifier in
  // force.
  if (end < start) throw exception(orn_error::replace_end_before_start);
  set_modifier(drovan::StreamModifier::replace, start, end);
}

}  // namespace veltra::orn_sdk
