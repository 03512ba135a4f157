#include "node/serializer_actor.h"

#include "core/logging.h"
#include "node/tree_restore.h"

namespace drovan {
namespace {

using namespace std::chrono_literals;

/// The wait after a failed write, where there is no period.
constexpr auto retry_delay = 1s;

bool refuse(const NodePath& path) {
  SYLVAN_LOG(error, node_error::invalid_serialization_path, path);
  return false;
}

}  // namespace

const NodePath& ISerializerActor::address() {
  static const NodePath path("/@serializer");
  return path;
}

void save_and_stop(ISystem& system) {
  // Changes that were asked for a moment ago may still be on their way to the serializer.
  system.schedule_idle_task(std::chrono::seconds(1), [&system] {
    const auto stop = [&system](const std::error_code&) { system.stop(); };
    if (!system.call_actor(ISerializerActor::address(), &ISerializerActor::flush, stop)) system.stop();
  });
}

SerializerActor::SerializerActor(ISystem& system, std::unique_ptr<ISerializer> serializer,
                                 PathPatternCallbacks& callbacks)
    : ISerializerActor(system),
      serializer_(std::move(serializer)),
      callbacks_(callbacks),
      period_(static_cast<std::int64_t>(system.get_configuration().serializer_settings.serialization_frequency)),
      serialize_values_(system.get_configuration().serializer_settings.serialize_values) {
  if (!serializer_) throw exception(node_error::no_serializer);
}

SerializerActor::~SerializerActor() { serialize(); }

void SerializerActor::initialize(Callback callback) {
  SYLVAN_DEBUG(l3, "SerializerActor", "initialize");
  if (const auto error = deserialize()) {
    // Also when there seems to be no file: its status may only have been unreadable.
    must_preserve_ = true;
    start_writing();
    notify(callback, error == node_error::no_serialization_file ? std::error_code() : error);
    return;
  }
  auto on_end = [this, callback = std::move(callback)](const std::error_code& error, bool skipped) {
    on_restored(error, skipped);
    notify(callback, error);
  };
  std::make_shared<TreeRestore>(*this, tree_, callbacks_, std::move(on_end))->start();
}

void SerializerActor::add_node_update(const NodePath& path, NodeListDescription description, Variant value,
                                      Configs configs, Attributes attributes) {
  SYLVAN_DEBUG(l3, "SerializerActor", "add_node_update");
  submit([this, path, description = std::move(description), value = std::move(value), configs = std::move(configs),
          attributes = std::move(attributes)]() mutable {
    const auto& name = description.name;
    auto* parent = tree_.find_node(path.get_parent_path());
    if (!parent || name != path.get_name() || JsonNode::is_own_member(name)) return refuse(path);
    convert_to_object(system(), parent->add_node(name), description, std::move(value), configs, attributes);
    return true;
  });
}

void SerializerActor::add_value_update(const NodePath& path, Variant value) {
  SYLVAN_DEBUG(l3, "SerializerActor", "add_value_update");
  if (!serialize_values_) return;
  submit([this, path, value = std::move(value)]() mutable {
    auto* node = tree_.find_node(path);
    if (!node) return refuse(path);
    if (value.is_null()) return node->remove_member(stored_value_key);
    node->update_member(stored_value_key, std::move(value));
    return true;
  });
}

void SerializerActor::remove_node(const NodePath& path) {
  SYLVAN_DEBUG(l3, "SerializerActor", "remove_node");
  submit([this, path] {
    auto* parent = tree_.find_node(path.get_parent_path());
    if (!parent) return false;
    return tree_.find_node(path) ? parent->remove_member(path.get_name()) : refuse(path);
  });
}

void SerializerActor::flush(Callback callback) { notify(callback, serialize()); }

std::error_code SerializerActor::deserialize() {
  SYLVAN_DEBUG(l3, "SerializerActor", "deserialize");
  std::error_code error;
  try {
    const auto text = serializer_->deserialize(error);
    if (!error) tree_ = JsonNodeTree::parse(text);
  } catch (const exception& failure) {
    error = failure.code();
  }
  return error;
}

void SerializerActor::on_restored(const std::error_code& error, bool skipped) {
  must_preserve_ = skipped;
  if (!error) return start_writing();
  state_ = State::failed;
  waiting_.clear();
}

void SerializerActor::start_writing() {
  state_ = State::initialized;
  for (const auto& change : std::exchange(waiting_, {})) notify([&] { dirty_ |= change(); });
  after_change();
  if (period_ > 0ms) schedule_serializer(period_);
}

void SerializerActor::submit(Change change) {
  if (state_ == State::restoring) {
    waiting_.push_back(std::move(change));
  } else if (state_ == State::initialized && change()) {
    dirty_ = true;
    after_change();
  }
}

void SerializerActor::after_change() {
  if (period_ == 0ms && serialize()) schedule_serializer(retry_delay);
}

std::error_code SerializerActor::serialize() {
  if (!dirty_ || period_ < 0ms) return {};
  SYLVAN_DEBUG(l3, "SerializerActor", "Node tree dirty, serializing");
  auto error = must_preserve_ ? serializer_->preserve() : std::error_code();
  if (!error) {
    must_preserve_ = false;
    error = serializer_->serialize(tree_.serialize());
  }
  if (error) SYLVAN_LOG(error, error, "the node tree was not saved");
  dirty_ = static_cast<bool>(error);
  return error;
}

void SerializerActor::schedule_serializer(std::chrono::milliseconds delay) {
  if (std::exchange(scheduled_, true)) return;
  system().schedule_timed_task(delay, [weak = weak_from(this)] {
    if (const auto self = weak.lock()) post_call(self, &SerializerActor::do_serialize);
  });
}

void SerializerActor::do_serialize() {
  SYLVAN_DEBUG(l5, "SerializerActor", "Executing deferred serialize");
  scheduled_ = false;
  if (period_ == 0ms) return after_change();
  serialize();
  schedule_serializer(period_);
}

}  // namespace drovan
