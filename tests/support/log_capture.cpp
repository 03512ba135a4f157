#include "support/log_capture.h"

#include <algorithm>
#include <iostream>
#include <mutex>

#include "support/wait.h"

namespace drovan::test {
namespace {

/// Stands behind `std::clog` for the life of the process, because swapping the buffer would race with writers.
class Tap : public std::streambuf {
 public:
  std::mutex mutex;
  std::vector<std::string*> captures;

 private:
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    const std::lock_guard lock(mutex);
    if (captures.empty()) return terminal_->sputn(data, size);
    for (auto* capture : captures) capture->append(data, size);
    return size;
  }

  std::streambuf* terminal_ = std::clog.rdbuf(this);
};

Tap& tap = *new Tap;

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
