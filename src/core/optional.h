#pragma once

#include <optional>
#include <utility>

#include "core/error.h"

namespace veltra::orn_sdk {

/// A value that may be absent. Reading an absent one throws orn_error::bad_optional_value.
template <class T>
class Optional {
 public:
  Optional() = default;
  Optional(T value) : value_(std::move(value)) {}

  bool has_value() const { return value_.has_value(); }
  bool empty() const { return !has_value(); }
  explicit operator bool() const { return has_value(); }

  const T& value() const {
    if (!value_) throw exception(orn_error::bad_optional_value);
    return *value_;
  }
  T& value() { return const_cast<T&>(std::as_const(*this).value()); }

 private:
  std::optional<T> value_;
};

}  // namespace veltra::orn_sdk

namespace drovan {
using veltra::orn_sdk::Optional;
}
