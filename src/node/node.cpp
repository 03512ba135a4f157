#include "node/node.h"

#include "core/secrets.h"

namespace drovan {

Node::Node(std::string name, std::string profile)
    : name_(std::move(name)), path_(name_), profile_(std::move(profile)) {}

Node::Node(const Node& parent, std::string name, std::string profile)
    : name_(std::move(name)), path_(parent.path_ / name_), profile_(std::move(profile)) {}

Node::Node(NodePath path, std::string name, std::string profile)
    : name_(std::move(name)), path_(std::move(path)), profile_(std::move(profile)) {}

void Node::set_writable(Writable writable, SetHandler handler) {
  writable_ = writable;
  if (handler || details_) own_details().set_callback = std::move(handler);
}

bool Node::set_value_type(std::string_view text) {
  std::string labels;
  const auto kind = text == "enum" ? ValueType::enum_ : string_to_value_type(text, labels);
  if (kind == ValueType::none) return false;
  if (const auto bracket = text.find('['); bracket != text.npos) {
    if (!parse_custom(text.substr(bracket), kind == ValueType::bool_ ? 2 : 0)) return false;
    if (kind == ValueType::bool_) details_->validator_params.clear();
  }
  own_details().value_type = text;
  details_->validator = ValueValidators::of(kind);
  value_type_kind_ = kind;
  return true;
}

bool Node::parse_custom(std::string_view text, std::size_t maximum) {
  if (!text.starts_with('[') || !text.ends_with(']')) return false;
  auto items = split_labels(text.substr(1, text.size() - 2));
  if (maximum != 0 && items.size() > maximum) return false;
  own_details().validator_params = std::move(items);
  return true;
}

bool Node::set_value(Variant value, TimePoint time) {
  if (details_ && details_->validator && !details_->validator(value, details_->validator_params)) return false;
  if (secret_ && value != "") value = secrets::mask;
  value_ = std::move(value);
  timestamp_ = time;
  return true;
}

bool Node::remove_child(std::string_view name) { return children_.erase(name); }

std::shared_ptr<Node> Node::get_child(std::string_view name) const {
  const auto* child = children_.find(name);
  return child ? *child : nullptr;
}

Node::Children Node::children_iterator() const {
  Children children;
  children.reserve(children_.size());
  for (const auto& [name, child] : children_) children.push_back(child);
  return children;
}

NodeListDescription Node::get_list_description() const {
  return {.name = name_,
          .is = profile_,
          .display_name = get_display_name(),
          .permission = permission_,
          .writable = writable_,
          .invokable = invoke_permission_,
          .type = get_value_type(),
          .hidden = hidden_,
          .attributes =
              attributes().empty() ? Variant() : Variant(Variant::MapType(attributes().begin(), attributes().end()))};
}

void Node::forget_description() {
  hidden_ = false;
  invoke_permission_ = PermissionLevel::never;
  writable_ = Writable::never;
  value_type_kind_ = ValueType::none;
  if (!details_) return;
  details_->display_name.clear();
  details_->value_type.clear();
  details_->validator = nullptr;
  details_->validator_params.clear();
  details_->configs.clear();
  details_->attributes.clear();
}

const Node::Details& Node::details() const {
  static const Details none;
  return details_ ? *details_ : none;
}

Node::Details& Node::own_details() {
  if (!details_) details_ = std::make_unique<Details>();
  return *details_;
}

}  // namespace drovan
