#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "core/configuration.h"
#include "core/logging.h"

namespace veltra::orn_sdk {

/// Where a link's settings come from.
class ConfigLoader {
 public:
  virtual ~ConfigLoader() = default;

  /// The settings as JSON text; "{}" when there are none.
  std::string load_config();

 private:
  /// May return the empty text.
  virtual std::string do_load_config() = 0;
};

/// Reads "dslink.json" in the working directory. A missing file is only a warning; one that cannot be read throws
/// `orn_error::invalid_dslink_json`.
class FileConfigLoader : public ConfigLoader {
 private:
  std::string do_load_config() override;
};

/// The settings of a link:
///
///     FileConfigLoader loader;
///     LinkOptions options("thermostat", loader);
///     if (!options.parse(argc, argv, std::cout, std::cerr)) return options.answered() ? 0 : 1;
///     Link link(std::move(options), ...);
///
/// The command line wins over the "value" of an entry under "configs", that over the entry's "default", and that over
/// the built-in value.
class LinkOptions {
 public:
  /// `loader` must outlive every call of `parse`.
  LinkOptions(const std::string& link_name, ConfigLoader& loader);
  /// Leaves `other` good for nothing but its destruction.
  LinkOptions(LinkOptions&& other) noexcept;
  ~LinkOptions();

  /// Reads the command line and the loader's settings, and creates the folders of the redo log and of the CA
  /// certificates. Returns false if the link is not to start: after printing the help text or the version to `out`,
  /// which reads and creates nothing, or what is wrong to `errors`.
  /// Throws what the loader throws, and for an entry under "configs" that is no object.
  bool parse(int argc, const char* const* argv, std::ostream& out, std::ostream& errors);
  /// The same, with one stream for both.
  bool parse(int argc, const char* const* argv, std::ostream& out) { return parse(argc, argv, out, out); }
  /// Whether the last `parse` returned false only because it printed the help text or the version: a program
  /// then ends with success.
  bool answered() const;

  const std::string& broker_url() const;
  const std::string& link_name() const;
  LogLevel log_level() const;
  /// Empty when there is none.
  const std::string& token() const;
  const std::string& key_file_name() const;
  std::uint64_t num_workers() const;
  const SSLOptions& ssl_options() const;
  const RedoLogSettings& redo_log_settings() const;
  const QoSSettings& qos_settings() const;
  const SerializerSettings& serializer_settings() const;
  std::uint32_t max_send_queue_length() const;
  /// Bytes built for the broker and not yet acknowledged, above which the link stops reading from it.
  std::uint64_t max_send_queue_bytes() const;

 private:
  struct Record;
  class Parser;

  std::unique_ptr<Record> record_;
};

}  // namespace veltra::orn_sdk
