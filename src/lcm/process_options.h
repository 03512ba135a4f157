#pragma once

#include <string>

#include "lcm/child_process.h"
#include "lcm/dsconfig.h"
#include "lcm/manifest.h"

namespace DSManager {

/// How the link `id` is run. Throws `rapidjson_runtime_error` for an option or a variable of the wrong JSON type.
ProcessOptions determineProcessOptions(const std::string& id, const Manifest& manifest,
                                       const DSUtil::Configuration& settings);

/// What the command line of the link `id` gives for `option` ("key", "name"); empty if it gives none.
std::string optionArgument(const std::string& id, const Manifest& manifest, const DSUtil::Configuration& settings,
                           const char* option);

/// The broker's own environment, overridden by the variables that the settings have for `runtime_key`.
Environment getProcessEnvironment(const DSUtil::Configuration& settings, const std::string& runtime_key);

/// The command for the log: without the values of secret configs, and with only the names of the variables.
std::string describeProcess(const ProcessOptions& options, const Manifest& manifest,
                            const std::filesystem::path& folder);

}  // namespace DSManager
