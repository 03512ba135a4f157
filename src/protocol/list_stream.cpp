/*
 * Keeps the listers of one forwarded list request on the same remote rid, whether they join before
 * or after it is set; a mutex guards the set of listers.
 */
#include "protocol/list_stream.h"

namespace drovan {

void ListStreamWrapper::add_stream(const std::shared_ptr<ListStream>& stream) {
  const std::lock_guard lock(mutex_);
  // A rid of 0 means none yet; `set_rrid` will reach this stream later.
  const auto shared_rrid = streams_.empty() ? 0 : streams_.begin()->second->get_rrid();
  if (shared_rrid != 0) stream->set_rrid(shared_rrid);
  streams_[stream.get()] = stream;
}

bool ListStreamWrapper::remove_stream(const std::shared_ptr<ListStream>& stream) {
  const std::lock_guard lock(mutex_);
  streams_.erase(stream.get());
  return streams_.empty();
}

void ListStreamWrapper::set_rrid(std::uint32_t rrid) {
  const std::lock_guard lock(mutex_);
  for (const auto& stream : streams_.values()) stream->set_rrid(rrid);
  Stream::set_rrid(rrid);
}

}  // namespace drovan
