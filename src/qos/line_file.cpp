#include "qos/line_file.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "core/error.h"

namespace drovan {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t read_size = 16 * 1024;
constexpr std::size_t write_buffer_size = 8 * 1024;

FileDescriptor open_or_throw(const fs::path& path, int flags) {
  FileDescriptor file = FileDescriptor::open(path, flags);
  if (!file) throw fs::filesystem_error("cannot open", path, last_system_error());
  return file;
}

}  // namespace

LineReader::LineReader(fs::path path, std::uint64_t offset)
    : path_(std::move(path)), file_(open_or_throw(path_, O_RDONLY)), offset_(offset) {}

std::optional<LineReader::Line> LineReader::next() {
  std::size_t searched = 0;
  do {
    const std::size_t end = buffer_.find('\n', consumed_ + searched);
    if (end != std::string::npos) return take(end - consumed_, true);
    searched = buffer_.size() - consumed_;
  } while (read_more());
  if (searched == 0) return std::nullopt;
  return take(searched, false);
}

bool LineReader::read_more() {
  buffer_.erase(0, std::exchange(consumed_, 0));
  const std::size_t kept = buffer_.size();
  buffer_.resize(kept + read_size);
  ssize_t count = 0;
  do {
    count = ::pread(file_.get(), buffer_.data() + kept, read_size, static_cast<off_t>(offset_ + kept));
  } while (count < 0 && errno == EINTR);
  if (count < 0) throw fs::filesystem_error("cannot read", path_, last_system_error());
  buffer_.resize(kept + static_cast<std::size_t>(count));
  return count > 0;
}

LineReader::Line LineReader::take(std::size_t length, bool complete) {
  const Line line{{buffer_.data() + consumed_, length}, complete};
  consumed_ += length + complete;
  offset_ += length + complete;
  return line;
}

LineWriter::LineWriter(fs::path path, Mode mode)
    : path_(std::move(path)),
      file_(open_or_throw(path_, O_WRONLY | O_APPEND | (mode == Mode::create ? O_CREAT | O_EXCL : 0))),
      written_(mode == Mode::create ? 0 : fs::file_size(path_)) {}

LineWriter::~LineWriter() {
  try {
    flush();
  } catch (...) {
    handle_exception();
  }
}

void LineWriter::append(std::string_view lines, bool flush_now) {
  if (flush_now || buffer_.size() + lines.size() > write_buffer_size) flush();
  if (flush_now || lines.size() > write_buffer_size) {
    write(lines);
  } else {
    buffer_ += lines;
  }
}

void LineWriter::flush() {
  if (const std::error_code error = cut_back()) throw fs::filesystem_error("cannot truncate", path_, error);
  if (buffer_.empty()) return;
  write(buffer_);
  buffer_.clear();
}

void LineWriter::write(std::string_view lines) {
  if (const std::error_code error = file_.write_all(lines)) {
    torn_ = true;
    cut_back();
    throw fs::filesystem_error("cannot write", path_, error);
  }
  written_ += lines.size();
}

std::error_code LineWriter::cut_back() {
  if (torn_ && ::ftruncate(file_.get(), static_cast<off_t>(written_)) != 0) return last_system_error();
  torn_ = false;
  return {};
}

}  // namespace drovan
