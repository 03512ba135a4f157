/*
 * Cuts, joins, walks and hashes node paths as plain text. An empty path has no text block; copies
 * of any other share one counted block, which also caches the hash.
 */
#include "core/node_path.h"

#include <algorithm>
#include <ostream>

namespace veltra::orn_sdk {

const std::string& NodePath::empty_text() {
  static const std::string text;
  return text;
}

void NodePath::release() noexcept {
  // Acquire-release, so that what other owners did with the text comes before the last one deletes
  // it.
  if (text_->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) delete text_;
}

std::uint64_t NodePath::get_hash() const {
  if (!text_) return 0;
  std::uint64_t hash = text_->hash.load(std::memory_order_relaxed);
  // Threads that race here compute the same value, so relaxed order is enough. A text that hashes
  // to 0 is hashed anew on each call.
  if (hash == 0) {
    hash = drovan::FNVStringHash::hash(text_->chars);
    text_->hash.store(hash, std::memory_order_relaxed);
  }
  return hash;
}

NodePath NodePath::get_parent_path() const {
  const std::string& text = to_string();
  const std::size_t slash = text.rfind('/');
  if (slash == std::string::npos) return {};
  // Keeps the slash of a top-level node: "/a" gives "/", while "/a/b" gives "/a".
  return text.substr(0, std::max<std::size_t>(slash, 1));
}

std::string NodePath::get_name() const {
  const std::string& text = to_string();
  const std::size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string() : text.substr(slash + 1);
}

NodePath NodePath::get_base(NodePath& rest) const {
  const std::string& text = to_string();
  const std::size_t start = text.starts_with('/') ? 1 : 0;
  const std::size_t end = std::min(text.find('/', start), text.size());
  NodePath first = text.substr(start, end - start);
  // Must follow the cutting of `first`: `rest` may be this path, and the assignment may then free
  // `text`. "/a/b/c" returns "a" and leaves "/b/c".
  rest = text.substr(end);
  return first;
}

NodePath NodePath::rebase(const NodePath& base) const {
  if (*this == base) return "/";
  std::string_view prefix = base.to_string();
  if (prefix.ends_with('/')) prefix.remove_suffix(1);
  const std::string& text = to_string();
  // The test for "/" keeps "/ab" from passing as below "/a". Where text and prefix are equally
  // long it reads the terminating NUL, which std::string allows.
  if (!text.starts_with(prefix) || text[prefix.size()] != '/') return {};
  return text.substr(prefix.size());
}

NodePath::Iterator NodePath::begin() const {
  Iterator first(*this);
  first.next_ = 1;
  return ++first;
}

NodePath::Iterator NodePath::end() const { return Iterator(*this); }

NodePath::Iterator& NodePath::Iterator::operator++() {
  const std::string& text = path_->to_string();
  // "/a/b" has 4 characters: at "b" `next_` is 5, not yet npos, so the last segment differs from
  // end() until one more step.
  if (next_ >= text.size()) {
    next_ = std::string::npos;
    return *this;
  }
  const std::size_t end = std::min(text.find('/', next_), text.size());
  segment_ = text.substr(next_, end - next_);
  next_ = end + 1;
  return *this;
}

NodePath operator/(const NodePath& left, const NodePath& right) {
  const std::string_view tail = right.to_string();
  // An empty left side with "/" goes on to the join, which gives "/".
  if (tail.empty() || (tail == "/" && !left.empty())) return left;
  std::string_view head = left.to_string();
  if (head.ends_with('/')) head.remove_suffix(1);

  std::string joined;
  joined.reserve(head.size() + 1 + tail.size());
  joined += head;
  if (!tail.starts_with('/')) joined += '/';
  joined += tail;
  return joined;
}

std::ostream& operator<<(std::ostream& out, const NodePath& path) { return out << path.to_string(); }

}  // namespace veltra::orn_sdk

namespace drovan {

std::uint64_t FNVStringHash::hash(const char* text) {
  if (!text || !*text) return 0;
  std::uint64_t hash = basis;
  for (; *text; ++text) hash = step(hash, *text);
  return hash;
}

std::ostream& operator<<(std::ostream& out, const LinkNodePath& link) { return out << link.get_path(); }

}  // namespace drovan
