/*
 * Makes a uniquely named folder under the system's temporary path, deletes it on destruction, and
 * reads and writes whole files as raw bytes.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace drovan::test {

TempDir::TempDir() {
  std::string name = std::filesystem::temp_directory_path() / "sylvan-test-XXXXXX";
  // `mkdtemp` replaces the X's in place, so `name` is a real path only once it has succeeded.
  if (!::mkdtemp(name.data())) throw std::system_error(errno, std::generic_category(), name);
  path_ = name;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

void write_text(const std::filesystem::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary);
  // Flushing here brings a failed write to light.
  if (!(out << text << std::flush)) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace drovan::test
