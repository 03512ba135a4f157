#pragma once

// The small tools that all of the link manager uses.

#include <filesystem>
#include <string>
#include <utility>

#include "core/logging.h"
#include "lcm/lcm_error.h"
#include "lcm/lcm_info.h"

namespace drovan {
class ISystem;
}

/// Removes a path with everything below it when the scope is left, unless it was released or is empty.
class [[nodiscard]] FilesystemRemoveGuard {
 public:
  explicit FilesystemRemoveGuard(std::filesystem::path path) : m_path(std::move(path)) {}
  FilesystemRemoveGuard(const FilesystemRemoveGuard&) = delete;
  FilesystemRemoveGuard& operator=(const FilesystemRemoveGuard&) = delete;
  ~FilesystemRemoveGuard();

  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path release() { return std::exchange(m_path, {}); }

 private:
  std::filesystem::path m_path;
};

namespace DSUtil {

namespace fs = std::filesystem;

using orn::lcm::lcm_error;
using orn::lcm::lcm_info;

void PrintError(const std::string& text);
void PrintMessage(const std::string& text);

/// A path as log records show it.
std::string Quoted(const fs::path& path);

/// Sixteen random hexadecimal digits in groups of four.
std::string UniqueName();

/// These make a file in the working directory that only its owner can read, for the caller to remove.
/// A failure is logged and gives an empty path.
fs::path CreateTemporaryFile();
fs::path WriteToTemporaryFile(const unsigned char* data, std::size_t size);

/// Removes the temporary files that a manager that was killed has left in the working directory. None may be in use.
void RemoveLeftoverTemporaryFiles();

/// The last `count` whole lines without carriage returns; empty if the file cannot be read. Fewer if they would not
/// fit into one reply: as many of the last lines as do.
std::string GetLastLines(const fs::path& file, int count);

/// False if the file is missing or cannot be written.
bool ClearFile(const fs::path& file);

}  // namespace DSUtil

namespace DSManager {

namespace fs = std::filesystem;

using orn::lcm::lcm_error;
using orn::lcm::lcm_info;

}  // namespace DSManager

namespace DSManagerLink {

/// The broker's System. It is set before anything else of the link manager runs.
extern drovan::ISystem* s_system;

}  // namespace DSManagerLink
