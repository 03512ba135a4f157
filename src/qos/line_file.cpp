/*
 * Reads and appends text files in whole lines. The reader fills a buffer with positioned reads and
 * hands out views into it, moving its file offset along with each line. The writer collects small
 * appends in a buffer and writes them out when it would overflow, on request, or before its file
 * is closed. The writer's mutex guards its descriptor, buffer and length, because OpenFiles may
 * close an idle file from another thread.
 */
#include "qos/line_file.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "core/error.h"
#include "core/network_thread.h"

namespace drovan {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t read_size = 16 * 1024;
constexpr std::size_t write_buffer_size = 8 * 1024;

FileDescriptor open_or_throw(const fs::path& path, int flags) {
  FileDescriptor file = FileDescriptor::open(path, flags, 0640);
  if (!file) throw fs::filesystem_error("cannot open", path, last_system_error());
  return file;
}

}  // namespace

LineReader::LineReader(fs::path path, std::uint64_t offset)
    : path_(std::move(path)), file_(open_or_throw(path_, O_RDONLY)), offset_(offset) {}

std::optional<LineReader::Line> LineReader::next() {
  // Counts the unread bytes already known to hold no line feed, so a long line is not searched
  // from its start after each read. It is relative to consumed_, which read_more() resets to 0.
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
  // Dropping the consumed text moves the unread bytes to the front, where offset_ is the file
  // position of the first. With offset_ 100 and 30 bytes kept, the read starts at 130.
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
  // A complete line also skips its line feed: "ab" with one has length 2 and moves both positions
  // by 3.
  consumed_ += length + complete;
  offset_ += length + complete;
  return line;
}

LineWriter::LineWriter(fs::path path, Mode mode) : path_(std::move(path)) {
  const std::lock_guard lock(mutex_);
  open_counted(O_WRONLY | O_APPEND | (mode == Mode::create ? O_CREAT | O_EXCL : 0));
  const off_t end = ::lseek(file_.get(), 0, SEEK_END);
  if (end < 0) {
    const std::error_code error = last_system_error();
    // The destructor does not run when the constructor throws, so the file must be closed and
    // uncounted here, or OpenFiles would keep a pointer to a dead writer.
    file_.close();
    OpenFiles::closed(*this);
    throw fs::filesystem_error("cannot seek", path_, error);
  }
  written_ = static_cast<std::uint64_t>(end);
}

// Flushing may open the file again, and count it, so it is uncounted only once it is closed.
LineWriter::~LineWriter() {
  {
    const std::lock_guard lock(mutex_);
    try {
      flush_locked();
    } catch (...) {
      handle_exception();
    }
    file_.close();
  }
  OpenFiles::closed(*this);
}

const FileDescriptor& LineWriter::open_file() {
  if (!file_) open_counted(O_WRONLY | O_APPEND);
  return file_;
}

// Counted before it is opened, so that writers which open files at the same time still keep to the bound.
void LineWriter::open_counted(int flags) {
  OpenFiles::used(*this);
  try {
    file_ = open_or_throw(path_, flags);
  } catch (...) {
    OpenFiles::closed(*this);
    throw;
  }
}

void LineWriter::append(std::string_view lines, bool flush_now) {
  SYLVAN_MAY_WAIT("Writing to a redo log");
  {
    const std::lock_guard lock(mutex_);
    // Older lines go out first to keep the order. With 8000 bytes buffered, 500 more would pass
    // 8192, so the 8000 are written and the 500 buffered. If this flush throws, none of the new
    // lines has been taken.
    if (flush_now || buffer_.size() + lines.size() > write_buffer_size) flush_locked();
    if (flush_now || lines.size() > write_buffer_size) {
      write(lines);
    } else {
      buffer_ += lines;
    }
  }
  OpenFiles::used(*this);
}

void LineWriter::flush() {
  SYLVAN_MAY_WAIT("Flushing a redo log");
  const std::lock_guard lock(mutex_);
  flush_locked();
}

void LineWriter::flush_locked() {
  if (const std::error_code error = cut_back()) throw fs::filesystem_error("cannot truncate", path_, error);
  if (buffer_.empty()) return;
  write(buffer_);
  buffer_.clear();
}

bool LineWriter::try_close() {
  // Must not wait: the caller holds the lock of OpenFiles, and a writer that holds this mutex may
  // be waiting for that lock in open_counted().
  const std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock) return false;
  // Lines buffered since it was closed wait for the next write, which counts the file again.
  if (!file_) return true;
  try {
    flush_locked();
  } catch (...) {
    return false;  // kept open, and the lines buffered, for the next write to try again
  }
  return !file_.close();
}

void LineWriter::write(std::string_view lines) {
  if (const std::error_code error = open_file().write_all(lines)) {
    // Part of the lines may be in the file. If cutting it back fails too, torn_ stays set and the
    // next flush tries again before it writes anything.
    torn_ = true;
    cut_back();
    throw fs::filesystem_error("cannot write", path_, error);
  }
  written_ += lines.size();
}

std::error_code LineWriter::cut_back() {
  if (torn_ && ::ftruncate(open_file().get(), static_cast<off_t>(written_)) != 0) return last_system_error();
  torn_ = false;
  return {};
}

}  // namespace drovan
