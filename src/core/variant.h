#pragma once

#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltra::orn_sdk {

enum class VariantType : std::uint32_t { null, bool_, int_, uint, double_, string, map, array };

/// The dynamically typed value that nodes hold and messages carry; use it as `Variant`.
///
/// Copies are deep, a moved-from variant is null, and a double is always finite. Reading a variant as a type that
/// it does not hold throws `exception` with `orn_error::illegal_variant_operation`.
template <std::uint16_t Size>
class VariantBase {
 public:
  using VariantType = orn_sdk::VariantType;
  using MapType = std::map<std::string, VariantBase, std::less<>>;
  using ArrayType = std::vector<VariantBase>;

  VariantBase() noexcept : bits_(0) {}
  // A template, so that pointers do not turn into bools.
  template <std::same_as<bool> Bool>
  VariantBase(Bool value) noexcept : bits_(value), type_(VariantType::bool_) {}
  template <std::signed_integral Int>
  VariantBase(Int value) noexcept : bits_(static_cast<std::uint64_t>(value)), type_(VariantType::int_) {}
  template <std::unsigned_integral Uint, std::enable_if_t<!std::is_same_v<Uint, bool>, int> = 0>
  VariantBase(Uint value) noexcept : bits_(value), type_(VariantType::uint) {}
  /// Throws for infinity and NaN.
  VariantBase(double value);
  VariantBase(const char* text) : VariantBase(std::string_view(text)) {}
  VariantBase(std::string_view text) : string_(text), type_(VariantType::string) {}
  VariantBase(std::string text) noexcept : string_(std::move(text)), type_(VariantType::string) {}
  VariantBase(MapType map) noexcept : map_(std::move(map)), type_(VariantType::map) {}
  VariantBase(ArrayType array) noexcept : array_(std::move(array)), type_(VariantType::array) {}
  /// False, zero or empty.
  explicit VariantBase(VariantType type);

  VariantBase(const VariantBase& other);
  VariantBase(VariantBase&& other) noexcept { take(other); }
  /// The source may be a part of the target, as in `v = v["key"]`.
  VariantBase& operator=(VariantBase other) noexcept {
    destroy();
    take(other);
    return *this;
  }
  ~VariantBase() {
    static_assert(sizeof(VariantBase) <= Size + sizeof(std::uint64_t));
    destroy();
  }

  /// An array of `items`; unlike a braced list, it moves those that are rvalues.
  template <class... Items>
  static VariantBase array_of(Items&&... items) {
    ArrayType array;
    array.reserve(sizeof...(items));
    (array.emplace_back(std::forward<Items>(items)), ...);
    return array;
  }

  VariantType get_type() const { return type_; }
  bool is_null() const { return type_ == VariantType::null; }
  bool is_bool() const { return type_ == VariantType::bool_; }
  bool is_integer() const { return type_ == VariantType::int_ || type_ == VariantType::uint; }
  bool is_double() const { return type_ == VariantType::double_; }
  bool is_string() const { return type_ == VariantType::string; }
  bool is_map() const { return type_ == VariantType::map; }
  bool is_array() const { return type_ == VariantType::array; }

  bool as_bool() const { return checked(is_bool(), "not a bool", bits_) != 0; }
  /// Signed and unsigned integers read as each other, bit for bit.
  std::int64_t as_int() const { return static_cast<std::int64_t>(checked(is_integer(), "not an int", bits_)); }
  std::uint64_t as_uint() const { return checked(is_integer(), "not an uint", bits_); }
  /// Does not convert integers.
  double as_double() const { return checked(is_double(), "not a double", double_); }
  const std::string& as_string() const { return checked(is_string(), "not a string", string_); }
  std::string& as_string() { return checked(is_string(), "not a string", string_); }
  const MapType& as_map() const { return checked(is_map(), "not a map", map_); }
  MapType& as_map() { return checked(is_map(), "not a map", map_); }
  const ArrayType& as_array() const { return checked(is_array(), "not an array", array_); }
  ArrayType& as_array() { return checked(is_array(), "not an array", array_); }

  /// The map's entry, or null when the key is absent.
  const VariantBase* get(std::string_view key) const;
  VariantBase* get(std::string_view key) { return const_cast<VariantBase*>(std::as_const(*this).get(key)); }
  /// Both throw when there is no such entry; neither inserts one.
  const VariantBase& operator[](std::string_view key) const;
  const VariantBase& operator[](std::size_t index) const;
  /// The number of items of an array or a map.
  std::size_t size() const { return is_map() ? map_.size() : as_array().size(); }

  /// Integers compare by their 64 bits, whatever their signedness, and never equal a double.
  bool equals(const VariantBase& other) const;
  friend bool operator==(const VariantBase& left, const VariantBase& right) { return left.equals(right); }

 private:
  [[noreturn]] static void fail(const char* detail);

  template <class Member>
  static Member& checked(bool valid, const char* detail, Member& member) {
    if (!valid) fail(detail);
    return member;
  }

  /// Requires that this variant holds no payload.
  void take(VariantBase& other) noexcept {
    type_ = std::exchange(other.type_, VariantType::null);
    switch (type_) {
      case VariantType::string:
        return relocate(string_, other.string_);
      case VariantType::map:
        return relocate(map_, other.map_);
      case VariantType::array:
        return relocate(array_, other.array_);
      case VariantType::double_:
        double_ = other.double_;
        return;
      case VariantType::null:
        return;
      default:
        bits_ = other.bits_;
    }
  }

  template <class Payload>
  static void relocate(Payload& to, Payload& from) noexcept {
    std::construct_at(&to, std::move(from));
    std::destroy_at(&from);
  }

  void destroy() noexcept {
    if (type_ >= VariantType::string) destroy_payload();
  }
  void destroy_payload() noexcept;

  union {
    std::uint64_t bits_;
    double double_;
    std::string string_;
    MapType map_;
    ArrayType array_;
  };
  VariantType type_ = VariantType::null;
};

using Variant = VariantBase<48>;

/// The length of the value's JSON text as `to_json` writes it. Stops counting, and returns more than `limit`, as soon
/// as it knows that the text is longer than `limit`.
std::size_t json_size(const Variant& value, std::size_t limit = SIZE_MAX);

/// The form for log lines; it is not JSON.
std::ostream& operator<<(std::ostream& out, const Variant& value);
std::ostream& operator<<(std::ostream& out, VariantType type);

}  // namespace veltra::orn_sdk

namespace drovan {
using veltra::orn_sdk::Variant;
using veltra::orn_sdk::VariantType;
}  // namespace drovan
