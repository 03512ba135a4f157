#include "link/stream_actor.h"

#include <mutex>

#include "core/logging.h"
#include "core/system.h"
#include "protocol/stream.h"

namespace drovan {
namespace {

/// Makes one step of looking who is registered and acting on it.
std::mutex installation_mutex;

}  // namespace

std::shared_ptr<StreamActor> StreamActor::install(ISystem& system, const LinkNodePath& link,
                                                  std::shared_ptr<Mailbox> mailbox,
                                                  std::shared_ptr<OpeningStreams> count) {
  auto registry = std::make_shared<StreamActor>(system, link, std::move(mailbox), std::move(count));
  const bool link_is_free = !system.get_actor(link.get_path());
  const std::lock_guard lock(installation_mutex);
  if (link_is_free && system.get_actor(registry->path_)) system.remove_actor(registry->path_);
  system.add_actor({registry});
  return registry;
}

void StreamActor::uninstall() {
  const std::lock_guard lock(installation_mutex);
  if (system().get_actor(path_).get() == this) system().remove_actor(path_);
}

void StreamActor::set_connected(bool connected) {
  connected_ = connected;
  if (!connected) close_all_streams(empty_callback);
}

void StreamActor::add_stream(const std::shared_ptr<ForwardStream>& stream, Callback callback) {
  SYLVAN_DEBUG(l1, "StreamActor", "Adding stream with id", path_, stream->get_rid());
  if (!connected_) {
    close_later(stream);
  } else if (auto older = std::exchange(streams_[stream->get_rid()], stream)) {
    SYLVAN_DEBUG(l1, "StreamActor", "Stream exists with id", path_, stream->get_rid());
    close_later(std::move(older));
  }
  recount();
  notify(callback, std::error_code());
}

// Closing may run the owner's callback, which may wait; in a call of its own it leaves adding a stream brief.
void StreamActor::close_later(std::shared_ptr<ForwardStream> stream) {
  mailbox()->post([self = shared_from(this), stream = std::move(stream)] { self->close(stream); });
}

NodePath StreamActor::path_of(std::uint32_t rid) const {
  const auto found = streams_.find(rid);
  return found == streams_.end() ? NodePath() : found->second->get_path();
}

void StreamActor::close_stream(std::uint32_t rid, Callback callback) {
  if (const auto entry = streams_.extract(rid)) {
    recount();
    close(entry.mapped());
  } else {
    SYLVAN_DEBUG(l1, "StreamActor", "no stream found for rid", rid, path_);
  }
  notify(callback, std::error_code());
}

void StreamActor::close_all_streams(Callback callback) {
  const auto closed = std::exchange(streams_, {});
  recount();
  for (const auto& [rid, stream] : closed) close(stream);
  notify(callback, std::error_code());
}

void StreamActor::remove_stream(const std::shared_ptr<ForwardStream>& stream, Callback callback) {
  if (forget(stream)) tell_owner(stream);
  notify(callback, std::error_code());
}

bool StreamActor::forget(const std::shared_ptr<ForwardStream>& stream) {
  const auto entry = streams_.find(stream->get_rid());
  if (entry == streams_.end() || entry->second != stream) {
    SYLVAN_DEBUG(l1, "StreamActor", "no stream found for rid", stream->get_rid(), path_);
    return false;
  }
  streams_.erase(entry);
  recount();
  return true;
}

void StreamActor::recount() const {
  if (count_) count_->set_registered(streams_.size());
}

void StreamActor::close(const std::shared_ptr<ForwardStream>& stream) const {
  notify([&] { stream->close(false); });
  tell_owner(stream);
}

void StreamActor::tell_owner(const std::shared_ptr<ForwardStream>& stream) const {
  if (const auto owner = std::dynamic_pointer_cast<NodeActorBase>(system().get_nearest_actor(stream->get_path()))) {
    post_call(owner, &NodeActorBase::on_close_stream, stream, empty_callback);
  }
}

}  // namespace drovan
