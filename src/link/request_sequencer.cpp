/*
 * Walks through the requests of one message in order. run() is the loop, and it leaves off at
 * three points: a gate that holds the request back, a full batch that nodes still hold, and a
 * request whose completion is outstanding. The gate's resume and the last release of the batch
 * come back through run_later(), a late completion through on_request_handled(). next_ keeps the
 * position between these runs.
 */
#include "link/request_sequencer.h"

#include "core/logging.h"
#include "core/mailbox.h"
#include "link/responder.h"

namespace drovan {
namespace {

bool needs_its_connection(MethodType method) {
  return method == MethodType::list || method == MethodType::subscribe || method == MethodType::close;
}

}  // namespace

struct RequestSequencer::Batch {
  explicit Batch(std::shared_ptr<RequestSequencer> sequencer) : sequencer(std::move(sequencer)) {}
  ~Batch() {
    if (is_full.load(std::memory_order_relaxed)) sequencer->run_later();
  }

  const std::shared_ptr<RequestSequencer> sequencer;
  /// Set before the sequencer lets go of it, which orders the store before the last release.
  std::atomic<bool> is_full = false;
};

RequestSequencer::RequestSequencer(std::shared_ptr<IResponder> responder, LinkNodePath requester,
                                   std::shared_ptr<const Groups> permission_groups,
                                   std::vector<std::unique_ptr<Request>> requests, std::stop_token disconnected,
                                   Done finished, std::shared_ptr<DispatchGate> gate, std::shared_ptr<Mailbox> mailbox)
    : responder_(std::move(responder)),
      requester_(std::move(requester)),
      groups_(std::move(permission_groups)),
      requests_(std::move(requests)),
      disconnected_(std::move(disconnected)),
      finished_(std::move(finished)),
      gate_(std::move(gate)),
      mailbox_(std::move(mailbox)) {}

void RequestSequencer::run() {
  while (next_ < requests_.size()) {
    if (mailbox_ && in_batch_ == max_untaken) {
      in_batch_ = 0;
      // Once every node has taken its request, the batch is gone, and the next go on at once.
      if (const auto batch = std::exchange(batch_, {}).lock()) {
        // The local reference keeps the destructor from running before the flag is set. If the
        // nodes have let go by now, the return drops the last reference and so schedules the next
        // run itself.
        batch->is_full = true;
        return;
      }
    }
    Request& request = *requests_[next_];
    const auto gate = gate_.lock();
    // next_ has not moved yet, so the resumed run offers the same request again.
    if (gate && !gate->pass_or_wait(request, [self = shared_from_this()] { self->run_later(); })) return;
    ++next_;
    if (disconnected_.stop_requested() && needs_its_connection(request.method)) continue;
    std::shared_ptr<Batch> batch = batch_.lock();
    if (!batch) {
      batch = std::make_shared<Batch>(shared_from_this());
      batch_ = batch;
      in_batch_ = 0;
    }
    ++in_batch_;
    // Set before the call, as the completion may come during it. Then it takes 2 to 1, the check
    // below reaches 0 and the loop goes on; a later completion finds 1 and calls run() itself.
    awaited_ = 2;
    responder_->handle_request(
        *groups_, requester_, request, [self = shared_from_this()] { self->on_request_handled(); },
        std::shared_ptr<const void>(std::move(batch)));
    if (--awaited_ != 0) return;
  }
  batch_.reset();
}

// Once the System has stopped, the post drops the rest of the requests.
void RequestSequencer::run_later() {
  if (!mailbox_) return run();
  mailbox_->post([self = shared_from_this()] { self->run(); });
}

void RequestSequencer::on_request_handled() {
  const int awaited = --awaited_;
  if (awaited == 0) run();
  if (awaited < 0) SYLVAN_LOG(error, broker_error::internal_error, "too many request handlers invoked", requester_);
}

}  // namespace drovan
