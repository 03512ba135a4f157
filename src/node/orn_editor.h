#pragma once

#include <memory>
#include <utility>

#include "core/enums.h"
#include "core/variant.h"

namespace veltra::orn_sdk {

/// Tells a user interface how to edit a parameter, a column or the value of a node.
class IEditor {
 public:
  virtual ~IEditor() = default;

  /// The one type of value that the editor applies to.
  virtual ValueType value_type() const = 0;
  /// Adds the editor's entries to `map`, leaving those that it already has.
  virtual void serialize(Variant& map) const = 0;
  virtual Variant name() const = 0;
};

/// Presents any of the types in `editor` as an `IEditor`.
template <class T>
class ConcreteEditor : public IEditor {
 public:
  explicit ConcreteEditor(T editor) : editor_(std::move(editor)) {}

  ValueType value_type() const override { return editor_.value_type(); }
  void serialize(Variant& map) const override { editor_.serialize(map); }
  Variant name() const override { return editor_.name(); }

 private:
  T editor_;
};

/// Throws `orn_error::editor_value_type_mismatch` unless `editor` applies to `type`.
void require_editor_type(const IEditor& editor, ValueType type);

namespace editor {

/// What all editors have: a name, a value type and the entries they add.
class Editor {
 public:
  ValueType value_type() const { return type_; }
  Variant name() const { return name_; }
  void serialize(Variant& map) const;

 protected:
  /// The entry "editor" is the name, unless `entries` has one.
  Editor(const char* name, ValueType type, Variant::MapType entries = {});

 private:
  const char* name_;
  ValueType type_;
  Variant::MapType entries_;
};

struct Number : Editor {
  Number() : Editor("number", ValueType::number) {}
};

/// A colour, held as a number.
struct Color : Editor {
  Color() : Editor("color", ValueType::number) {}
};

/// An integer with a lower bound.
struct Min : Editor {
  explicit Min(Variant min);
};

/// An integer with an upper bound.
struct Max : Editor {
  explicit Max(Variant max);
};

/// An integer between two bounds.
struct MinMax : Editor {
  MinMax(Variant min, Variant max);
};

struct Password : Editor {
  Password() : Editor("password", ValueType::string) {}
};

struct DateRange : Editor {
  DateRange() : Editor("daterange", ValueType::string) {}
};

struct Date : Editor {
  Date() : Editor("date", ValueType::string) {}
};

struct TextArea : Editor {
  TextArea() : Editor("textarea", ValueType::string) {}
};

/// A string that is chosen from a list.
class Enum : public Editor {
 public:
  /// `items` is a string of comma-separated choices.
  explicit Enum(Variant items) : Editor("enum", ValueType::string), items_(std::move(items)) {}
  void serialize(Variant& map) const;

 private:
  Variant items_;
};

/// A file to upload.
struct FileInput : Editor {
  /// `accept` names the kinds of file, such as ".zip"; null accepts all.
  explicit FileInput(Variant accept = {});
};

/// Bytes that are offered as a file.
struct Download : Editor {
  explicit Download(Variant file_name);
};

}  // namespace editor
}  // namespace veltra::orn_sdk

namespace drovan {
namespace editor = veltra::orn_sdk::editor;
using veltra::orn_sdk::IEditor;
}  // namespace drovan
