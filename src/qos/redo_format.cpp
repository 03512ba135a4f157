/*
 * Writes and parses the two kinds of tab-separated line in a redo-log file: the header that opens
 * it and the entries that follow. Both parsers cut a line into fields with a shared cursor that
 * throws the error code of the kind of line it was made for. Two lenient helpers judge what is
 * left of a torn header and whether a file name is a number; they return a result where the
 * parsers throw.
 */
#include "qos/redo_format.h"

#include "core/error.h"
#include "core/string_utils.h"

namespace drovan::redo_format {
namespace {

/// Takes the tab-separated fields of one line from the left.
class Fields {
 public:
  Fields(std::string_view line, redo_log_error code, const char* premature_end)
      : rest_(line), code_(code), premature_end_(premature_end) {}

  std::string_view next() {
    require(!rest_.empty(), premature_end_);
    const std::string_view field = rest_.substr(0, rest_.find('\t'));
    // Remembers whether a tab was consumed: 5 at the end of a line and 5 followed by a tab both
    // leave nothing behind, but the second promises another field, which require_end reports.
    ended_in_tab_ = field.size() < rest_.size();
    rest_.remove_prefix(field.size() + ended_in_tab_);
    return field;
  }

  std::uint64_t number(std::string_view field, const char* name) const {
    try {
      return string_utils::strict_stoull(field);
    } catch (const exception& failure) {
      throw exception(code_, std::string(failure.what()) + " - " + name);
    }
  }

  std::uint64_t next_number(const char* name) { return number(next(), name); }
  void require_end() const { require(!ended_in_tab_, "extra fields encountered"); }

  void require(bool holds, const char* detail) const {
    if (!holds) throw exception(code_, detail);
  }

 private:
  std::string_view rest_;
  bool ended_in_tab_ = false;
  redo_log_error code_;
  const char* premature_end_;
};

void append_number(std::string& out, std::uint64_t number, char separator) {
  out += std::to_string(number);
  out += separator;
}

}  // namespace

void append_header(std::string& out, std::uint64_t file_id, std::uint64_t max_val_id) {
  out += magic_word;
  out += '\t';
  append_number(out, current_version, '\t');
  append_number(out, file_id, '\t');
  append_number(out, max_val_id, '\n');
}

void append_entry(std::string& out, const EntryLine& line) {
  append_number(out, static_cast<std::uint64_t>(line.type), '\t');
  append_number(out, static_cast<std::uint64_t>(line.format), '\t');
  append_number(out, line.data.size(), '\t');
  // Written unescaped, so the data must hold no tab or line feed; parse_entry would take a tab for
  // the start of an extra field.
  out += line.data;
  out += '\n';
}

Header parse_header(std::string_view line) {
  Fields fields(line, redo_log_error::invalid_header, "premature end of header");
  fields.require(fields.next() == magic_word, "magic word mismatch");

  Header header;
  header.version = fields.next_number("version");
  const std::string_view file_id = fields.next();
  fields.require(header.version != 0, "invalid version");
  // Tested before the file id is parsed as a number, so a newer version with another layout is
  // reported as unsupported rather than malformed.
  if (header.version > current_version) throw exception(redo_log_error::unsupported_version);
  header.file_id = fields.number(file_id, "file_id");
  if (header.version > 1) header.max_val_id = fields.next_number("max_val_id");
  fields.require_end();
  fields.require(header.file_id != 0, "invalid file id");
  return header;
}

EntryLine parse_entry(std::string_view line) {
  Fields fields(line, redo_log_error::invalid_data, "premature end of entry");
  const std::uint64_t type = fields.next_number("type");
  const std::uint64_t format = fields.next_number("format");
  const std::uint64_t size = fields.next_number("size");
  const std::string_view data = fields.next();
  fields.require_end();

  fields.require(type != 0, "invalid type value");
  fields.require(type <= static_cast<std::uint64_t>(RedoEntry::Type::commit), "unsupported type value");
  fields.require(format <= static_cast<std::uint64_t>(RedoEntry::DataFormat::encrypted),
                 "unsupported data format value");
  fields.require(size != 0, "invalid size value");
  // The stored size exposes a line cut short: a size of 20 followed by 12 bytes throws.
  if (size != data.size()) {
    throw exception(redo_log_error::invalid_data, "invalid data size (expected " + std::to_string(size) + " - found " +
                                                      std::to_string(data.size()) + ")");
  }
  return {static_cast<RedoEntry::Type>(type), static_cast<RedoEntry::DataFormat>(format), data};
}

bool is_start_of_header(std::string_view text) {
  // After a power cut some file systems show zeros in place of data that never reached the disk.
  text = text.substr(0, text.find_last_not_of('\0') + 1);
  // QNRA passes as a prefix of the magic word, and the whole word passes if just tabs and digits
  // follow. Text that was all zeros is empty by now and passes too.
  return magic_word.starts_with(text.substr(0, magic_word.size())) &&
         text.find_first_not_of("\t0123456789", magic_word.size()) == std::string_view::npos;
}

std::optional<std::uint64_t> parse_file_name(std::string_view name) {
  try {
    return string_utils::strict_stoull(name);
  } catch (const exception&) {
    return std::nullopt;
  }
}

}  // namespace drovan::redo_format
