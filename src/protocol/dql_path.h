#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/node_path.h"

namespace drovan {

/// A path pattern: "?/" is one segment that may be empty, "?" one that may not, and "*" anything. Other characters
/// mean what they do in a regular expression. Immutable, so any thread may match against it.
class DQLPath {
 public:
  /// Throws a `std::runtime_error` if the pattern makes no valid expression.
  explicit DQLPath(std::string pattern);

  /// Whether the whole path matches.
  bool match(const NodePath& path) const;

  bool operator==(const DQLPath& other) const { return pattern_ == other.pattern_; }
  bool operator==(std::string_view pattern) const { return pattern_ == pattern; }

 private:
  struct Expression;

  std::string pattern_;
  std::shared_ptr<const Expression> expression_;
};

}  // namespace drovan
