#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "qos/redo_log.h"

namespace drovan {

/// Rebuilds a log's state from the files in its folder and opens the newest for writing.
/// Damage is thrown or, with automatic recovery, cut away. A file that merely cannot be read is never deleted.
class RedoLog::Recovery {
 public:
  explicit Recovery(RedoLog& log) : log_(log), files_(log.files_), automatic_(log.settings_.automatic_recovery) {}

  void run();

 private:
  /// The outcome of replaying the files up to and including one.
  struct Replayed {
    RedoTracker tracker;
    /// The subscriptions that the last file has a line for.
    std::set<std::uint64_t> named;
    bool lacks_line_feed = false;
  };

  void scan();
  void scan_file(const std::filesystem::path& path);
  void remove_unstarted_files();
  void check_consistency();
  void replay();
  Replayed replay_file(MetaData& file, RedoTracker tracker);
  void process_entry(const redo_format::EntryLine& line, const MetaData& file, Replayed& state) const;
  void continue_writing();

  /// Throws `problem` unless it may be repaired.
  void report(const std::string& problem) const;

  RedoLog& log_;
  Files& files_;
  bool automatic_;
  /// Numbered files that end before their header does.
  std::map<std::uint64_t, std::filesystem::path> unstarted_;
  /// As of the newest intact file.
  Replayed intact_;
};

}  // namespace drovan
