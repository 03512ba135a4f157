#include "core/base64.h"

#include <array>
#include <cstdint>
#include <initializer_list>

#include "core/error.h"

namespace drovan {
namespace {

constexpr std::string_view standard_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

/// Each character's six bits, or -1.
using Values = std::array<std::int8_t, 256>;

constexpr Values values_of(std::initializer_list<std::string_view> alphabets) {
  Values values{};
  values.fill(-1);
  for (const std::string_view alphabet : alphabets) {
    for (std::int8_t value = 0; value < 64; ++value) values[static_cast<unsigned char>(alphabet[value])] = value;
  }
  return values;
}

constexpr Values standard_values = values_of({standard_alphabet});
constexpr Values url_values = values_of({standard_alphabet, url_alphabet});

std::string encode(std::span<const unsigned char> bytes, std::string_view alphabet) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  unsigned bits = 0;
  unsigned count = 0;
  for (const unsigned char byte : bytes) {
    bits = bits << 8 | byte;
    for (count += 8; count >= 6; count -= 6) text += alphabet[bits >> (count - 6) & 63];
  }
  if (count > 0) text += alphabet[bits << (6 - count) & 63];
  return text;
}

std::vector<unsigned char> decode(std::string_view text, const Values& values) {
  for (int padding = 0; padding < 2 && text.ends_with('='); ++padding) text.remove_suffix(1);
  std::vector<unsigned char> bytes;
  bytes.reserve(text.size() * 3 / 4);
  unsigned bits = 0;
  unsigned count = 0;
  for (const unsigned char character : text) {
    if (values[character] < 0) return {};
    bits = bits << 6 | static_cast<unsigned>(values[character]);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<unsigned char>(bits >> count));
    }
  }
  return bytes;
}

}  // namespace

std::string Base64Helper::encode_base64(std::span<const unsigned char> bytes) {
  std::string text = encode(bytes, standard_alphabet);
  text.resize((text.size() + 3) / 4 * 4, '=');
  return text;
}

std::string Base64Helper::url_encode_base64(std::span<const unsigned char> bytes) {
  return encode(bytes, url_alphabet);
}

std::vector<unsigned char> Base64Helper::decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return {};
  return decode(text, standard_values);
}

std::vector<unsigned char> Base64Helper::url_decode_base64(std::string_view text) {
  if (text.size() % 4 == 1) throw exception(broker_error::base64_error, "Illegal base64url encoded string");
  return decode(text, url_values);
}

}  // namespace drovan
