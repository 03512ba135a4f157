#include "node/action_configs.h"

#include "core/logging.h"

namespace drovan {
namespace {

template <class Field>
Variant render_field(const Field& field, Variant::MapType entries, const char* editor_text) {
  entries.emplace("name", field.name);
  entries.emplace("type", value_type_to_string(field.type, field.enum_values));
  if (!field.default_value.is_null()) entries.emplace("default", field.default_value);
  Variant map(std::move(entries));
  if (field.value_editor) {
    SYLVAN_DEBUG(l2, "NodeBuilder", editor_text, field.value_editor->name());
    field.value_editor->serialize(map);
  }
  return map;
}

Variant render(const ActionParameter& parameter) {
  Variant::MapType entries;
  if (!parameter.description.empty()) entries.emplace("description", parameter.description);
  if (!parameter.placeholder.empty()) entries.emplace("placeholder", parameter.placeholder);
  return render_field(parameter, std::move(entries), "Add param editor");
}

Variant render(const ActionColumn& column) { return render_field(column, {}, "Add column editor: "); }

template <class Field>
Variant render_all(const std::vector<Field>& fields) {
  Variant::ArrayType maps;
  for (const auto& field : fields) maps.push_back(render(field));
  return maps;
}

const char* result_word(ActionResultType type) {
  switch (type) {
    case ActionResultType::values:
      return "values";
    case ActionResultType::table:
      return "table";
    case ActionResultType::stream:
      return "stream";
    default:
      return nullptr;
  }
}

}  // namespace

Configs render_action(const Action& action) {
  Configs configs;
  if (!action.action_group.empty()) {
    configs.add_or_update("$actionGroup", action.action_group);
    configs.add_or_update("$actionGroupSubTitle", action.action_group_subtitle);
  }
  configs.add_or_update("$params", render_all(action.params));
  configs.add_or_update("$columns", render_all(action.columns));
  if (const char* word = result_word(action.result_type)) configs.add_or_update("$result", word);
  return configs;
}

void install_action(Node& node, const Action& action, const Configs& rendered) {
  node.set_invokable(action.permission);
  node.set_action(action.callback);
  for (const char* key : {"$actionGroup", "$actionGroupSubTitle", "$result"}) node.configs().remove(key);
  for (const auto& [key, value] : rendered) node.configs().add_or_update(key, value);
}

}  // namespace drovan
