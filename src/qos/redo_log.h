#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/configuration.h"
#include "core/error.h"
#include "core/node_path.h"
#include "protocol/simple_encrypt.h"
#include "qos/disk_floor.h"
#include "qos/line_file.h"
#include "qos/redo_entry.h"
#include "qos/redo_format.h"
#include "qos/redo_tracker.h"

namespace drovan {

/// The stored history of one node's persistent subscriptions.
class IRedoLog {
 public:
  struct Subscriber {
    std::uint64_t sub_id = 0;
    NodePath link_path;
    std::uint64_t last_commit_id = 0;
  };

  struct SubscriberInfo {
    std::uint64_t last_sub_id = 0;
    std::uint64_t max_val_id = 0;
    std::vector<Subscriber> subscribers;
  };

  virtual ~IRedoLog() = default;

  /// Appends `entry`. Logs and returns false when it contradicts the history or cannot be written, and throws when a
  /// new file cannot be started. Either way the log is as it was, and a later write may succeed.
  virtual bool write(const RedoEntry& entry) = 0;

  virtual SubscriberInfo get_subscriber_info() const = 0;

  /// Replaces `values` with up to `count` stored values whose id is `from` or above, oldest first. False when
  /// `sub_id` is unknown or `from` lies beyond the newest value. Calls that move forward never read a line twice.
  /// Throws if a file cannot be read: skipping it would let the caller commit past unseen values.
  virtual bool fetch(std::uint64_t sub_id, std::uint64_t from, std::uint64_t count,
                     std::vector<QueuedValue>& values) = 0;
};

/// A redo log in a folder of numbered text files (docs/redo-log.md). Not thread-safe; every call waits for its I/O.
class RedoLog final : public IRedoLog {
 public:
  static constexpr std::string_view MAGIC_WORD = redo_format::magic_word;
  static constexpr std::string_view NODEPATH_FILE = ".nodepath";

  /// Recovers the node's files if there are any; otherwise nothing is created before the first write.
  /// Without `strict_tracking` an entry that contradicts the history is logged and written all the same.
  RedoLog(NodePath node_path, RedoLogSettings settings, const SimpleEncrypt& encrypt, std::shared_ptr<const Key> key,
          bool strict_tracking);

  bool write(const RedoEntry& entry) override;
  /// Why the last `write` that returned false refused its entry: `redo_log_error::insufficient_space` when the disk
  /// is at its floor, `consistency_error` when the entry contradicts the history, `write_error` otherwise.
  std::error_code refusal() const { return refusal_; }
  /// Of the newest value stored that came with an id of its sender's.
  std::uint64_t newest_source_id() const { return tracker_.newest_source_id(); }
  SubscriberInfo get_subscriber_info() const override;
  bool fetch(std::uint64_t sub_id, std::uint64_t from, std::uint64_t count, std::vector<QueuedValue>& values) override;

  /// The id of the newest value stored.
  std::uint64_t max_val_id() const { return tracker_.max_val_id(); }

  /// Clean-up keeps the values above the id that `retention` returns, whoever has confirmed them. It is asked only
  /// when a file is opened.
  void set_retention(std::function<std::uint64_t()> retention) { retention_ = std::move(retention); }

  /// Throws `redo_log_error::path_error`, naming `folder` and the reason, if no log can be made in it.
  static void require_writable(const std::filesystem::path& folder);
  /// The number that names the folder of a node's log.
  static std::uint64_t folder_id(const NodePath& node_path);
  /// The path of the node that a log folder belongs to; empty when its name file is missing or was never written.
  /// Throws if the file cannot be read.
  static std::string owner_of(const std::filesystem::path& folder);

 private:
  class Recovery;

  struct MetaData {
    std::filesystem::path path;
    redo_format::Header header;
    /// The log's newest value id when the file was closed or replayed.
    std::uint64_t last_val_id = 0;
    std::uint64_t entries = 0;
    /// Its size once it is closed; 0 until then, or until clean-up has asked the file system.
    std::uint64_t bytes = 0;
  };
  using Files = std::map<std::uint64_t, MetaData>;

  /// A place between two lines, with no value of id `next_val_id` or above before it.
  struct Cursor {
    std::uint64_t file_id = 0;
    std::uint64_t offset = 0;
    std::uint64_t next_val_id = 0;
  };

  MetaData& current() { return files_.rbegin()->second; }
  void append_line(std::string& out, const RedoEntry& entry) const;
  std::string plain_text(const redo_format::EntryLine& line) const;

  bool subscription_tracking(const RedoEntry& entry);
  bool write_internal(const RedoEntry& entry);
  bool current_file_is_full();
  void cycle();
  void open_file(std::uint64_t file_id);
  void claim_folder() const;
  bool folder_names_this_node() const;

  void cleanup();
  void remove_processed_logs();
  /// False when no file could be removed. The record names the `bound` that removes it.
  bool remove_oldest_log(redo_log_error code, const char* bound);
  /// Frees what a write of `bytes` needs above the disk's floor, removing files if it must. False if it cannot.
  bool make_room(std::uint64_t bytes);
  bool check_file_count() const;
  bool check_disk_space() const;
  /// Whether the closed files and the current one hold more than `max_bytes_per_log`.
  bool exceeds_log_bound();

  Cursor seek(const Cursor& previous, std::uint64_t from) const;
  void read_values(const MetaData& file, Cursor& cursor, std::uint64_t count, std::vector<QueuedValue>& values);

  NodePath node_path_;
  RedoLogSettings settings_;
  SimpleEncrypt encrypt_;
  std::shared_ptr<const Key> key_;
  bool strict_tracking_;
  std::filesystem::path folder_;
  RedoTracker tracker_;
  Files files_;
  /// Writes to the last of `files_`; empty while there is none.
  std::unique_ptr<LineWriter> writer_;
  /// Where each subscription's last fetch ended.
  std::unordered_map<std::uint64_t, Cursor> cursors_;
  std::function<std::uint64_t()> retention_;
  std::shared_ptr<DiskFloor> disk_floor_;
  std::error_code refusal_;
};

}  // namespace drovan
