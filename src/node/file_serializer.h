#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace drovan {

/// Where the image of a node tree is kept.
class ISerializer {
 public:
  virtual ~ISerializer() = default;

  virtual std::error_code serialize(std::string_view data) = 0;
  /// Sets `error` to `node_error::no_serialization_file` if nothing is stored.
  virtual std::string deserialize(std::error_code& error) = 0;
  /// Puts whatever is stored out of the reach of the next `serialize`. Succeeds if nothing is.
  virtual std::error_code preserve() = 0;
};

/// Keeps the image in one file, which it replaces crash-safely. A file is preserved as "<name>.unread", or as
/// "<name>.unread.2" and so on where that is taken.
class FileSerializer : public ISerializer {
 public:
  explicit FileSerializer(std::filesystem::path path) : path_(std::move(path)) {}

  std::error_code serialize(std::string_view data) override;
  std::string deserialize(std::error_code& error) override;
  std::error_code preserve() override;

 private:
  std::filesystem::path path_;
};

}  // namespace drovan
