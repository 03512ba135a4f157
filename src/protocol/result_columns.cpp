/*
 * Compares the rows of an action's result with its announced columns and logs what does not fit,
 * leaving the rows as they are. `append` works out types and labels beforehand, and `check` then
 * matches cells to columns by position. Repeated calls of `append` add up, so positions count
 * across all of them.
 */
#include "protocol/result_columns.h"

#include <algorithm>

#include "core/logging.h"

namespace drovan {
namespace {

bool fits(ValueType type, const Variant& cell) {
  switch (type) {
    case ValueType::dynamic:
      return true;
    case ValueType::number:
      return cell.is_integer() || cell.is_double();
    case ValueType::bool_:
      return cell.is_bool();
    case ValueType::map:
      return cell.is_map();
    case ValueType::array:
      return cell.is_array();
    default:
      return cell.is_string();
  }
}

}  // namespace

void ResultColumns::append(const Variant& columns) {
  // When a column throws, those before it have already been added and stay.
  for (const auto& column : columns.as_array()) {
    const auto* word = column.get("type");
    std::string labels;
    const auto type = word ? string_to_value_type(word->as_string(), labels) : ValueType::dynamic;
    auto text = type == ValueType::enum_ ? "Enum (String)" : value_type_to_string(type, labels);
    columns_.push_back({type, std::move(text), split_labels(labels)});
  }
}

void ResultColumns::check(const std::vector<Variant>& row) const {
  // Only positions that both sides have are compared: with 3 columns and 5 cells, cells 0 to 2 are
  // checked and the difference in count is logged once.
  for (std::size_t i = 0; i < std::min(row.size(), columns_.size()); ++i) check_cell(columns_[i], row[i]);
  if (row.size() != columns_.size())
    SYLVAN_LOG(error, dsa_protocol_error::unexpected_result_column_count, columns_.size(), row.size());
}

void ResultColumns::check_cell(const Column& column, const Variant& cell) {
  // Has to come first: an enum cell that passes is a string, which the next branch relies on when
  // it calls `as_string`.
  if (!fits(column.type, cell)) {
    SYLVAN_LOG(error, dsa_protocol_error::wrong_result_type, column.type_text, cell.get_type());
  } else if (column.type == ValueType::enum_ && std::ranges::count(column.labels, cell.as_string()) == 0) {
    SYLVAN_LOG(error, dsa_protocol_error::unknown_enum_value, cell.as_string());
  }
}

}  // namespace drovan
