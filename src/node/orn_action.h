#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "node/node_handlers.h"
#include "node/orn_editor.h"
#include "protocol/action_result.h"

namespace drovan {
class ActionResultStream;
}

namespace veltra::orn_sdk {

/// What the parameters and the result columns of an action have in common.
template <class Self>
struct ActionField {
  ActionField(std::string field_name, ValueType field_type) : name(std::move(field_name)), type(field_type) {}

  /// Takes one of the types in `editor`. Throws `orn_error::editor_value_type_mismatch` unless it fits `type`.
  template <class T>
  Self& editor(T chosen) {
    auto concrete = std::make_shared<ConcreteEditor<T>>(std::move(chosen));
    require_editor_type(*concrete, type);
    value_editor = std::move(concrete);
    return static_cast<Self&>(*this);
  }

  std::string name;
  ValueType type;
  std::string enum_values;  ///< The comma-separated items of an enum, or the two labels of a bool.
  Variant default_value;    ///< Null for none.
  std::shared_ptr<const IEditor> value_editor;
};

/// One entry of the map that an action is invoked with.
struct ActionParameter : ActionField<ActionParameter> {
  using ActionField::ActionField;

  std::string placeholder;  ///< Shown in an empty input.
  std::string description;
};

/// One column of an action's result rows.
struct ActionColumn : ActionField<ActionColumn> {
  using ActionField::ActionField;
};

/// Something that peers can invoke. Attach it to a node with `NodeBuilder::action` or `NodeUpdater::action`.
struct Action {
  /// `level` is what an invoker needs. Throws `orn_error::invalid_permission` if it is below read.
  Action(PermissionLevel level, ActionHandler handler);

  PermissionLevel permission;
  std::vector<ActionParameter> params;
  std::vector<ActionColumn> columns;
  std::string action_group;  ///< User interfaces show the actions of one group together.
  std::string action_group_subtitle;
  ActionResultType result_type = ActionResultType::values;
  ActionHandler callback;
};

/// The handle through which a handler answers one invocation. It may be kept, and used from any thread.
class ActionResultStream {
 public:
  using CloseHandler = std::function<void(const NodePath&, const std::error_code&)>;

  explicit ActionResultStream(std::shared_ptr<drovan::ActionResultStream> engine) : engine_(std::move(engine)) {}
  ActionResultStream(const ActionResultStream&) = delete;
  ActionResultStream& operator=(const ActionResultStream&) = delete;

  /// Sends the result. Values and errors end the invocation; tables and streams stay open until `close`.
  /// False if the invocation already has a result.
  bool set_result(std::unique_ptr<ActionResult> result);
  ActionResultType get_result_type() const;

  /// The result that was set, to add rows to; valid as long as this handle.
  /// Throws `orn_error::invalid_stream` if it is of another kind. A table is also a stream.
  ActionStreamResult* get_result_stream();
  ActionTableResult* get_result_table();

  /// Sends the rows added since the last response. False if the invocation has ended or has no result yet.
  bool commit();

  /// Sends the remaining rows and ends the invocation.
  void close();
  bool is_closed() const;

  /// `handler` runs once, when either side closes the invocation or an error result ends it.
  void set_close_handler(CloseHandler handler);

  /// The path of the action's own node.
  const NodePath& get_path() const;

 private:
  std::shared_ptr<drovan::ActionResultStream> engine_;
};

}  // namespace veltra::orn_sdk

namespace drovan {

using veltra::orn_sdk::Action;
using veltra::orn_sdk::ActionColumn;
using veltra::orn_sdk::ActionParameter;

}  // namespace drovan
