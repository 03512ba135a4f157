#include "lcm/global.h"

#include <algorithm>
#include <fstream>
#include <iomanip>

#include <fcntl.h>

#include "core/file_descriptor.h"
#include "core/random.h"

drovan::ISystem* DSManagerLink::s_system = nullptr;

FilesystemRemoveGuard::~FilesystemRemoveGuard() {
  std::error_code ignored;
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

namespace DSUtil {
namespace {

using drovan::FileDescriptor;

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

std::streamoff startOfLastLines(std::ifstream& in, std::streamoff size, int count) {
  constexpr std::streamoff block_size = 16384;
  // The last byte belongs to the last line, whether or not it is a newline.
  for (std::streamoff end = size - 1; end > 0 && in; end -= block_size) {
    const std::streamoff begin = std::max<std::streamoff>(end - block_size, 0);
    const std::string block = readAt(in, begin, end - begin);
    for (auto after = std::ssize(block); after > 0; --after) {
      if (block[after - 1] == '\n' && --count == 0) return begin + after;
    }
  }
  return 0;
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
  std::string name = "%%%%-%%%%-%%%%-%%%%";
  for (char& place : name) {
    if (place == '%') place = "0123456789abcdef"[random.get_byte() % 16];
  }
  return name;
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
  const std::streamoff start = startOfLastLines(in, size, count);
  std::string lines = readAt(in, start, size - start);
  std::erase(lines, '\r');
  return lines;
}

bool ClearFile(const fs::path& file) {
  auto descriptor = FileDescriptor::open(file, O_WRONLY | O_TRUNC);
  return descriptor && !descriptor.close();
}

}  // namespace DSUtil
