#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/node_path.h"

namespace drovan {

class ISystem;

/// A request that stays open, as the actor at `get_path()` knows it. Actors share streams; any thread may use one.
class Stream : public std::enable_shared_from_this<Stream> {
 public:
  Stream(ISystem& system, NodePath path) : system_(system), path_(std::move(path)) {}
  virtual ~Stream() = default;

  const NodePath& get_path() const { return path_; }

  /// The id under which the request was forwarded to the node's own link; 0 until then.
  std::uint32_t get_rrid() const { return rrid_; }
  virtual void set_rrid(std::uint32_t rrid);

 protected:
  ISystem& system_;

 private:
  const NodePath path_;
  std::atomic<std::uint32_t> rrid_ = 0;
};

/// The open request of one requester, kept in the stream registry of that requester's link.
class ForwardStream : public Stream {
 public:
  ForwardStream(ISystem& system, NodePath path, std::uint32_t rid, LinkNodePath link_path)
      : Stream(system, std::move(path)), rid_(rid), link_path_(std::move(link_path)) {}

  std::uint32_t get_rid() const { return rid_; }
  const LinkNodePath& get_link_path() const { return link_path_; }

  /// `remove` asks the stream to take itself out of the registry; the registry itself passes false.
  virtual void close(bool remove) = 0;

  /// Asks the registry to forget the stream and to tell its owner.
  void unregister();

  bool operator==(const ForwardStream& other) const {
    return rid_ == other.rid_ && get_path() == other.get_path() && link_path_ == other.link_path_;
  }

 private:
  const std::uint32_t rid_;
  const LinkNodePath link_path_;
};

/// An invoke that a proxy forwards. Its owner's `on_close_stream` does all the closing.
class SimpleActionStream : public ForwardStream {
 public:
  using ForwardStream::ForwardStream;
  void close(bool) override {}
};

}  // namespace drovan
