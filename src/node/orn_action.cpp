#include "node/orn_action.h"

#include "core/error.h"
#include "protocol/action_result_stream.h"

namespace veltra::orn_sdk {

Action::Action(PermissionLevel level, ActionHandler handler) : permission(level), callback(std::move(handler)) {
  if (level < PermissionLevel::read) throw exception(orn_error::invalid_permission);
}

bool ActionResultStream::set_result(std::unique_ptr<ActionResult> result) {
  return engine_->set_result(std::move(result));
}
ActionResultType ActionResultStream::get_result_type() const { return engine_->get_result_type(); }
ActionStreamResult* ActionResultStream::get_result_stream() { return engine_->get_result_stream(); }
ActionTableResult* ActionResultStream::get_result_table() { return engine_->get_result_table(); }
bool ActionResultStream::commit() { return engine_->commit(); }
void ActionResultStream::close() { engine_->close(true); }
bool ActionResultStream::is_closed() const { return engine_->is_closed(); }
void ActionResultStream::set_close_handler(CloseHandler handler) { engine_->set_close_handler(std::move(handler)); }
const NodePath& ActionResultStream::get_path() const { return engine_->get_path(); }

}  // namespace veltra::orn_sdk
