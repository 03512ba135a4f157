#pragma once

// The settings that "broker.json" and "dslink.json" share: their keys, and how their values are read.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/configuration.h"
#include "core/variant.h"

namespace drovan {

/// One key of a settings file and the field that it stands for, which must outlive it.
struct Setting {
  /// Throws `orn_error::illegal_variant_operation` for a value of another type, and
  /// `boost::numeric::bad_numeric_cast` for a number that is negative or too large. The field then stays as it is.
  void read(const Variant& value) const;
  Variant value() const;

  std::string_view key;
  std::variant<bool*, std::string*, std::uint16_t*, std::uint32_t*, std::uint64_t*> field;
  /// A limit for numbers below that of the field's type.
  std::uint64_t maximum = std::numeric_limits<std::uint64_t>::max();
  /// The least number that means something; 0 unless 0 would mean nothing.
  std::uint64_t minimum = 0;
};

/// The keys of one section, in the order in which they are written.
using Settings = std::vector<Setting>;

/// What `setting` takes, as a message says it: "true or false", "a text", "a whole number from 0 to 65535".
std::string expected_value(const Setting& setting);

/// Throws the error in flight again with "`key` must be <expected>, not <value>" after its text, so that the message
/// names the key and what would be right. An error of ours keeps its code; a value of the wrong type or out of range
/// becomes `config_error::option_value_error` with that sentence alone.
[[noreturn]] void rethrow_naming(std::string_view key, std::string_view expected, const Variant& value);

/// Calls `read`; whatever it throws is thrown again by `rethrow_naming`.
template <class Read>
void read_naming(std::string_view key, std::string_view expected, const Variant& value, Read&& read) {
  try {
    std::forward<Read>(read)();
  } catch (...) {
    rethrow_naming(key, expected, value);
  }
}

/// Reads `value` into the field of `setting`, naming `section`.key and what it takes if the value does not fit.
void read_setting(const Setting& setting, const Variant& value, std::string_view section);

Settings settings_of(SSLOptions& options);
Settings settings_of(RedoLogSettings& settings);
Settings settings_of(QoSSettings& settings);
Settings settings_of(SerializerSettings& settings);

/// Creates, unless it exists, a folder that the broker or a link keeps its files in: closed to other users.
std::error_code ensure_folder(const std::string& path);

}  // namespace drovan
