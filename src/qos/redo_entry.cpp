/*
 * Converts the redo log's subscribe, unsubscribe, value and commit entries to JSON objects and
 * back. Reading goes through EntryObject, which checks that the needed members exist and, on
 * access, that ids and strings have the right type. Writing joins pieces by hand, so texts put
 * between them have to be valid JSON already.
 */
#include "qos/redo_entry.h"

#include <initializer_list>

#include "core/error.h"
#include "core/json_utils.h"

namespace drovan {
namespace {

/// An entry's JSON object, known to have the members that its kind needs.
class EntryObject {
 public:
  // Malformed text, an empty object and a missing member are reported as invalid_data, while JSON
  // that is not an object raises the same kind of error as a member of the wrong type.
  EntryObject(std::string_view text, std::initializer_list<const char*> required) {
    try {
      object_ = json_parse(text, JsonDepth::own_file);
    } catch (const exception&) {
      throw exception(redo_log_error::invalid_data, "JSON parsing failed");
    }
    if (!object_.is_map()) throw rapidjson_runtime_error("IsObject()");
    if (object_.size() == 0) throw exception(redo_log_error::invalid_data, "empty object");
    for (const char* name : required) {
      if (!object_.get(name)) throw exception(redo_log_error::invalid_data, std::string(name) + " missing");
    }
  }

  const Variant& any(std::string_view name) const { return object_[name]; }
  bool has(std::string_view name) const { return object_.get(name) != nullptr; }
  // Accepts unsigned integers alone; a string such as "7" throws.
  std::uint64_t id(std::string_view name) const { return typed(name, VariantType::uint, "IsUint64()").as_uint(); }
  const Variant& string(std::string_view name) const { return typed(name, VariantType::string, "IsString()"); }

 private:
  const Variant& typed(std::string_view name, VariantType type, const char* check) const {
    const Variant& member = any(name);
    if (member.get_type() != type) throw rapidjson_runtime_error(check);
    return member;
  }

  Variant object_;
};

std::string concatenate(std::initializer_list<std::string_view> pieces) {
  // Adding up the sizes first lets the text be built with a single reservation. The pieces are
  // views, so temporaries passed by a caller have to last until the call returns, as they do
  // within one expression.
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  std::string text;
  text.reserve(size);
  for (const std::string_view piece : pieces) text += piece;
  return text;
}

}  // namespace

RedoEntry::RedoEntry(Type type, std::uint64_t sub_id, std::uint64_t val_id, DataFormat format)
    : type_(type), format_(format), sub_id_(sub_id), val_id_(val_id) {
  // Zero is no valid id. A value belongs to no single subscription and may leave sub_id at zero;
  // subscribe and unsubscribe entries may do so with val_id.
  if (sub_id == 0 && type != Type::value) throw exception(redo_log_error::invalid_id, "sub_id");
  if (val_id == 0 && (type == Type::value || type == Type::commit)) {
    throw exception(redo_log_error::invalid_id, "val_id");
  }
}

RedoSubscribe RedoSubscribe::from_str(std::string_view text, DataFormat format) {
  const EntryObject object(text, {"sub_id", "link_path", "last_commit_id"});
  // Writing replaces invalid UTF-8, and the next file's carry-over must name the very same link.
  const Variant link_path = json_parse(to_json_string(object.string("link_path")));
  return {object.id("sub_id"), link_path.as_string(), object.id("last_commit_id"), format};
}

std::string RedoSubscribe::to_str() const {
  return concatenate({R"({"sub_id":)", std::to_string(get_sub_id()), R"(,"link_path":)",
                      to_json_string(link_path_.to_string()), R"(,"last_commit_id":)", std::to_string(last_commit_id_),
                      "}"});
}

RedoUnsubscribe RedoUnsubscribe::from_str(std::string_view text, DataFormat format) {
  return RedoUnsubscribe(EntryObject(text, {"sub_id"}).id("sub_id"), format);
}

std::string RedoUnsubscribe::to_str() const {
  return concatenate({R"({"sub_id":)", std::to_string(get_sub_id()), "}"});
}

RedoValue RedoValue::from_str(std::string_view text, DataFormat format) {
  const EntryObject object(text, {"val_id", "value", "timestamp"});
  const std::uint64_t val_id = object.id("val_id");
  const std::string quoted = to_json_string(object.string("timestamp"));
  // Cuts off the surrounding quotes but keeps the escapes, which is the form that QueuedValue
  // expects. An empty timestamp is quoted as two characters and gives an empty view. The view
  // points into the quoted string, which has to outlive it.
  const std::string_view timestamp(quoted.data() + 1, quoted.size() - 2);
  // An entry without the field reads as 0, the same value for which to_str leaves it out.
  const std::uint64_t source_id = object.has("source_id") ? object.id("source_id") : 0;
  return RedoValue({val_id, to_json_string(object.any("value")), timestamp}, format, source_id);
}

// A value that came without an id of its sender's is written without the field.
std::string RedoValue::to_str() const {
  const bool has_source = source_id_ != 0;
  // The timestamp is still escaped, so it goes between the quotes as it is. Its closing quote
  // comes with the next piece: id 7, value 21 and source 9 end in "source_id":9}, while source 0
  // ends right after the quote and brace.
  return concatenate({R"({"val_id":)", std::to_string(get_val_id()), R"(,"value":)", value_.json(), R"(,"timestamp":")",
                      value_.timestamp(), has_source ? R"(","source_id":)" : "\"",
                      has_source ? std::to_string(source_id_) : std::string(), "}"});
}

RedoCommit RedoCommit::from_str(std::string_view text, DataFormat format) {
  const EntryObject object(text, {"sub_id", "val_id"});
  return {object.id("sub_id"), object.id("val_id"), format};
}

std::string RedoCommit::to_str() const {
  return concatenate(
      {R"({"sub_id":)", std::to_string(get_sub_id()), R"(,"val_id":)", std::to_string(get_val_id()), "}"});
}

}  // namespace drovan
