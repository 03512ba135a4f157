#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_descriptor.h"
#include "qos/open_files.h"

namespace drovan {

/// Reads a file line by line. Failures throw `std::filesystem::filesystem_error`.
class LineReader {
 public:
  struct Line {
    /// Without the line feed; valid until the next read.
    std::string_view text;
    /// False for a last line that has no line feed.
    bool complete = false;
  };

  explicit LineReader(std::filesystem::path path, std::uint64_t offset = 0);

  /// Returns nothing at the end of the file.
  std::optional<Line> next();

  /// Where the next line starts.
  std::uint64_t offset() const { return offset_; }

 private:
  bool read_more();
  Line take(std::size_t length, bool complete);

  std::filesystem::path path_;
  FileDescriptor file_;
  std::uint64_t offset_;
  std::string buffer_;
  std::size_t consumed_ = 0;
};

/// Appends lines to a file and never leaves part of one in front of the next.
/// Failures throw `std::filesystem::filesystem_error`; the writer stays usable.
/// One thread uses a writer. Its file counts towards `OpenFiles`, which may close it from another thread while it is
/// idle, after writing out what is buffered; the next write opens it again.
class LineWriter final : public OpenFiles::Holder {
 public:
  enum class Mode { create, append };

  /// `Mode::create` fails when the file exists, `Mode::append` when it does not. A new file has mode 0640.
  LineWriter(std::filesystem::path path, Mode mode);
  /// Writes out what is buffered.
  ~LineWriter();

  /// Takes all of `lines` or, when it throws, none. Without `flush_now` they may stay in a small buffer.
  void append(std::string_view lines, bool flush_now);

  /// On failure the buffered lines are kept for the next attempt.
  void flush();

  /// The file's size, counting the buffered lines.
  std::uint64_t size() const {
    const std::lock_guard lock(mutex_);
    return written_ + buffer_.size();
  }

  bool try_close() override;

 private:
  const FileDescriptor& open_file();
  /// Under the mutex, which keeps `OpenFiles` from closing the file before it is open.
  void open_counted(int flags);
  void flush_locked();
  void write(std::string_view lines);
  std::error_code cut_back();

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  FileDescriptor file_;
  std::uint64_t written_ = 0;
  std::string buffer_;
  /// The file may be longer than `written_`.
  bool torn_ = false;
};

}  // namespace drovan
