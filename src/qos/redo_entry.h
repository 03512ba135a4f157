#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/node_path.h"
#include "qos/queued_value.h"

namespace drovan {

/// One event in the history of a node's persistent subscriptions, and its text: one compact JSON object.
///
/// Constructors throw `redo_log_error::invalid_id` for an id of 0. The `from_str` readers take plain text, and throw
/// `redo_log_error::invalid_data` or, for a member of the wrong kind, `broker_error::rapidjson_error`.
class RedoEntry {
 public:
  enum class Type : std::uint32_t { subscribe = 1, unsubscribe, value, commit };
  /// How the entry's text was stored; the entry itself is always plain.
  enum class DataFormat : std::uint32_t { plain, encrypted };

  virtual ~RedoEntry() = default;
  virtual std::string to_str() const = 0;

  Type get_type() const { return type_; }
  DataFormat get_format() const { return format_; }
  /// 0 in a value entry.
  std::uint64_t get_sub_id() const { return sub_id_; }
  /// 0 in subscribe and unsubscribe entries.
  std::uint64_t get_val_id() const { return val_id_; }

 protected:
  RedoEntry(Type type, std::uint64_t sub_id, std::uint64_t val_id, DataFormat format);
  RedoEntry(const RedoEntry&) = default;
  RedoEntry& operator=(const RedoEntry&) = default;

 private:
  Type type_;
  DataFormat format_;
  std::uint64_t sub_id_;
  std::uint64_t val_id_;
};

class RedoSubscribe final : public RedoEntry {
 public:
  RedoSubscribe(std::uint64_t sub_id, NodePath link_path, std::uint64_t last_commit_id = 0,
                DataFormat format = DataFormat::plain)
      : RedoEntry(Type::subscribe, sub_id, 0, format),
        link_path_(std::move(link_path)),
        last_commit_id_(last_commit_id) {}

  static RedoSubscribe from_str(std::string_view text, DataFormat format);
  std::string to_str() const override;

  const NodePath& get_link_path() const { return link_path_; }
  std::uint64_t get_last_commit_id() const { return last_commit_id_; }
  void set_last_commit_id(std::uint64_t val_id) { last_commit_id_ = val_id; }

 private:
  NodePath link_path_;
  std::uint64_t last_commit_id_;
};

class RedoUnsubscribe final : public RedoEntry {
 public:
  explicit RedoUnsubscribe(std::uint64_t sub_id, DataFormat format = DataFormat::plain)
      : RedoEntry(Type::unsubscribe, sub_id, 0, format) {}

  static RedoUnsubscribe from_str(std::string_view text, DataFormat format);
  std::string to_str() const override;
};

class RedoValue final : public RedoEntry {
 public:
  /// `source_id`, unless 0, is the id of the value in the sequence of the peer that sent it.
  explicit RedoValue(QueuedValue value, DataFormat format = DataFormat::plain, std::uint64_t source_id = 0)
      : RedoEntry(Type::value, 0, value.val_id(), format), value_(std::move(value)), source_id_(source_id) {}

  static RedoValue from_str(std::string_view text, DataFormat format);
  std::string to_str() const override;

  const QueuedValue& get_value() const { return value_; }
  std::uint64_t get_source_id() const { return source_id_; }

 private:
  QueuedValue value_;
  std::uint64_t source_id_;
};

class RedoCommit final : public RedoEntry {
 public:
  RedoCommit(std::uint64_t sub_id, std::uint64_t val_id, DataFormat format = DataFormat::plain)
      : RedoEntry(Type::commit, sub_id, val_id, format) {}

  static RedoCommit from_str(std::string_view text, DataFormat format);
  std::string to_str() const override;
};

}  // namespace drovan
