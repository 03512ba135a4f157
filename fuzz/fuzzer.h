#pragma once

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "core/logging.h"

namespace drovan::fuzz {

/// Each fuzzer defines this.
void run(std::string_view input);

/// Refusing bad input with an exception is right; crashing, leaking and hanging are findings.
template <class Step>
bool attempt(Step step) {
  try {
    step();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

inline void require(bool holds) {
  if (!holds) std::abort();
}

/// Takes the text before the first `separator` off `input`.
inline std::string_view take_until(std::string_view& input, char separator) {
  const std::string_view first = input.substr(0, input.find(separator));
  input.remove_prefix(std::min(first.size() + 1, input.size()));
  return first;
}

}  // namespace drovan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  drovan::set_log_level(drovan::LoggingLevel::fatal);
  drovan::fuzz::run({reinterpret_cast<const char*>(data), size});
  return 0;
}
