/*
 * Builds the text of exceptions, looks up category messages and turns the exception being handled
 * into an error code. The what() text is composed once, in the constructors, and later only read.
 * Failed Boost assertions also arrive here and leave as boost_assert_error, which handle_exception
 * treats like any other `exception`.
 */
#include "core/error.h"

#include <algorithm>

#include <boost/assert.hpp>

#include "core/logging.h"

namespace veltra::orn_sdk {

exception::exception(const std::error_code& code) : std::system_error(code), what_(code.message()) {}

exception::exception(const std::error_code& code, const char* detail) : std::system_error(code) {
  build_what(code, detail ? detail : "");
}

exception::exception(const std::error_code& code, const std::string& detail) : std::system_error(code) {
  build_what(code, detail);
}

exception::~exception() = default;

void exception::build_what(const std::error_code& code, const std::string& detail) {
  what_ = code.message() + ": " + detail;
  detail_ = detail;
}

}  // namespace veltra::orn_sdk

namespace drovan {

std::string TableErrorCategory::message(int value) const {
  const auto row = std::ranges::find(texts_, value, &ErrorText::value);
  return row == texts_.end() ? unknown_ : row->text;
}

boost_assert_error::~boost_assert_error() = default;

std::error_code handle_exception() {
  try {
    // Rethrows the current exception to sort it by type; with none active, this ends in
    // std::terminate. The handlers go from derived to base, because a std::exception handler
    // placed first would also take `exception` and lose its code.
    throw;
  } catch (const exception& failure) {
    SYLVAN_LOG(error, failure.code(), failure.detail());
    return failure.code();
  } catch (const std::exception& failure) {
    SYLVAN_LOG(error, orn_error::internal_error, failure.what());
    return orn_error::internal_error;
  } catch (...) {
    SYLVAN_LOG(error, orn_error::unknown_error);
    return orn_error::unknown_error;
  }
}

}  // namespace drovan

namespace {

std::string boost_assertion_msg(const char* expr, const char* msg, const char* function, const char* file, long line) {
  // Gives, for example, `a.cpp:12 - f: x > 0 - text`; the last part is left out if msg is null or
  // empty.
  auto text = std::string(file) + ":" + std::to_string(line) + " - " + function + ": " + expr;
  if (msg && *msg) text.append(" - ").append(msg);
  return text;
}

}  // namespace

void boost::assertion_failed(const char* expr, const char* function, const char* file, long line) {
  assertion_failed_msg(expr, "", function, file, line);
}

void boost::assertion_failed_msg(const char* expr, const char* msg, const char* function, const char* file, long line) {
  throw drovan::boost_assert_error(drovan::broker_error::boost_assertion_failed,
                                   boost_assertion_msg(expr, msg, function, file, line));
}
