#include "lcm/global.h"

#include <algorithm>
#include <fstream>
#include <iomanip>

#include <fcntl.h>

#include "core/file_descriptor.h"
#include "core/json_utils.h"
#include "core/limits.h"
#include "core/random.h"

drovan::ISystem* DSManagerLink::s_system = nullptr;

FilesystemRemoveGuard::~FilesystemRemoveGuard() {
  std::error_code ignored;
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

namespace DSUtil {
namespace {

using drovan::FileDescriptor;

/// Each '%' of a temporary name is one of the digits.
constexpr std::string_view name_model = "%%%%-%%%%-%%%%-%%%%";
constexpr std::string_view hex_digits = "0123456789abcdef";

fs::path makeTemporaryFile(std::string_view content) {
  const fs::path path = UniqueName();
  auto file = FileDescriptor::open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) {
    SYLVAN_LOG(error, lcm_error::temporary_file_open_failed);
    return {};
  }
  FilesystemRemoveGuard guard(path);
  std::error_code error = file.write_all(content);
  if (!error) error = file.close();
  if (!error) return guard.release();
  SYLVAN_LOG(error, lcm_error::temporary_file_open_failed, error.message());
  return {};
}

/// Up to `size` bytes from `offset` on.
std::string readAt(std::ifstream& in, std::streamoff offset, std::streamoff size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(offset).read(bytes.data(), size);
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

/// Where the last `count` lines begin, or `floor` if that is further back.
std::streamoff startOfLastLines(std::ifstream& in, std::streamoff size, int count, std::streamoff floor) {
  constexpr std::streamoff block_size = 16384;
  // The last byte belongs to the last line, whether or not it is a newline.
  for (std::streamoff end = size - 1; end > floor && in; end -= block_size) {
    const std::streamoff begin = std::max(end - block_size, floor);
    const std::string block = readAt(in, begin, end - begin);
    for (auto after = std::ssize(block); after > 0; --after) {
      if (block[after - 1] == '\n' && --count == 0) return begin + after;
    }
  }
  return floor;
}

/// What the text of a reply may take, so that the reply never outgrows the largest message: the message and the
/// response around the text (their ids, the stream's state, the brackets of its row) take about a hundred bytes, and
/// 1024 leaves them room to spare.
constexpr std::size_t reply_text_bytes = drovan::max_message_bytes - 1024;

std::size_t jsonSize(std::string_view line) {
  return drovan::to_json_string(drovan::Variant(std::string(line))).size();
}

/// The last whole lines of `text` whose JSON form fits a reply. The first line of `text` may be cut short.
std::string_view lastThatFit(std::string_view text, bool first_is_whole) {
  std::size_t taken = text.size();
  std::size_t used = 0;
  while (taken > 0) {
    const std::size_t newline = taken >= 2 ? text.rfind('\n', taken - 2) : std::string_view::npos;
    const std::size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
    if (begin == 0 && !first_is_whole) break;
    used += jsonSize(text.substr(begin, taken - begin)) - 2;  // without the quotes
    if (used > reply_text_bytes) break;
    taken = begin;
  }
  return text.substr(taken);
}

}  // namespace

void PrintError(const std::string& text) { SYLVAN_LOG(error, lcm_error::lcm, text); }
void PrintMessage(const std::string& text) { SYLVAN_LOG(info, lcm_info::lcm, text); }

std::string Quoted(const fs::path& path) {
  std::ostringstream out;
  out << std::quoted(path.native(), '"', '&');
  return out.str();
}

std::string UniqueName() {
  const drovan::Random random;
  std::string name(name_model);
  for (char& place : name) {
    if (place == '%') place = hex_digits[random.get_byte() % 16];
  }
  return name;
}

void RemoveLeftoverTemporaryFiles() {
  const auto is_temporary = [](const std::string& name) {
    return std::ranges::equal(name, name_model, [](char letter, char in_model) {
      return in_model == '%' ? hex_digits.find(letter) != std::string_view::npos : letter == in_model;
    });
  };
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(".", error)) {
    if (!entry.is_regular_file(error) || entry.is_symlink(error) || !is_temporary(entry.path().filename())) continue;
    SYLVAN_DEBUG(l1, "LCM", "Removing a temporary file left over", entry.path());
    fs::remove(entry.path(), error);
  }
}

fs::path CreateTemporaryFile() { return makeTemporaryFile({}); }

fs::path WriteToTemporaryFile(const unsigned char* data, std::size_t size) {
  return data ? makeTemporaryFile({reinterpret_cast<const char*>(data), size}) : fs::path();
}

std::string GetLastLines(const fs::path& file, int count) {
  std::error_code error;
  const auto size = static_cast<std::streamoff>(fs::file_size(file, error));
  if (error || count < 1) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  // No byte takes less than one in a reply, so what lies further back can never fit.
  const std::streamoff floor = std::max<std::streamoff>(size - static_cast<std::streamoff>(reply_text_bytes), 0);
  const std::streamoff start = startOfLastLines(in, size, count, floor);
  const bool first_is_whole = start == 0 || readAt(in, start - 1, 1) == "\n";
  std::string lines = readAt(in, start, size - start);
  std::erase(lines, '\r');
  return std::string(lastThatFit(lines, first_is_whole));
}

bool ClearFile(const fs::path& file) {
  auto descriptor = FileDescriptor::open(file, O_WRONLY | O_TRUNC);
  return descriptor && !descriptor.close();
}

}  // namespace DSUtil
