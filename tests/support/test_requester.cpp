/*
 * Plays the requesting side of a link with a recording link and a registry that maps request ids
 * to open streams. The calls of `TestRequester` that touch this map run in the registry's mailbox
 * through `run_in`, which waits for them, so the test thread never reads it directly.
 */
#include "support/test_requester.h"

#include <map>

#include "protocol/json_message_converter.h"
#include "protocol/stream.h"
#include "support/test_system.h"

namespace drovan::test {

class TestRequester::Registry final : public IStreamActor {
 public:
  Registry(ISystem& system, NodePath path) : IStreamActor(system), path_(std::move(path)) {}

  const NodePath& get_path() const override { return path_; }

  void add_stream(const std::shared_ptr<ForwardStream>& stream, Callback callback) override {
    // A stream that already holds this rid is closed first, and its owner told, before the new one
    // takes the place.
    close_stream(stream->get_rid(), {});
    streams[stream->get_rid()] = stream;
    notify(callback, std::error_code());
  }

  void close_stream(std::uint32_t rid, Callback callback) override {
    if (streams.contains(rid)) {
      // This copy keeps the stream alive, since `remove_stream` erases the map entry and then
      // still uses the stream.
      const auto stream = streams[rid];
      stream->close(false);
      remove_stream(stream, {});
    }
    notify(callback, std::error_code());
  }

  void close_all_streams(Callback callback) override {
    while (!streams.empty()) close_stream(streams.begin()->first, {});
    notify(callback, std::error_code());
  }

  void remove_stream(const std::shared_ptr<ForwardStream>& stream, Callback callback) override {
    // The pointer must match too, so a late removal of a replaced stream leaves its successor
    // under the same rid alone.
    if (const auto held = streams.find(stream->get_rid()); held != streams.end() && held->second == stream) {
      streams.erase(held);
      const auto owner = std::dynamic_pointer_cast<NodeActorBase>(system().get_nearest_actor(stream->get_path()));
      if (owner) post_call(owner, &NodeActorBase::on_close_stream, stream, empty_callback);
    }
    notify(callback, std::error_code());
  }

  std::map<std::uint32_t, std::shared_ptr<ForwardStream>> streams;

 private:
  const NodePath path_;
};

TestRequester::TestRequester(ISystem& system, const NodePath& link_node_path)
    : link_(RecordingLink::add_to(system, link_node_path)),
      registry_(std::make_shared<Registry>(system, path().get_stream_path())) {
  system.add_actor({registry_});
}

std::vector<std::string> TestRequester::responses(std::size_t count) {
  // The empty call lets everything already queued in the link's mailbox finish first.
  run_in(*link_->mailbox());
  std::vector<std::string> texts;
  for (const auto& response : link_->await_responses(count)) {
    JsonWriter writer(texts.emplace_back());
    to_json(writer, response);
  }
  return texts;
}

std::string TestRequester::response() {
  std::string joined;
  for (const auto& text : responses()) joined += joined.empty() ? text : '\n' + text;
  return joined;
}

void TestRequester::close(std::uint32_t rid) {
  run_in(*registry_->mailbox(), [&] { registry_->close_stream(rid, {}); });
}

std::size_t TestRequester::open_streams() {
  std::size_t count = 0;
  run_in(*registry_->mailbox(), [&] { count = registry_->streams.size(); });
  return count;
}

}  // namespace drovan::test
