/*
 * Translates a path pattern into a regular expression once, at construction, and matches whole
 * paths against it.
 */
#include "protocol/dql_path.h"

#include <boost/regex.hpp>

namespace drovan {
namespace {

std::string to_expression(std::string_view pattern) {
  std::string text;
  for (; !pattern.empty(); pattern.remove_prefix(1)) {
    if (pattern.starts_with('?')) {
      text += pattern.starts_with("?/") ? "[^/]*" : "[^/]+";
    } else if (pattern.starts_with('*')) {
      text += ".*";
    } else {
      text += pattern.front();
    }
  }
  return text;
}

}  // namespace

struct DQLPath::Expression : boost::regex {
  explicit Expression(const std::string& text) : boost::regex(text) {}
};

// The expression is built from the member, as the parameter has been moved from by then; this
// needs `pattern_` to be declared first.
DQLPath::DQLPath(std::string pattern)
    : pattern_(std::move(pattern)), expression_(std::make_shared<Expression>(to_expression(pattern_))) {}

bool DQLPath::match(const NodePath& path) const {
  try {
    return boost::regex_match(path.to_string(), *expression_);
  } catch (const std::runtime_error&) {
    // The library gives up on a path that takes too much backtracking.
    return false;
  }
}

}  // namespace drovan
