#pragma once

#include "lcm/global.h"

namespace DSManager {

/// Whether `path`, which a manifest or a setting names relative to a link's folder, stays inside that folder: it is
/// relative and no ".." takes it out. Judged on the text alone, so a path that does not exist yet is judged too.
inline bool isInsideFolder(const fs::path& path) {
  const fs::path normal = path.lexically_normal();
  return !normal.empty() && !normal.is_absolute() && *normal.begin() != "..";
}

}  // namespace DSManager
