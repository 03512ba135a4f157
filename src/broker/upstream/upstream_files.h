#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

/// The folder "upstream", with one file for each upstream broker.
namespace drovan::upstream_files {

/// The entries to read, in the order of their names. Creates a missing folder, or throws.
std::vector<std::filesystem::path> list();

/// Where the file of a new upstream goes.
std::filesystem::path path_for(const std::string& name);

/// Throws if the folder is missing, the path is taken or the file cannot be written.
void create(const std::filesystem::path& file, std::string_view text);

/// Failures are only logged.
void remove(const std::filesystem::path& file);

}  // namespace drovan::upstream_files
