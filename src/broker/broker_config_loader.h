#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace drovan {

/// Where the broker's settings are kept. Reading and writing throw when they fail.
class BrokerConfigLoader {
 public:
  virtual ~BrokerConfigLoader() = default;

  std::string load_config() { return do_load_config(); }

  virtual std::string do_load_config() = 0;
  virtual void do_write_config(const std::vector<char>& bytes) = 0;
  virtual bool do_config_file_exists() = 0;
};

/// Keeps them as "broker.json" in a folder.
class BrokerFileConfigLoader : public BrokerConfigLoader {
 public:
  explicit BrokerFileConfigLoader(const std::filesystem::path& folder) : path_(folder / "broker.json") {}

  std::string do_load_config() override;
  void do_write_config(const std::vector<char>& bytes) override;
  /// Whether there is anything of that name, usable or not.
  bool do_config_file_exists() override;

 private:
  std::filesystem::path path_;
};

}  // namespace drovan
