#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/variant.h"
#include "protocol/responses.h"

namespace veltra::orn_sdk {

enum class ActionResultType { none, values, table, stream };

/// Whether the rows of a response replace those sent before or follow them.
enum class ActionResultMode { refresh, append };

/// What an action handler answers with.
class ActionResult {
 public:
  virtual ~ActionResult() = default;
  virtual ActionResultType get_result_type() const = 0;

  /// For the program's own use; it is not sent.
  bool success = true;
  /// If not empty, the invocation ends with this error and nothing else is sent.
  std::string error;
};

/// One row, which ends the invocation.
class ActionValuesResult : public ActionResult {
 public:
  ActionValuesResult() = default;
  explicit ActionValuesResult(std::vector<Variant> row) : values(std::move(row)) {}

  /// A result that ends the invocation with the error `text`.
  static std::unique_ptr<ActionValuesResult> failure(std::string text);

  ActionResultType get_result_type() const override { return ActionResultType::values; }

  std::vector<Variant> values;
};

/// Rows that are sent over time: each commit sends those added since the last. Any thread may add rows, also while
/// the requester closes the invocation.
class ActionStreamResult : public ActionResult {
 public:
  using Row = std::vector<Variant>;

  /// What one response carries.
  struct Batch {
    std::vector<Row> rows;
    ActionResultMode mode = ActionResultMode::append;
    drovan::StreamModifier modifier = drovan::StreamModifier::none;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
  };

  ActionResultType get_result_type() const override { return ActionResultType::stream; }

  /// A row without cells is not sent.
  void add_row(Row row);
  /// Holds for all following responses; `append` at first.
  void set_mode(ActionResultMode mode);

  /// Hands the waiting rows to the engine and forgets them.
  virtual Batch take_batch();

 protected:
  void set_modifier(drovan::StreamModifier modifier, std::uint64_t start, std::uint64_t end);

 private:
  std::mutex mutex_;
  Batch batch_;
};

/// A table whose rows can also be inserted or replaced. A modifier holds until another one is set.
class ActionTableResult : public ActionStreamResult {
 public:
  ActionResultType get_result_type() const override { return ActionResultType::table; }

  void set_insert_modifier(std::uint64_t start) { set_modifier(drovan::StreamModifier::insert, start, 0); }
  /// Throws `orn_error::replace_end_before_start`.
  void set_replace_modifier(std::uint64_t start, std::uint64_t end);
  void clear_modifier() { set_modifier(drovan::StreamModifier::none, 0, 0); }
};

}  // namespace veltra::orn_sdk

namespace drovan {

using veltra::orn_sdk::ActionResult;
using veltra::orn_sdk::ActionResultMode;
using veltra::orn_sdk::ActionResultType;
using veltra::orn_sdk::ActionStreamResult;
using veltra::orn_sdk::ActionTableResult;
using veltra::orn_sdk::ActionValuesResult;

}  // namespace drovan
