#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qos/redo_entry.h"

/// The lines of a redo-log file, described in docs/redo-log.md. Parsers take a line without its line feed.
namespace drovan::redo_format {

inline constexpr std::string_view magic_word = "QNRAREDO";
inline constexpr std::uint64_t current_version = 2;

struct Header {
  std::uint64_t file_id = 0;
  std::uint64_t version = current_version;
  /// The highest value id written before this file; version 1 has none.
  std::uint64_t max_val_id = 0;

  bool operator==(const Header&) const = default;
};

struct EntryLine {
  RedoEntry::Type type;
  RedoEntry::DataFormat format;
  /// As stored, so still encrypted if `format` says so.
  std::string_view data;
};

void append_header(std::string& out, std::uint64_t file_id, std::uint64_t max_val_id);
void append_entry(std::string& out, const EntryLine& line);

/// Throws `redo_log_error::invalid_header` or `unsupported_version`.
Header parse_header(std::string_view line);

/// The result views `line`. Throws `redo_log_error::invalid_data`.
EntryLine parse_entry(std::string_view line);

/// Whether `text` can be what a crash left of a header line.
bool is_start_of_header(std::string_view text);

/// The number that a log file or a node's folder is named by; nothing for a name that the log never gives.
std::optional<std::uint64_t> parse_file_name(std::string_view name);

}  // namespace drovan::redo_format
