#pragma once

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "core/error.h"

/// Expects `statement` to throw our exception with the code and, if one is given, exactly that detail.
#define EXPECT_ERROR(statement, ...) EXPECT_TRUE(::drovan::test::throws_error([&] { (void)(statement); }, __VA_ARGS__))

namespace drovan::test {

template <typename Operation>
testing::AssertionResult throws_error(Operation operation, std::error_code code,
                                      std::optional<std::string_view> detail = {}) {
  try {
    operation();
  } catch (const exception& failure) {
    if (failure.code() == code && (!detail || failure.detail() == *detail)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "threw " << failure.code() << " (" << failure.what() << "), not " << code
                                       << " " << detail.value_or("");
  }
  return testing::AssertionFailure() << "did not throw " << code;
}

}  // namespace drovan::test
