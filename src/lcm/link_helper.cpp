#include "lcm/link_helper.h"

#include <functional>

#include "core/file_utils.h"
#include "lcm/downloads.h"
#include "lcm/inside_folder.h"
#include "lcm/json_helper.h"
#include "lcm/link_repository.h"
#include "lcm/link_store.h"
#include "lcm/manifest.h"
#include "lcm/zip_helper.h"
#include "protocol/protocol_utils.h"

namespace DSManager {
namespace {

using DSUtil::Configuration;

/// A failure that has been logged, with what the reply to the action says of it.
struct Refusal : std::runtime_error {
  using runtime_error::runtime_error;
};

/// Runs `work`; a refusal makes it false, with its reason in `why`.
template <class Work>
bool reporting(std::string* why, Work work) {
  try {
    return work();
  } catch (const Refusal& refusal) {
    if (why) *why = refusal.what();
    return false;
  }
}

/// A temporary file for an archive, or a refusal if none could be made.
fs::path made(fs::path file) {
  if (file.empty()) throw Refusal("no temporary file could be made for the archive");
  return file;
}

/// Puts an archive into a temporary file and returns its path; an empty one if there is no archive.
using ArchiveSource = std::function<fs::path()>;

ArchiveSource fromUrl(const std::string& url, const Configuration& settings) {
  return [&] { return made(DSUtil::DownloadToTemporaryFile(url, settings)); };
}

ArchiveSource fromRepository(const char* member, const std::string& value, const Configuration& settings) {
  return [&, member] {
    const std::string url = getLinkUrl(member, value);
    if (url.empty()) throw Refusal("the repository lists no link with the " + std::string(member) + " " + value);
    return made(DSUtil::DownloadToTemporaryFile(url, settings));
  };
}

/// An archive that was fetched before.
ArchiveSource fromFile(const fs::path& archive) {
  return [&] { return archive; };
}

/// The file that `source` fetches; an empty path, with the reason in `why`, if there is nothing to fetch.
fs::path fetching(const ArchiveSource& source, std::string& why) {
  try {
    return source();
  } catch (const Refusal& refusal) {
    why = refusal.what();
    return {};
  }
}

ArchiveSource fromBytes(const std::vector<unsigned char>& bytes) {
  return [&] {
    if (bytes.empty()) throw Refusal("the archive is empty");
    return made(DSUtil::WriteToTemporaryFile(bytes.data(), bytes.size()));
  };
}

/// Refuses an `id` that cannot name a link.
fs::path targetFolder(const std::string& id) {
  fs::path target = fs::absolute(DSLINKS_PATH / id);
  if (isValidLinkId(id)) return target;
  SYLVAN_LOG(error, lcm_error::invalid_link_path, target);
  throw Refusal("'" + id + "' cannot name a link: it must be one node name that no action here has");
}

void createFolder(const fs::path& folder) {
  std::error_code error;
  if (drovan::file_utils::create_directory(folder, static_cast<fs::perms>(0750), error)) return;
  SYLVAN_LOG(warning, lcm_error::create_link_directory_failed, folder, error, error.message());
  throw Refusal("the folder " + folder.string() + " could not be created: " + error.message());
}

/// Where the link is in an unpacked archive: a Java distribution has it inside its only folder.
fs::path checkForJavaDslinks(const fs::path& unpacked) {
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(unpacked)) {
    if (entry.is_directory()) folders.push_back(entry.path());
  }
  const bool is_distribution =
      folders.size() == 1 && folders[0].filename().native().find("-java-") != std::string::npos;
  return is_distribution ? folders[0] : unpacked;
}

/// Makes the manifest's "main", the program that the manager starts or hands to its runtime, executable by the
/// broker's user and group. A "main" outside the folder or that is no plain file is left alone.
void allowRunning(const fs::path& link, const Manifest& manifest) {
  const rapidjson::Value& main = DSUtil::MemberOf(manifest.json, "main");
  if (!main.IsString()) return;
  const fs::path program = fs::path(drovan::json_string_value(main)).lexically_normal();
  if (!isInsideFolder(program)) return;
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(link / program, error))) return;
  fs::permissions(link / program, fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add, error);
}

constexpr const char* not_unpacked = "the archive could not be unpacked: the broker's log says why";

void place(const ArchiveSource& source, const fs::path& target, const Configuration& settings) {
  const FilesystemRemoveGuard archive(source());
  StagingFolder staging(DSLINKS_PATH);
  const fs::path unpacked = staging.path() / "link";
  createFolder(staging.path());
  createFolder(unpacked);
  if (!zip_helper::extract(archive.path(), unpacked, settings.GetUnpackLimits())) throw Refusal(not_unpacked);
  const fs::path link = checkForJavaDslinks(unpacked);
  std::string problem;
  const auto manifest = Manifest::Read(link, &problem);
  if (!manifest) throw UnloadableLink("dslink.json " + problem);
  allowRunning(link, *manifest);

  const std::error_code error = staging.commit(link, target);
  if (!error) return;
  if (link != unpacked) {
    SYLVAN_LOG(error, lcm_error::java_link_move_failed, link, error.message());
  } else if (fs::exists(target)) {
    SYLVAN_LOG(error, lcm_error::remove_link_folder_failed, target, error, error.message());
  } else {
    SYLVAN_LOG(warning, lcm_error::create_link_directory_failed, target, error, error.message());
  }
  throw Refusal("the link could not be moved to " + target.string() + ": " + error.message());
}

bool install(const std::string& id, const ArchiveSource& source, const Configuration& settings, std::string* why) {
  return reporting(why, [&] {
    const fs::path target = targetFolder(id);
    if (std::error_code ignored; fs::exists(fs::symlink_status(target, ignored))) {
      SYLVAN_LOG(error, lcm_error::link_folder_exists, target);
      throw Refusal("a link named '" + id + "' is installed already, in " + target.string());
    }
    place(source, target, settings);
    return true;
  });
}

bool update(const std::string& id, const ArchiveSource& source, const Configuration& settings, std::string* why) {
  return reporting(why, [&] {
    place(source, targetFolder(id), settings);
    return true;
  });
}

std::list<fs::path> filesBelow(const fs::path& base) {
  std::list<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(base)) {
    if (!entry.is_directory()) files.push_back(entry.path().lexically_relative(base));
  }
  return files;
}

}  // namespace

fs::path DownloadLinkArchive(const std::string& url, const Configuration& settings, std::string& why) {
  return fetching(fromUrl(url, settings), why);
}

fs::path DownloadRepositoryArchive(const char* member, const std::string& value, const Configuration& settings,
                                   std::string& why) {
  return fetching(fromRepository(member, value, settings), why);
}

bool InstallLinkFromFile(const std::string& id, const fs::path& archive, const Configuration& settings,
                         std::string* why) {
  const FilesystemRemoveGuard file(archive);
  return install(id, fromFile(archive), settings, why);
}

bool InstallLinkFromZip(const std::string& id, const std::vector<unsigned char>& archive, const Configuration& settings,
                        std::string* why) {
  return install(id, fromBytes(archive), settings, why);
}

bool UpdateLinkFromFile(const std::string& id, const fs::path& archive, const Configuration& settings,
                        std::string* why) {
  const FilesystemRemoveGuard file(archive);
  return update(id, fromFile(archive), settings, why);
}

bool UpdateLinkFromZip(const std::string& id, const std::vector<unsigned char>& archive, const Configuration& settings,
                       std::string* why) {
  std::string reason;
  const bool updated = update(id, fromBytes(archive), settings, &reason);
  if (reason == not_unpacked) SYLVAN_LOG(error, lcm_error::extract_file_error, fs::absolute(DSLINKS_PATH / id));
  if (why) *why = reason;
  return updated;
}

std::pair<std::string, bool> ExportLink(const fs::path& folder) {
  const FilesystemRemoveGuard archive(DSUtil::CreateTemporaryFile());
  if (archive.path().empty()) return {};
  const fs::path base = fs::canonical(folder);
  if (!zip_helper::create(archive.path(), filesBelow(base), base)) {
    SYLVAN_LOG(warning, lcm_error::archive_creation_failed, archive.path());
    return {};
  }
  try {
    const std::string bytes = drovan::file_utils::read_file(archive.path());
    const std::span data(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return {drovan::protocol_utils::url_encode_binary(data), true};
  } catch (const drovan::exception&) {
    SYLVAN_LOG(warning, lcm_error::archive_open_failed, archive.path());
    return {};
  }
}

}  // namespace DSManager
