#include "lcm/manifest.h"

#include "core/file_utils.h"
#include "core/secrets.h"
#include "lcm/global.h"
#include "lcm/inside_folder.h"
#include "lcm/json_helper.h"

namespace DSManager {
namespace {

using DSUtil::MemberOf;
using DSUtil::TextOf;

bool hasMembers(const rapidjson::Value& value) { return value.IsObject() && !value.ObjectEmpty(); }

/// What is wrong with the program that "main" names, which has to be a file in the link's folder; empty if nothing is.
std::string checkMain(const rapidjson::Value& main, const fs::path& folder) {
  if (main.IsNull()) return {};
  if (!main.IsString()) return "has a main that is not a text.";
  const std::string program = drovan::json_string_value(main);
  if (!isInsideFolder(program)) return "has a main, '" + program + "', outside the link's folder.";
  std::error_code ignored;
  if (!fs::is_regular_file(folder / program, ignored)) {
    return "has a main, '" + program + "', that is no file in the link's folder.";
  }
  return {};
}

/// Returns what is wrong with the file; empty if nothing is.
std::string fill(Manifest& manifest, const fs::path& file) {
  if (!fs::exists(file)) return "not found.";
  const auto& json = manifest.json;
  if (const auto error = drovan::json_try_parse(drovan::file_utils::read_file(file), manifest.json)) {
    return "is invalid, error : " + std::string(error->text) + " at offset " + std::to_string(error->offset);
  }
  if (json.IsObject()) manifest.name = TextOf(json, "name");
  if (manifest.name.empty()) return "does not specify a name.";
  if (!hasMembers(MemberOf(json, "configs"))) return "has no section config";
  const auto& name_option = MemberOf(manifest.configs(), "name");
  if (!hasMembers(name_option)) return "has no section name in the section config";
  manifest.link_name = TextOf(name_option, "default");
  if (manifest.link_name.empty()) return "does not specify a default for name in section config";
  manifest.description = TextOf(json, "description");
  if (manifest.description.empty()) return "does not specify a description.";
  return checkMain(MemberOf(json, "main"), file.parent_path());
}

}  // namespace

std::shared_ptr<const Manifest> Manifest::Read(const fs::path& folder, std::string* why) {
  auto manifest = std::make_shared<Manifest>();
  const std::string problem = fill(*manifest, folder / "dslink.json");
  if (problem.empty()) return manifest;
  DSUtil::PrintError("Failed to load DSLink from " + DSUtil::Quoted(folder) + ": dslink.json " + problem);
  if (why) *why = problem;
  return nullptr;
}

bool is_secret_config(const Manifest& manifest, std::string_view name) {
  if (drovan::secrets::is_secret_name(name)) return true;
  const rapidjson::Value& configs = manifest.configs();
  const auto definition = configs.FindMember(rapidjson::StringRef(name.data(), name.size()));
  return definition != configs.MemberEnd() && definition->value.IsObject() &&
         DSUtil::TextOf(definition->value, "type") == "password";
}

const rapidjson::Value* get_value(const rapidjson::Value& definition) {
  for (const char* key : {"value", "default"}) {
    if (definition.IsObject() && definition.HasMember(key)) return &definition[key];
  }
  return nullptr;
}

}  // namespace DSManager
