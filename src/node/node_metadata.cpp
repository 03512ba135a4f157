#include "node/node_metadata.h"

#include <algorithm>

#include "core/error.h"
#include "node/node_name.h"

namespace drovan {

template <char Prefix>
Metadata<Prefix>::Key::Key(std::string text) : text_(std::move(text)) {
  const auto refuse = [](const char* reason) { throw exception(broker_error::invalid_metadata_key, reason); };
  if (text_.empty()) refuse("key must not be empty");
  if (text_.find_first_of(forbidden_name_characters) != text_.npos) refuse("key contains unsupported character");
  if (text_.front() != Prefix)
    refuse(Prefix == '$' ? "config key must start with $" : "attribute key must start with @");
}

template class Metadata<'$'>;
template class Metadata<'@'>;

bool Configs::is_internal_key(std::string_view key) {
  static constexpr std::string_view reserved[] = {
      "$actionGroup", "$actionGroupSubTitle", "$base",   "$columns", "$hidden",  "$invokable", "$is", "$name",
      "$params",      "$permission",          "$result", "$type",    "$writable"};
  return std::ranges::binary_search(reserved, key);
}

std::string Configs::custom_key(const std::string& key, std::error_code refusal) {
  auto result = prefixed(key);
  if (is_internal_key(result))
    throw exception(refusal, "Reserved config key '" + result + "' is not allowed as custom config");
  return result;
}

}  // namespace drovan
