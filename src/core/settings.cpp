/*
 * Reads configuration values into the fields of the settings structs and words the errors for
 * values that do not fit. Each `settings_of` ties keys to pointers into a struct; `read_setting`
 * builds the full key and the description of what is expected, then reads the value through the
 * pointer, with the field's type choosing the conversion. `FieldReader` and `ExpectedValue` must
 * agree on types and bounds, or a message would promise a range that the reader refuses.
 */
#include "core/settings.h"

#include <algorithm>
#include <stdexcept>

#include <boost/numeric/conversion/cast.hpp>

#include "core/error.h"
#include "core/file_utils.h"
#include "core/json_utils.h"

namespace drovan {
namespace {

// The overloads for bool and text are preferred to the template, which would otherwise take a bool
// for a number. A field is assigned last, so a refused value leaves it as it was.
struct FieldReader {
  void operator()(bool* field) const { *field = value.as_bool(); }
  void operator()(std::string* field) const { *field = value.as_string(); }

  template <class Number>
  void operator()(Number* field) const {
    const std::uint64_t number = value.as_uint();
    // The sign is tested on the signed value, because the unsigned `number` cannot show it. This
    // and the two bounds, both inclusive, throw kinds of `bad_numeric_cast`, as the cast below
    // does when the field's type is too narrow, so `rethrow_naming` treats them all alike.
    if (value.get_type() == VariantType::int_ && value.as_int() < 0) throw boost::numeric::negative_overflow();
    if (number > maximum) throw boost::numeric::positive_overflow();
    if (number < minimum) throw boost::numeric::negative_overflow();
    *field = boost::numeric_cast<Number>(number);
  }

  const Variant& value;
  std::uint64_t maximum;
  std::uint64_t minimum;
};

struct ExpectedValue {
  std::string operator()(const bool*) const { return "true or false"; }
  std::string operator()(const std::string*) const { return "a text"; }
  template <class Number>
  std::string operator()(const Number*) const {
    // The field's type may allow less than the setting does: for a 16-bit unsigned field with a
    // maximum of 100000, the message says 65535.
    const std::uint64_t largest = std::min<std::uint64_t>(maximum, std::numeric_limits<Number>::max());
    return "a whole number from " + std::to_string(minimum) + " to " + std::to_string(largest);
  }
  std::uint64_t maximum;
  std::uint64_t minimum;
};

/// A value as the message that refuses it shows it: as JSON, cut short.
std::string shown(const Variant& value) {
  constexpr std::size_t longest = 80;
  std::string text = to_json_string(value);
  if (text.size() > longest) text.replace(longest, std::string::npos, "...");
  return text;
}

}  // namespace

// The bounds are passed by position and have the same type, so a swap would compile: the maximum
// comes first, here and in `ExpectedValue`.
void Setting::read(const Variant& value) const { std::visit(FieldReader{value, maximum, minimum}, field); }

std::string expected_value(const Setting& setting) {
  return std::visit(ExpectedValue{setting.maximum, setting.minimum}, setting.field);
}

// Call it only while an exception is being handled: the bare `throw` raises that one again to sort
// it by type, and with none it would end the process. With key "a.b", a range of 1 to 9 and the
// value 12, the sentence reads "`a.b` must be a whole number from 1 to 9, not 12".
void rethrow_naming(std::string_view key, std::string_view expected, const Variant& value) {
  const std::string naming = "`" + std::string(key) + "` must be " + std::string(expected) + ", not " + shown(value);
  try {
    throw;
  } catch (const exception& failure) {
    // The variant's own words ("not a map"), and those of readers made for other inputs (the command line's, the
    // broker's own), say less than the sentence does, and would blame the wrong thing.
    if (failure.code() == orn_error::illegal_variant_operation || failure.code() == broker_error::internal_error ||
        failure.code() == config_error::illegal_command_line_option) {
      throw exception(config_error::option_value_error, naming);
    }
    // The code is kept, so callers can still tell failures apart; a detail, if there is one, goes
    // before the sentence.
    throw exception(failure.code(), failure.detail().empty() ? naming : failure.detail() + ": " + naming);
  } catch (const boost::numeric::bad_numeric_cast&) {
    // This handler must stand before the one for `std::exception`, a base of `bad_numeric_cast`,
    // which would otherwise take range errors and lose their code.
    throw exception(config_error::option_value_error, naming);
  } catch (const std::exception& failure) {
    throw std::runtime_error(failure.what() + (": " + naming));
  }
}

void read_setting(const Setting& setting, const Variant& value, std::string_view section) {
  const std::string key =
      section.empty() ? std::string(setting.key) : std::string(section) + "." + std::string(setting.key);
  read_naming(key, expected_value(setting), value, [&] { setting.read(value); });
}

Variant Setting::value() const {
  return std::visit([](const auto* held) { return Variant(*held); }, field);
}

// The list points into `options` and owns nothing, so it must not outlive it, and reading a
// setting changes the struct at once. The same holds for the lists below.
Settings settings_of(SSLOptions& options) {
  return {{"self_signed_tls_certificate_allowed", &options.self_signed_tls_certificate_allowed},
          {"certs_path", &options.certs_path},
          {"ca_file", &options.ca_file},
          {"cipher_list", &options.cipher_list},
          {"verify_peer", &options.verify_peer}};
}

// The keys are plain strings, independent of the members: renaming a member leaves the key that a
// configuration uses, and that messages name, as it was.
Settings settings_of(RedoLogSettings& settings) {
  return {{"path", &settings.path},
          {"max_entries_per_file", &settings.max_entries_per_file},
          {"max_size_per_file_bytes", &settings.max_size_per_file_bytes},
          {"max_files_per_log", &settings.max_files_per_log},
          {"flush_after_write", &settings.flush_after_write},
          {"automatic_recovery", &settings.automatic_recovery},
          {"write_encrypted_values", &settings.write_encrypted_values},
          {"min_available_disk_space_threshold_mb", &settings.min_available_disk_space_threshold_mb},
          {"min_available_disk_space_percent", &settings.min_available_disk_space_percent},
          {"max_bytes_per_log", &settings.max_bytes_per_log},
          {"max_open_files", &settings.max_open_files}};
}

Settings settings_of(QoSSettings& settings) {
  return {{"default_queue_length", &settings.default_queue_length},
          {"max_queue_bytes", &settings.max_queue_bytes},
          {"max_queue_bytes_per_link", &settings.max_queue_bytes_per_link}};
}

Settings settings_of(SerializerSettings& settings) {
  return {{"serialization_frequency", &settings.serialization_frequency},
          {"serialize_values", &settings.serialize_values},
          {"max_value_bytes", &settings.max_value_bytes},
          {"max_saved_bytes", &settings.max_saved_bytes}};
}

std::error_code ensure_folder(const std::string& path) {
  using file_utils::perms;
  std::error_code error;
  // Mode 0750: the owner may do everything, the group may list and enter, others nothing. A
  // failure is handed back in `error`, so the caller has to look at the result.
  file_utils::create_directory(path, perms::owner_all | perms::group_read | perms::group_exec, error);
  return error;
}

}  // namespace drovan
