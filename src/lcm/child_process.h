#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace DSManager {

using Environment = std::map<std::string, std::string>;

struct ProcessOptions {
  std::string runtime;  ///< The program; looked up in PATH unless it holds a "/".
  std::vector<std::string> arguments;
  Environment environment;  ///< Empty stands for the broker's own.
};

/// Starts a program in `folder`, as the leader of a process group of its own, with both its outputs on the descriptor
/// `output`, and none of our other descriptors but standard input. Returns its pid, or -1 with `errno` set. A child
/// that cannot run the program exits with the reason's `errno` as its status.
int spawnProcess(const ProcessOptions& options, const std::filesystem::path& folder, int output);

struct ProcessStatus {
  bool running;
  /// What `waitpid` reported, if this look has reaped a child of ours.
  std::optional<int> wait_status;
};

/// Works for any process, not only for our children. A zombie is not running.
ProcessStatus pollProcess(int pid);

}  // namespace DSManager
