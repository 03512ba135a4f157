#include "support/recording_link.h"

#include <future>

#include "core/json_utils.h"
#include "protocol/stream.h"
#include "support/test_system.h"
#include "support/wait.h"

namespace drovan::test {
namespace {

template <class Item>
std::vector<Item> await(RecordingLink& link, std::vector<Item> (RecordingLink::*take)(), std::size_t count) {
  std::vector<Item> items;
  std::ignore = eventually([&] {
    for (Item& item : (link.*take)()) items.push_back(std::move(item));
    return items.size() >= count;
  });
  return items;
}

}  // namespace

std::shared_ptr<RecordingLink> RecordingLink::add_to(ISystem& system, const NodePath& link_node_path) {
  auto link = std::make_shared<RecordingLink>(system, link_node_path);
  system.add_actor({link});
  return link;
}

RecordingLink::RecordingLink(ISystem& system, const NodePath& link_node_path)
    : ILinkActor(system), link_path_(link_node_path), channel_(std::make_shared<ValueChannel>(link_path_, Done())) {}

RecordingLink::~RecordingLink() { channel_->close(); }

void RecordingLink::connect() { change_and_wait(&ILinkActor::on_connected); }
void RecordingLink::disconnect() { change_and_wait(&ILinkActor::on_disconnected); }

void RecordingLink::change_and_wait(void (ILinkActor::*change)(Callback)) {
  const auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  post_call(shared_from(this), change, [done](const std::error_code&) { done->set_value(); });
  finished.wait();
}

std::vector<Response> RecordingLink::take_responses() {
  const std::lock_guard lock(mutex_);
  return std::exchange(responses_, {});
}

std::vector<RecordingLink::SentRequest> RecordingLink::take_requests() {
  const std::lock_guard lock(mutex_);
  return std::exchange(requests_, {});
}

std::vector<RecordingLink::ValueRow> RecordingLink::take_values() {
  const std::lock_guard lock(mutex_);
  std::vector<ValueRow> values;
  while (auto batch = channel_->take()) {
    const Variant rows = json_parse('[' + batch->rows + ']');
    for (const Variant& row : rows.as_array()) {
      values.push_back({static_cast<std::uint32_t>(row[0].as_uint()), row[1], row[2].as_string()});
    }
    unacknowledged_.push_back(std::move(batch->receipts));
  }
  return values;
}

std::vector<Response> RecordingLink::await_responses(std::size_t count) {
  return await(*this, &RecordingLink::take_responses, count);
}

std::vector<RecordingLink::SentRequest> RecordingLink::await_requests(std::size_t count) {
  return await(*this, &RecordingLink::take_requests, count);
}

std::vector<RecordingLink::ValueRow> RecordingLink::await_values(std::size_t count) {
  return await(*this, &RecordingLink::take_values, count);
}

void RecordingLink::acknowledge(std::size_t messages) {
  const std::lock_guard lock(mutex_);
  for (; messages > 0 && !unacknowledged_.empty(); --messages) {
    channel_->commit(std::move(unacknowledged_.front()));
    unacknowledged_.pop_front();
  }
}

std::size_t RecordingLink::observer_count() {
  std::size_t count = 0;
  run_in(*mailbox(), [&] { count = observers_.size(); });
  return count;
}

std::shared_ptr<ValueChannel> RecordingLink::value_channel() const {
  const std::lock_guard lock(mutex_);
  return channel_;
}

void RecordingLink::send_message(Message&& message, Callback callback) {
  if (!is_connected()) return;
  {
    const std::lock_guard lock(mutex_);
    for (Response& response : message.responses) responses_.push_back(std::move(response));
  }
  notify(callback, std::error_code());
}

void RecordingLink::send_closing_response(Message&& message, const std::shared_ptr<ForwardStream>& stream) {
  system().call_actor(stream->get_link_path().get_stream_path(), &IStreamActor::remove_stream, stream, empty_callback);
  send_message(std::move(message), {});
}

void RecordingLink::record(SentRequest request) {
  const std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

void RecordingLink::list_request(const NodePath& path, PermissionLevel permit, const std::shared_ptr<Stream>& stream,
                                 ListHandler handler) {
  record({.method = MethodType::list, .path = path, .permit = permit, .stream = stream, .on_list = std::move(handler)});
}

void RecordingLink::invoke_request(const NodePath& path, Variant params, PermissionLevel permit,
                                   const std::shared_ptr<Stream>& stream, InvokeHandler handler) {
  record({MethodType::invoke, path, permit, QoS::none, std::move(params), stream, {}, std::move(handler)});
}

void RecordingLink::subscribe_request(const NodePath& path, QoS qos, PermissionLevel permit, UpdateHandler on_update,
                                      Callback callback) {
  record({.method = MethodType::subscribe, .path = path, .permit = permit, .qos = qos, .on_update = on_update});
  notify(callback, std::error_code());
}

void RecordingLink::unsubscribe_request(const std::vector<NodePath>& paths, Callback callback) {
  for (const NodePath& path : paths) record({MethodType::unsubscribe, path});
  notify(callback, std::error_code());
}

void RecordingLink::set_request(const NodePath& path, Variant value, PermissionLevel permit, ReplyHandler handler) {
  record({.method = MethodType::set, .path = path, .permit = permit, .value = value, .on_reply = std::move(handler)});
}

void RecordingLink::remove_request(const NodePath& path, PermissionLevel permit, ReplyHandler handler) {
  record({.method = MethodType::remove, .path = path, .permit = permit, .on_reply = std::move(handler)});
}

void RecordingLink::close_stream(const std::shared_ptr<Stream>& stream, Callback callback) {
  record({.method = MethodType::close, .stream = stream});
  notify(callback, std::error_code());
}

void RecordingLink::add_connection_observer(const NodePath& key, ConnectionObserver observer) {
  observers_[key.to_string()] = observer;
  if (!is_connected()) observer(link_path_, false, [] {});
}

void RecordingLink::add_subscription_observer(const NodePath& key, std::weak_ptr<ISubscriptionActor> observer) {
  add_connection_observer(key, [observer](const LinkNodePath& link, bool connected, Done done) {
    tell_connection(observer, link, connected, std::move(done));
  });
}

void RecordingLink::remove_connection_observer(const NodePath& key) { observers_.erase(key.to_string()); }

void RecordingLink::on_connected(Callback callback) {
  if (!is_connected()) {
    const std::lock_guard lock(mutex_);
    channel_ = std::make_shared<ValueChannel>(link_path_, Done());
  }
  tell_observers(true, std::move(callback));
}

void RecordingLink::on_disconnected(Callback callback) {
  {
    const std::lock_guard lock(mutex_);
    channel_->close();
    unacknowledged_.clear();
  }
  tell_observers(false, std::move(callback));
}

void RecordingLink::tell_observers(bool connected, Callback callback) {
  const auto observers = observers_;
  const Countdown countdown(observers.size(), [callback] { notify(callback, std::error_code()); });
  for (const auto& [key, observer] : observers) observer(link_path_, connected, countdown);
}

}  // namespace drovan::test
