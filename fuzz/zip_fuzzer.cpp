// The input is an uploaded archive. Unpacking it must leave nothing beside the target folder.

#include "fuzzer.h"
#include "lcm/zip_helper.h"
#include "support/temp_dir.h"

namespace drovan::fuzz {

void run(std::string_view input) {
  const test::TempDir scratch;
  test::write_text(scratch / "upload.zip", input);
  attempt([&] { zip_helper::extract(scratch / "upload.zip", scratch / "target"); });
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
    require(entry.path().filename() == "upload.zip" || entry.path().filename() == "target");
  }
}

}  // namespace drovan::fuzz
