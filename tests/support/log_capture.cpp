#include "support/log_capture.h"

#include <algorithm>
#include <mutex>

#include "support/wait.h"

namespace drovan::test {
namespace {

/// Takes what the log writes to standard error while any capture lives, for the life of the process.
struct Tap {
  Tap() {
    detail::set_standard_error_tap([](std::string_view text) { return tap().take(text); });
  }

  static Tap& tap() {
    static Tap& instance = *new Tap;
    return instance;
  }

  bool take(std::string_view text) {
    const std::lock_guard lock(mutex);
    for (auto* capture : captures) capture->append(text);
    return !captures.empty();
  }

  std::mutex mutex;
  std::vector<std::string*> captures;
};

Tap& tap = Tap::tap();

}  // namespace

LogCapture::LogCapture(DebugLevel debug_level, LoggingLevel level) {
  // Lines written before belong to whoever was there then.
  flush_log();
  const std::lock_guard lock(tap.mutex);
  tap.captures.push_back(&text_);
  set_log_level(level);
  set_debug_level(debug_level);
}

LogCapture::~LogCapture() {
  flush_log();
  set_log_level(previous_level_);
  set_debug_level(previous_debug_level_);
  const std::lock_guard lock(tap.mutex);
  std::erase(tap.captures, &text_);
}

std::string LogCapture::text() const {
  flush_log();
  const std::lock_guard lock(tap.mutex);
  return text_;
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> lines;
  std::istringstream in(text());
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find("] ") + 2));
  return lines;
}

std::size_t LogCapture::count(std::string_view part) const {
  return std::ranges::count_if(lines(), [&](const auto& line) { return line.find(part) != std::string::npos; });
}

bool LogCapture::wait_for(std::string_view part) const {
  return eventually([&] { return contains(part); });
}

}  // namespace drovan::test
