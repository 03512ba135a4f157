#pragma once

#include <filesystem>
#include <string>

#include "lcm/dsconfig.h"

// Downloads block the calling thread. They check the server's certificate unless "ssl_verify_peer" is false.

namespace DSUtil {

/// Returns a temporary file with the body, or an empty path if none can be made. Throws if the download fails.
std::filesystem::path DownloadToTemporaryFile(const std::string& url, const Configuration& settings);

/// Any failure is logged and gives an empty array; so does a body that is too large or too slow.
rapidjson::Document FetchJsonFromUrl(const std::string& url, const Configuration& settings);

}  // namespace DSUtil
