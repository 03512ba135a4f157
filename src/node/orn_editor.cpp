#include "node/orn_editor.h"

#include <limits>

#include "core/error.h"

namespace veltra::orn_sdk {

void require_editor_type(const IEditor& editor, ValueType type) {
  if (editor.value_type() != type) throw exception(orn_error::editor_value_type_mismatch, editor.name().as_string());
}

namespace editor {
namespace {

constexpr double unbounded = std::numeric_limits<double>::max();

Variant::MapType integer_range(Variant min, Variant max) {
  return {{"editor", "int"}, {"min", std::move(min)}, {"max", std::move(max)}};
}

Variant::MapType editor_meta(const char* key, const Variant& value) {
  return {{"editorMeta", Variant::MapType{{key, value}}}};
}

}  // namespace

Editor::Editor(const char* name, ValueType type, Variant::MapType entries)
    : name_(name), type_(type), entries_(std::move(entries)) {
  entries_.emplace("editor", name);
}

void Editor::serialize(Variant& map) const { map.as_map().insert(entries_.begin(), entries_.end()); }

Min::Min(Variant min) : Editor("min", ValueType::number, integer_range(std::move(min), unbounded)) {}

Max::Max(Variant max) : Editor("max", ValueType::number, integer_range(-unbounded, std::move(max))) {}

MinMax::MinMax(Variant min, Variant max)
    : Editor("min_max", ValueType::number, integer_range(std::move(min), std::move(max))) {}

void Enum::serialize(Variant& map) const {
  auto text = "enum[" + items_.as_string() + "]";
  map.as_map().emplace("editor", std::move(text));
}

FileInput::FileInput(Variant accept)
    : Editor("fileinput", ValueType::binary, accept.is_null() ? Variant::MapType() : editor_meta("accept", accept)) {}

Download::Download(Variant file_name) : Editor("download", ValueType::binary, editor_meta("fileName", file_name)) {}

}  // namespace editor
}  // namespace veltra::orn_sdk
