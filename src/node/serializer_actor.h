#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/json_node_tree.h"
#include "core/system.h"
#include "node/file_serializer.h"
#include "node/node_metadata.h"
#include "protocol/node_list_description.h"

namespace drovan {

class PathPatternCallbacks;

/// Keeps the serializable nodes of a tree across restarts. Their actors report every change to it.
class ISerializerActor : public Actor {
 public:
  using Actor::Actor;

  /// "/@serializer"
  static const NodePath& address();
  const NodePath& get_path() const final { return address(); }

  /// Creates the stored nodes and calls back exactly once. Call it once, after registering the actor.
  virtual void initialize(Callback callback) = 0;

  /// Stores or rewrites a node, whose parent must be stored or be the root. Its children stay.
  virtual void add_node_update(const NodePath& path, NodeListDescription description, Variant value, Configs configs,
                               Attributes attributes) = 0;
  virtual void add_value_update(const NodePath& path, Variant value) = 0;
  /// Drops the node and everything below it.
  virtual void remove_node(const NodePath& path) = 0;

  /// Writes what is unsaved now.
  virtual void flush(Callback callback) = 0;
};

/// Stops a running System as soon as the changes made so far are saved.
void save_and_stop(ISystem& system);

/// Holds the image of the stored nodes and writes it whole, as often as the serializer settings say.
///
/// Changes that arrive before the restore has ended wait for it. After a failed restore nothing is written. A file
/// that could not be read, or only in part, is preserved before it is first replaced.
class SerializerActor : public ISerializerActor {
 public:
  /// `callbacks` hear of every restored node and must outlive the System's threads.
  /// Throws `node_error::no_serializer`.
  SerializerActor(ISystem& system, std::unique_ptr<ISerializer> serializer, PathPatternCallbacks& callbacks);
  /// Writes what is unsaved.
  ~SerializerActor() override;

  void initialize(Callback callback) override;
  void add_node_update(const NodePath& path, NodeListDescription description, Variant value, Configs configs,
                       Attributes attributes) override;
  void add_value_update(const NodePath& path, Variant value) override;
  void remove_node(const NodePath& path) override;
  void flush(Callback callback) override;

 private:
  enum class State { restoring, initialized, failed };
  /// Returns whether it has changed the image.
  using Change = std::function<bool()>;

  std::error_code deserialize();
  void on_restored(const std::error_code& error, bool skipped);
  void start_writing();
  void submit(Change change);
  void after_change();
  std::error_code serialize();
  void schedule_serializer(std::chrono::milliseconds delay);
  void do_serialize();

  const std::unique_ptr<ISerializer> serializer_;
  PathPatternCallbacks& callbacks_;
  const std::chrono::milliseconds period_;  // zero: after every change; negative: never
  const bool serialize_values_;
  JsonNodeTree tree_;
  State state_ = State::restoring;
  std::vector<Change> waiting_;
  bool dirty_ = false;
  bool must_preserve_ = false;
  bool scheduled_ = false;
};

}  // namespace drovan
