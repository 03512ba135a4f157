#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

namespace drovan {

/// 64-bit FNV-1 of a text up to its first NUL; the empty text hashes to 0. Redo-log folders are named by it.
struct FNVStringHash {
  static constexpr std::uint64_t basis = 0xcbf29ce484222325;
  static constexpr std::uint64_t step(std::uint64_t hash, char byte) {
    return (hash * 0x100000001b3) ^ static_cast<unsigned char>(byte);
  }

  static std::uint64_t hash(const char* text);
  static std::uint64_t hash(const std::string& text) { return hash(text.c_str()); }
};

/// The most segments that a node's path may have.
inline constexpr std::size_t max_path_segments = 128;
/// The longest path that a peer may name, in bytes: 128 segments of 31 bytes fit, while a peer that subscribes its
/// bound of paths holds the broker to some tens of megabytes rather than gigabytes.
inline constexpr std::size_t max_path_bytes = 4096;

/// The number of segments of a path text that starts with "/": 0 for the root.
inline std::size_t segments_of(std::string_view path) {
  return path == "/" ? 0 : static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

}  // namespace drovan

namespace veltra::orn_sdk {

/// The address of a node or an actor: segments separated by "/". The text is never validated or normalised.
///
/// Copies share one immutable text and its hash, so a path is cheap to copy and to look up, on any thread.
class NodePath {
 public:
  class Iterator;
  struct Hash {
    std::size_t operator()(const NodePath& path) const noexcept { return path.get_hash(); }
  };

  NodePath() = default;
  NodePath(std::string text) : text_(text.empty() ? nullptr : new Text{std::move(text)}) {}
  NodePath(const char* text) : NodePath(std::string(text)) {}
  NodePath(const NodePath& other) noexcept : text_(other.text_) {
    if (text_) text_->owners.fetch_add(1, std::memory_order_relaxed);
  }
  NodePath(NodePath&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  NodePath& operator=(NodePath other) noexcept {
    std::swap(text_, other.text_);
    return *this;
  }
  ~NodePath() {
    if (text_) release();
  }

  bool empty() const { return !text_; }
  const std::string& to_string() const { return text_ ? text_->chars : empty_text(); }
  std::uint64_t get_hash() const;

  /// The text before the last "/": "/" for a top-level node and for the root, empty when there is no "/".
  NodePath get_parent_path() const;
  /// The text after the last "/"; empty when there is none.
  std::string get_name() const;
  /// Returns the first segment and sets `rest`, which may be this path, to what follows it.
  NodePath get_base(NodePath& rest) const;
  /// This path as seen from `base`, with its leading "/"; empty when it is neither `base` nor below it.
  NodePath rebase(const NodePath& base) const;

  /// The segments. The first character is skipped whatever it is, and a trailing "/" adds no segment.
  Iterator begin() const;
  Iterator end() const;

  friend bool operator==(const NodePath& left, const NodePath& right) {
    return left.text_ == right.text_ || left.to_string() == right.to_string();
  }

 private:
  struct Text {
    const std::string chars;
    std::atomic<std::uint64_t> hash{0};  // 0 until somebody asks
    std::atomic<std::size_t> owners{1};
  };

  static const std::string& empty_text();
  void release() noexcept;

  Text* text_ = nullptr;
};

/// Walks a path that outlives it.
class NodePath::Iterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = NodePath;
  using difference_type = std::ptrdiff_t;
  using pointer = const NodePath*;
  using reference = const NodePath&;

  /// The end of `path`.
  explicit Iterator(const NodePath& path) : path_(&path) {}

  reference operator*() const { return segment_; }
  pointer operator->() const { return &segment_; }
  Iterator& operator++();
  bool operator==(const Iterator& other) const { return path_ == other.path_ && next_ == other.next_; }

 private:
  friend NodePath;

  const NodePath* path_;
  NodePath segment_;
  std::size_t next_ = std::string::npos;
};

/// Joins two paths with one "/" between them. A right side that is empty or "/" adds nothing.
NodePath operator/(const NodePath& left, const NodePath& right);
std::ostream& operator<<(std::ostream& out, const NodePath& path);

}  // namespace veltra::orn_sdk

namespace drovan {

using veltra::orn_sdk::NodePath;

/// The address of a link's actor: the link's node path followed by "@link".
class LinkNodePath {
 public:
  struct Hash {
    std::size_t operator()(const LinkNodePath& link) const noexcept { return link.path_.get_hash(); }
  };

  /// No link.
  LinkNodePath() = default;
  explicit LinkNodePath(const NodePath& link_node_path) : path_(link_node_path / "@link") {}

  const NodePath& get_path() const { return path_; }
  NodePath get_base_path() const { return path_.get_parent_path(); }
  /// The address of the link's stream registry.
  NodePath get_stream_path() const { return get_base_path() / "@stream"; }
  const std::string& to_string() const { return path_.to_string(); }

  bool operator==(const LinkNodePath&) const = default;
  bool operator<(const LinkNodePath& other) const { return to_string() < other.to_string(); }

 private:
  NodePath path_;
};

std::ostream& operator<<(std::ostream& out, const LinkNodePath& link);

}  // namespace drovan
