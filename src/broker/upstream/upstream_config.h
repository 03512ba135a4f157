#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "core/variant.h"

namespace drovan {

class ISystem;

class UpstreamConfigLoader {
 public:
  virtual ~UpstreamConfigLoader() = default;

  std::string load_config() { return do_load_config(); }

 private:
  virtual std::string do_load_config() = 0;
};

class FileUpstreamConfigLoader : public UpstreamConfigLoader {
 public:
  explicit FileUpstreamConfigLoader(std::filesystem::path path) : path_(std::move(path)) {}

 private:
  std::string do_load_config() override;

  std::filesystem::path path_;
};

/// How to reach one upstream broker: the members of its file, as docs/broker-files.md describes it.
///
/// The getters throw `config_error::invalid_upstream_configuration` for a required member that is missing, and
/// `orn_error::illegal_variant_operation` for one of the wrong type.
class UpstreamConfig {
 public:
  explicit UpstreamConfig(Variant::MapType members) : config_(std::move(members)) {}
  /// Decrypts the token with the System's key, if it was encrypted with that. Throws unless it gets a JSON object.
  UpstreamConfig(UpstreamConfigLoader& loader, ISystem& system);

  /// The text of its file, with the token encrypted.
  std::string to_json(ISystem& system) const;

  /// Throws unless a connection can be made from it. After this, no getter throws.
  void validate() const;

  const std::string& get_name() const { return required("name").as_string(); }
  /// The link name under which this broker appears there.
  const std::string& get_broker_name() const { return required("brokerName").as_string(); }
  const std::string& get_broker_url() const { return required("url").as_string(); }
  bool get_enabled() const { return required("enabled").as_bool(); }
  std::string get_token() const { return text_or("token", ""); }
  /// The permission group of the upstream broker's requests here.
  std::string get_group() const { return text_or("group", "default"); }

 private:
  const Variant& required(const std::string& key) const;
  std::string text_or(std::string_view key, const char* absent) const;

  Variant config_;
};

}  // namespace drovan
