#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/logging.h"

namespace drovan::test {

/// Collects the log lines that any thread writes while it lives, and keeps them off the terminal.
/// It sets the two thresholds and puts the previous ones back at its end.
class LogCapture {
 public:
  explicit LogCapture(DebugLevel debug_level = DebugLevel::no, LoggingLevel level = LoggingLevel::info);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  /// Everything written so far, as it would have reached standard error.
  std::string text() const;
  /// The lines so far, without their time stamps.
  std::vector<std::string> lines() const;
  /// How many lines hold `part`.
  std::size_t count(std::string_view part) const;
  bool contains(std::string_view part) const { return count(part) != 0; }
  /// Waits until a line holds `part`; false if none comes.
  [[nodiscard]] bool wait_for(std::string_view part) const;

 private:
  LoggingLevel previous_level_ = get_log_level();
  DebugLevel previous_debug_level_ = get_debug_level();
  std::string text_;
};

}  // namespace drovan::test
