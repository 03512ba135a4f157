#include "archives.h"

#include <minizip/zip.h>

#include "support/temp_dir.h"

namespace drovan::test {

std::string zip_of(const std::vector<ZipEntry>& entries) {
  const TempDir folder;
  const zipFile zip = zipOpen64((folder / "zip").c_str(), APPEND_STATUS_CREATE);
  for (const auto& [name, content, mode] : entries) {
    zip_fileinfo info{};
    info.external_fa = mode << 16;
    zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0);
    zipWriteInFileInZip(zip, content.data(), content.size());
    zipCloseFileInZip(zip);
  }
  zipClose(zip, nullptr);
  return read_text(folder / "zip");
}

std::string manifest_of(const std::string& name, const std::string& more, const std::string& more_configs) {
  return R"({"name": ")" + name + R"(", "description": "d", )" + more + R"(, "configs": {"name": {"default": "Demo"})" +
         (more_configs.empty() ? "" : ", " + more_configs) + "}}";
}

}  // namespace drovan::test
