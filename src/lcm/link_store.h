#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "lcm/global.h"

namespace DSManager {

/// The link store: one folder for each installed link, named after its id.
inline const fs::path DSLINKS_PATH = "./dslinks";

/// Whether "/sys/links" can have a child of this name for a link, and the log folder a file for it.
bool isValidLinkId(const std::string& id);

/// A place inside the store where a link is prepared unseen. It is removed with whatever is left in it.
class StagingFolder {
 public:
  /// Chooses a name in `store`. The caller creates the folder.
  explicit StagingFolder(const fs::path& store);

  const fs::path& path() const { return m_folder.path(); }

  /// Moves the folder `prepared` to `target`, and what was there into this folder. A failure leaves `target` as it was.
  [[nodiscard]] std::error_code commit(const fs::path& prepared, const fs::path& target);

  /// Whether `folder` is one that a crash has left behind; if so it is cleared away. None may be in use meanwhile.
  static bool discardLeftover(const fs::path& folder);

 private:
  std::error_code exchange(const fs::path& prepared, const fs::path& target);

  FilesystemRemoveGuard m_folder;
};

}  // namespace DSManager
