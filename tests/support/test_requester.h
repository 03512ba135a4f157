#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/recording_link.h"

namespace drovan::test {

/// A requesting peer, for tests below the link engine: a `RecordingLink` and the registry of its streams.
class TestRequester {
 public:
  TestRequester(ISystem& system, const NodePath& link_node_path);

  RecordingLink* operator->() const { return link_.get(); }
  const LinkNodePath& path() const { return link_->get_link_path(); }

  /// Waits for `count` responses and returns all that have come, as they would be on the wire.
  std::vector<std::string> responses(std::size_t count = 1);
  /// The same, joined by line breaks.
  std::string response();

  /// Sends a close request. Its notice is in the node actor's mailbox when this returns.
  void close(std::uint32_t rid);
  std::size_t open_streams();

 private:
  class Registry;

  std::shared_ptr<RecordingLink> link_;
  std::shared_ptr<Registry> registry_;
};

}  // namespace drovan::test
