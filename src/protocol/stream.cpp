/*
 * Records the id of a forwarded request, and lets a stream ask the actor at its link's stream path
 * to remove it.
 */
#include "protocol/stream.h"

#include "core/actor_interfaces.h"
#include "core/logging.h"
#include "core/system.h"

namespace drovan {

void Stream::set_rrid(std::uint32_t rrid) {
  rrid_ = rrid;
  SYLVAN_DEBUG(l1, "Stream", "rrid", rrid, path_, get_rrid());
}

// Needs an owning `shared_ptr`, so it cannot be called from a constructor or destructor.
void ForwardStream::unregister() {
  system_.call_actor(link_path_.get_stream_path(), &IStreamActor::remove_stream,
                     std::static_pointer_cast<ForwardStream>(shared_from_this()), empty_callback);
}

}  // namespace drovan
