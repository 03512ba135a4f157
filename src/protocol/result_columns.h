#pragma once

#include <string>
#include <vector>

#include "core/enums.h"
#include "core/variant.h"

namespace drovan {

/// The columns that an action has announced, to point out rows that do not fit them.
class ResultColumns {
 public:
  /// Takes the maps of a `$columns` config; one without "type" is dynamic. Throws for any other shape.
  void append(const Variant& columns);

  /// Only logs what is wrong.
  void check(const std::vector<Variant>& row) const;

 private:
  struct Column {
    ValueType type;
    std::string type_text;
    std::vector<std::string> labels;
  };

  static void check_cell(const Column& column, const Variant& cell);

  std::vector<Column> columns_;
};

}  // namespace drovan
