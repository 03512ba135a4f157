#include "link/callback_on.h"

#include <array>
#include <ostream>

std::ostream& veltra::orn_sdk::operator<<(std::ostream& out, CallbackOn event) {
  static constexpr std::array names{"Subscription", "Unsubscribe", "ListOpen", "MetadataChanged", "ValueChanged"};
  const auto index = static_cast<std::size_t>(event);
  return index < names.size() ? out << names[index] : out;
}
