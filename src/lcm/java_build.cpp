#include <sys/wait.h>
#include <unistd.h>

#include "lcm/child_process.h"
#include "lcm/link.h"
#include "lcm/link_store.h"
#include "lcm/zip_helper.h"

namespace DSManager {
namespace {

bool runGradle(const fs::path& folder) {
  fs::permissions(folder / "gradlew", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
  const int pid = spawnProcess({"/bin/sh", {"-c", "TERM=xterm-256color ./gradlew distZip"}}, folder, STDOUT_FILENO);
  int status = -1;
  if (pid > 0) TEMP_FAILURE_RETRY(::waitpid(pid, &status, 0));
  if (status != 0) SYLVAN_LOG(warning, lcm_error::gradle_run_error);
  return status == 0;
}

std::vector<fs::path> archivesIn(const fs::path& folder) {
  std::vector<fs::path> archives;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    if (entry.path().extension() == ".zip") archives.push_back(entry.path());
  }
  return archives;
}

}  // namespace

bool DSLink::BuildJavaDslink(const fs::path& folder) {
  if (!fs::exists(folder / "gradlew")) return true;
  if (!runGradle(folder)) return false;
  const std::vector<fs::path> archives = archivesIn(folder / "build/distributions");
  if (archives.size() != 1) return false;

  const fs::path target = fs::canonical(folder);
  StagingFolder staging(target.parent_path());
  if (!zip_helper::extract(archives[0], staging.path())) return false;
  const fs::path distribution = staging.path() / archives[0].stem();
  const std::error_code error = staging.commit(distribution, target);
  if (error) SYLVAN_LOG(error, lcm_error::java_link_move_failed, distribution, error.message());
  return !error;
}

}  // namespace DSManager
