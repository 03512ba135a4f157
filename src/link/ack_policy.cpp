#include "link/ack_policy.h"

#include <utility>

namespace drovan {

// A request is answered soon, and the answer carries the acknowledgement: a message alone for it would cost a write
// here and a read there. It goes alone when its time is up, while the window holds back everything that could carry
// it, and when the peer may soon have to wait for it: then once the frames that have come with the last are handled,
// since the peer sent them before it could see any acknowledgement of ours, and one for all of them costs one write.
AckPolicy::Alone AckPolicy::when_alone(bool may_write_responses) {
  if (is_due_ || !may_write_responses) return Alone::goes;
  if (unanswered_ >= batch_) return std::exchange(awaits_frames_, true) ? Alone::waits : Alone::waits_for_frames;
  return Alone::waits_for_time;
}

// The timer may have been set for an acknowledgement that went out since, so this one has waited less.
bool AckPolicy::on_due() {
  if (pending_ == 0) return false;
  is_due_ = true;
  return true;
}

}  // namespace drovan
