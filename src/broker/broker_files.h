#pragma once

#include <filesystem>
#include <string_view>

namespace drovan {

/// Replaces one of the broker's own files crash-safely, readable by its owner and group only. Calls for one path must
/// not overlap. A failure throws `broker_error::internal_error` and leaves the old file as it was.
void save_broker_file(const std::filesystem::path& path, std::string_view text);

}  // namespace drovan
