#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/json_document.h"

namespace DSManager {

/// A link's "dslink.json", checked for what the manager cannot do without.
struct Manifest {
  /// Logs what is wrong with the folder's manifest, also into `why` if given, and returns null. Throws if the file
  /// cannot be read.
  static std::shared_ptr<const Manifest> Read(const std::filesystem::path& folder, std::string* why = nullptr);

  /// An object with at least the member "name".
  const rapidjson::Value& configs() const { return json["configs"]; }

  rapidjson::Document json;
  std::string name;       ///< Chooses the runtime.
  std::string link_name;  ///< What the link calls itself at the broker unless it is told otherwise.
  std::string description;
};

/// The "value" of one entry of "configs", else its "default"; null if it has neither or is no object.
const rapidjson::Value* get_value(const rapidjson::Value& definition);

/// Whether the config `name` of the manifest is never shown or logged: named like a secret, or declared a password.
bool is_secret_config(const Manifest& manifest, std::string_view name);

}  // namespace DSManager
