#include "lcm/process_options.h"

#include <algorithm>

#include <unistd.h>

#include "core/secrets.h"
#include "core/system.h"
#include "lcm/global.h"
#include "lcm/json_helper.h"

namespace DSManager {
namespace {

using drovan::json_string_value;
using DSUtil::MemberOf;
using rapidjson::Value;

struct Runtime {
  std::string_view marker;  ///< What the manifest's name holds.
  const char* program;      ///< Empty if the link is a program itself.
  const char* environment_key;
  bool takes_ca_file = false;
};

constexpr Runtime runtimes[] = {
    {"-dart-", "dart", "dart"}, {"-java-", "sh", "java"}, {"-c-", "", "c"},
    {"-cpp-", "", "cpp", true}, {"", "", "unknown"},
};

std::string certificateChainFile() {
  const std::string& file = DSManagerLink::s_system->get_configuration().ssl_server_options.cert_chain_file;
  return file.empty() ? fs::current_path() : fs::absolute(file);
}

ProcessOptions chooseRuntime(const Manifest& manifest, const DSUtil::Configuration& settings) {
  if (const Value& engines = MemberOf(manifest.json, "engines"); engines.IsObject() && !engines.ObjectEmpty()) {
    return {json_string_value((engines.MemberEnd() - 1)->name)};
  }
  const Runtime& runtime = *std::ranges::find_if(
      runtimes, [&](const Runtime& candidate) { return manifest.name.find(candidate.marker) != std::string::npos; });
  ProcessOptions options{runtime.program, {}, getProcessEnvironment(settings, runtime.environment_key)};
  if (runtime.takes_ca_file) options.arguments = {"--ssl-ca-file", certificateChainFile()};
  return options;
}

/// The manifest's options in its order, then those that only the settings have. A link is always told its broker, so
/// that one without a `broker` config does not go to whatever listens at its own default.
rapidjson::Document collectOptions(const std::string& id, const Manifest& manifest,
                                   const DSUtil::Configuration& settings) {
  rapidjson::Document options(rapidjson::kObjectType);
  const auto set = [&](const std::string& name, const auto& value) {
    DSUtil::SetMember(options, options, name, Value(value, options.GetAllocator()));
  };
  for (const auto& [key, definition] : manifest.configs().GetObject()) {
    if (!definition.IsObject()) throw rapidjson_runtime_error("IsObject()");
    const std::string name = json_string_value(key);
    if (const Value* value = get_value(definition)) {
      set(name, *value);
    } else if (name == "broker") {
      set(name, settings.GetBroker());
    } else if (name == "log") {
      set(name, "info");
    }
  }
  const rapidjson::Document stored = settings.GetLinkConfigs(id);
  for (const auto& [key, value] : stored.GetObject()) set(json_string_value(key), value);
  if (!options.HasMember("broker")) set("broker", settings.GetBroker());
  return options;
}

std::string argumentText(const Value& value) {
  if (value.IsString()) return json_string_value(value);
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  value.Accept(writer);
  return text.GetString();
}

}  // namespace

ProcessOptions determineProcessOptions(const std::string& id, const Manifest& manifest,
                                       const DSUtil::Configuration& settings) {
  ProcessOptions process = chooseRuntime(manifest, settings);
  if (const Value& main = MemberOf(manifest.json, "main"); main.IsString()) {
    if (process.runtime.empty()) {
      process.runtime = "./" + json_string_value(main);
    } else {
      process.arguments.push_back(json_string_value(main));
    }
  }
  const rapidjson::Document options = collectOptions(id, manifest, settings);
  for (const auto& [name, value] : options.GetObject()) {
    if (name == "handler_class") continue;
    process.arguments.push_back("--" + json_string_value(name));
    process.arguments.push_back(argumentText(value));
  }
  return process;
}

std::string optionArgument(const std::string& id, const Manifest& manifest, const DSUtil::Configuration& settings,
                           const char* option) {
  const rapidjson::Document options = collectOptions(id, manifest, settings);
  const auto found = options.FindMember(option);
  return found == options.MemberEnd() ? std::string() : argumentText(found->value);
}

Environment getProcessEnvironment(const DSUtil::Configuration& settings, const std::string& runtime_key) {
  Environment environment;
  for (char** variable = environ; *variable; ++variable) {
    const std::string_view entry = *variable;
    const std::size_t equals = entry.find('=');
    if (equals != entry.npos) environment.emplace(entry.substr(0, equals), entry.substr(equals + 1));
  }
  const rapidjson::Document configured = settings.getEnvironmentVariables(runtime_key);
  if (!configured.IsObject()) return environment;
  for (const auto& [name, value] : configured.GetObject()) environment[name.GetString()] = value.GetString();
  return environment;
}

std::string describeProcess(const ProcessOptions& options, const Manifest& manifest, const fs::path& folder) {
  std::string text = "'" + options.runtime;
  std::string_view previous;
  for (const std::string_view argument : options.arguments) {
    const bool secret = previous.starts_with("--") && is_secret_config(manifest, previous.substr(2));
    text.append(" ").append(secret ? drovan::secrets::mask : argument);
    previous = argument;
  }
  text += "' inside " + DSUtil::Quoted(folder);
  if (options.environment.empty()) return text;
  text += " environment [";
  for (const auto& variable : options.environment) text += variable.first + " ";
  text.back() = ']';
  return text;
}

}  // namespace DSManager
