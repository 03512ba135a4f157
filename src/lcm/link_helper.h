#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

// Gets links into and out of the link store. All of this blocks, and is for one thread at a time.
//
// An archive is unpacked and checked aside, so a failure leaves the store as it was. Most failures are logged and
// return false, with the reason in `why` if one is given; a download that fails throws, and an archive without a
// usable manifest throws `UnloadableLink`, whose detail says what is wrong with it.

namespace DSUtil {
class Configuration;
}

namespace DSManager {

struct UnloadableLink : drovan::exception {
  explicit UnloadableLink(const std::string& problem) : exception(drovan::orn_error::invalid_dslink_json, problem) {}
};

bool InstallLinkFromRepo(const std::string& id, const std::string& display_name, const DSUtil::Configuration& settings,
                         std::string* why = nullptr);
bool InstallLinkFromUrl(const std::string& id, const std::string& url, const DSUtil::Configuration& settings,
                        std::string* why = nullptr);
bool InstallLinkFromZip(const std::string& id, const std::vector<unsigned char>& archive,
                        const DSUtil::Configuration& settings, std::string* why = nullptr);

/// An update replaces the whole folder, with the link's key and its "nodes.json".
bool UpdateLinkFromRepo(const std::string& id, const std::string& link_name, const DSUtil::Configuration& settings,
                        std::string* why = nullptr);
bool UpdateLinkFromUrl(const std::string& id, const std::string& url, const DSUtil::Configuration& settings,
                       std::string* why = nullptr);
bool UpdateLinkFromZip(const std::string& id, const std::vector<unsigned char>& archive,
                       const DSUtil::Configuration& settings, std::string* why = nullptr);

/// The folder's files as a zip archive in the text form of bytes, and whether that succeeded.
/// Throws if the folder cannot be walked.
std::pair<std::string, bool> ExportLink(const std::filesystem::path& folder);

}  // namespace DSManager
