#pragma once

#include <string>
#include <vector>

namespace drovan::test {

struct ZipEntry {
  std::string name;
  std::string content;
  unsigned mode = 0;
};

/// The bytes of an archive whose entries are stored uncompressed, so that a test can find and damage them.
std::string zip_of(const std::vector<ZipEntry>& entries);

/// A usable "dslink.json" with the members `more`, and with `more_configs` after the option "name".
std::string manifest_of(const std::string& name, const std::string& more = R"("main": "run")",
                        const std::string& more_configs = "");

}  // namespace drovan::test
