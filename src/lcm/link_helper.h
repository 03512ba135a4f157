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

/// These fetch a link's archive into a temporary file, which the caller removes: from `url`, or from the repository's
/// entry whose `member` ("displayName" or "name") is `value`. Unlike the rest, they may run on several threads at once.
/// When there is nothing to fetch, the path is empty and `why` says why.
std::filesystem::path DownloadLinkArchive(const std::string& url, const DSUtil::Configuration& settings,
                                          std::string& why);
std::filesystem::path DownloadRepositoryArchive(const char* member, const std::string& value,
                                                const DSUtil::Configuration& settings, std::string& why);

/// These take the archive from a temporary file, which they remove.
bool InstallLinkFromFile(const std::string& id, const std::filesystem::path& archive,
                         const DSUtil::Configuration& settings, std::string* why = nullptr);
bool InstallLinkFromZip(const std::string& id, const std::vector<unsigned char>& archive,
                        const DSUtil::Configuration& settings, std::string* why = nullptr);

/// An update replaces the whole folder, with the link's key and its "nodes.json".
bool UpdateLinkFromFile(const std::string& id, const std::filesystem::path& archive,
                        const DSUtil::Configuration& settings, std::string* why = nullptr);
bool UpdateLinkFromZip(const std::string& id, const std::vector<unsigned char>& archive,
                       const DSUtil::Configuration& settings, std::string* why = nullptr);

/// The folder's files as a zip archive in the text form of bytes, and whether that succeeded.
/// Throws if the folder cannot be walked.
std::pair<std::string, bool> ExportLink(const std::filesystem::path& folder);

}  // namespace DSManager
