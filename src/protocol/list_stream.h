#pragma once

#include <memory>
#include <mutex>

#include "core/ordered_index.h"
#include "protocol/stream.h"

namespace drovan {

/// One requester's open list of one node. Its owner's `on_close_stream` does all the closing.
class ListStream : public ForwardStream {
 public:
  using ForwardStream::ForwardStream;
  void close(bool) override {}
};

/// The one list request that a proxy forwards for all its listers. They share its remote rid.
class ListStreamWrapper : public Stream {
 public:
  using Stream::Stream;

  void add_stream(const std::shared_ptr<ListStream>& stream);
  /// Drops that very stream, never an equal one. Returns whether no lister is left.
  bool remove_stream(const std::shared_ptr<ListStream>& stream);
  void set_rrid(std::uint32_t rrid) override;

 private:
  std::mutex mutex_;
  OrderedIndex<const ListStream*, std::shared_ptr<ListStream>> streams_;
};

}  // namespace drovan
