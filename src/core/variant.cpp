#include "core/variant.h"

#include <array>
#include <cmath>
#include <iomanip>
#include <ostream>

#include "core/error.h"

namespace veltra::orn_sdk {

template <std::uint16_t Size>
VariantBase<Size>::VariantBase(double value) : double_(value), type_(VariantType::double_) {
  if (!std::isfinite(value)) fail("not a valid double");
}

template <std::uint16_t Size>
VariantBase<Size>::VariantBase(VariantType type) : bits_(0), type_(type) {
  if (is_double()) double_ = 0;
  if (is_string()) std::construct_at(&string_);
  if (is_map()) std::construct_at(&map_);
  if (is_array()) std::construct_at(&array_);
}

template <std::uint16_t Size>
VariantBase<Size>::VariantBase(const VariantBase& other) : bits_(0), type_(other.type_) {
  if (is_bool() || is_integer()) bits_ = other.bits_;
  if (is_double()) double_ = other.double_;
  if (is_string()) std::construct_at(&string_, other.string_);
  if (is_map()) std::construct_at(&map_, other.map_);
  if (is_array()) std::construct_at(&array_, other.array_);
}

template <std::uint16_t Size>
void VariantBase<Size>::destroy_payload() noexcept {
  if (is_string()) std::destroy_at(&string_);
  if (is_map()) std::destroy_at(&map_);
  if (is_array()) std::destroy_at(&array_);
}

template <std::uint16_t Size>
void VariantBase<Size>::fail(const char* detail) {
  throw exception(orn_error::illegal_variant_operation, detail);
}

template <std::uint16_t Size>
const VariantBase<Size>* VariantBase<Size>::get(std::string_view key) const {
  const auto entry = as_map().find(key);
  return entry == map_.end() ? nullptr : &entry->second;
}

template <std::uint16_t Size>
const VariantBase<Size>& VariantBase<Size>::operator[](std::string_view key) const {
  const VariantBase* entry = get(key);
  if (!entry) fail("key not found");
  return *entry;
}

template <std::uint16_t Size>
const VariantBase<Size>& VariantBase<Size>::operator[](std::size_t index) const {
  if (index >= as_array().size()) fail("index out of bounds");
  return array_[index];
}

template <std::uint16_t Size>
bool VariantBase<Size>::equals(const VariantBase& other) const {
  if (is_integer() && other.is_integer()) return bits_ == other.bits_;
  if (type_ != other.type_) return false;
  if (is_bool()) return bits_ == other.bits_;
  if (is_double()) return double_ == other.double_;
  if (is_string()) return string_ == other.string_;
  if (is_map()) return map_ == other.map_;
  if (is_array()) return array_ == other.array_;
  return true;
}

template class VariantBase<48>;

std::ostream& operator<<(std::ostream& out, const Variant& value) {
  const char* separator = "";
  switch (value.get_type()) {
    case VariantType::null:
      return out << "null";
    case VariantType::bool_:
      return out << (value.as_bool() ? "true" : "false");
    case VariantType::int_:
      return out << value.as_int();
    case VariantType::uint:
      return out << value.as_uint();
    case VariantType::double_:
      return out << std::fixed << std::setprecision(6) << std::setfill('0') << value.as_double();
    case VariantType::string:
      return out << '"' << value.as_string() << '"';
    case VariantType::map:
      out << '{';
      for (const auto& [key, item] : value.as_map())
        out << std::exchange(separator, ",") << '"' << key << "\" : " << item;
      return out << '}';
    case VariantType::array:
      out << '[';
      for (const Variant& item : value.as_array()) out << std::exchange(separator, ",") << item;
      return out << ']';
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, VariantType type) {
  static constexpr std::array names{"null", "bool", "number", "number", "number", "string", "map", "array"};
  return out << names.at(static_cast<std::size_t>(type));
}

}  // namespace veltra::orn_sdk
