#include "link/request_sequencer.h"

#include "core/logging.h"
#include "link/responder.h"

namespace drovan {
namespace {

bool needs_its_connection(MethodType method) {
  return method == MethodType::list || method == MethodType::subscribe || method == MethodType::close;
}

}  // namespace

RequestSequencer::RequestSequencer(std::shared_ptr<IResponder> responder, LinkNodePath requester,
                                   std::shared_ptr<const Groups> permission_groups,
                                   std::vector<std::unique_ptr<Request>> requests, std::stop_token disconnected,
                                   Done finished)
    : responder_(std::move(responder)),
      requester_(std::move(requester)),
      groups_(std::move(permission_groups)),
      requests_(std::move(requests)),
      disconnected_(std::move(disconnected)),
      finished_(std::move(finished)) {}

void RequestSequencer::run() {
  while (next_ < requests_.size()) {
    Request& request = *requests_[next_++];
    if (disconnected_.stop_requested() && needs_its_connection(request.method)) continue;
    awaited_ = 2;
    const auto self = shared_from_this();
    responder_->handle_request(
        *groups_, requester_, request, [self] { self->on_request_handled(); }, self);
    if (--awaited_ != 0) return;
  }
}

void RequestSequencer::on_request_handled() {
  const int awaited = --awaited_;
  if (awaited == 0) run();
  if (awaited < 0) SYLVAN_LOG(error, broker_error::internal_error, "too many request handlers invoked", requester_);
}

}  // namespace drovan
