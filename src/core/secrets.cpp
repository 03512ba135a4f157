/*
 * Masks secrets in request targets and in JSON-like text on its way to the log. The JSON side
 * reads the text once from left to right, keeps a stack of the containers that are open, and
 * collects the byte ranges to hide. The output is put together only at the end, because a range
 * may turn out to be secret after later text has been read.
 */
#include "core/secrets.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <vector>

#include "core/logging.h"
#include "core/string_utils.h"
#include "core/token_shape.h"

namespace drovan::secrets {
namespace {

constexpr std::size_t npos = std::string_view::npos;

/// Follows the nesting of a text without validating it, since a frame is dumped before it is known to be JSON.
class JsonMasker {
 public:
  explicit JsonMasker(std::string_view text) : text_(text) {}

  std::string masked() {
    std::size_t position = 0;
    while (position < text_.size() && open_.size() <= deepest) position = scan(position);
    // The loop stops once 257 containers are open. What follows is then hidden as a whole, which
    // bounds the stack.
    if (position < text_.size()) hide({position, text_.size()});
    while (!open_.empty()) close(text_.size());

    std::string result;
    std::size_t copied = 0;
    for (const auto& [begin, end] : hidden_) {
      // Ranges may nest, as a token inside a secret object does: one that begins before `copied`
      // lies in text already masked and adds no second mask. An empty range still gets one.
      if (begin >= copied) result.append(text_.substr(copied, begin - copied)).append(mask);
      copied = std::max(copied, end);
    }
    return result.append(text_.substr(copied));
  }

 private:
  static constexpr std::size_t deepest = 256;

  /// A value; for a string, what stands between the quotes.
  struct Span {
    std::size_t begin;
    std::size_t end;
  };

  // Names and values both count as items, as colons and commas are skipped: in an object, an odd
  // count means that the next item is a value and `previous` its name.
  struct Container {
    std::size_t begin;
    std::size_t items = 0;
    std::string_view previous;
    bool names_secret = false;
    std::optional<Span> value_member;
  };

  /// Takes in the token at `position` and returns where the next one starts.
  std::size_t scan(std::size_t position) {
    const char first = text_[position];
    if (first == '"') return scan_string(position + 1);
    if (first == '{' || first == '[') {
      open_.push_back({position});
    } else if ((first == '}' || first == ']') && !open_.empty()) {
      close(position + 1);
    } else if (const auto end = std::min(text_.find_first_of("\"{}[],: \t\r\n", position), text_.size());
               end > position) {
      add({position, end});
      return end;
    }
    return position + 1;
  }

  std::size_t scan_string(std::size_t begin) {
    std::size_t end = begin;
    while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
    // An escape skips two bytes, so a text that ends in a backslash leaves `end` one past it.
    end = std::min(end, text_.size());
    const auto is_token_character = [](unsigned char character) { return std::isalnum(character); };
    if (end - begin == token_shape::length &&
        std::ranges::all_of(text_.substr(begin, token_shape::length), is_token_character)) {
      hide({begin + token_shape::id_length, end});
    }
    add({begin, end});
    return end + 1;
  }

  // Also runs for containers that a cut text leaves open. The decision on "value" waits until
  // here, since it may stand before the "path" or "name" that makes it secret.
  void close(std::size_t end) {
    const Container container = open_.back();
    open_.pop_back();
    if (container.names_secret && container.value_member) hide(*container.value_member);
    add({container.begin, end});
  }

  void add(Span span) {
    if (open_.empty()) return;
    Container& parent = open_.back();
    const std::string_view item = text_.substr(span.begin, span.end - span.begin);
    const std::string_view name = parent.previous;
    if (text_[parent.begin] == '[') {
      if (parent.items == 1 && name.starts_with('$') && is_secret_name(name)) hide(span);
    } else if (parent.items % 2 == 1) {
      if (is_secret_name(name)) hide(span);
      // For "/db/password" the name tested is "password"; without a slash, `npos + 1` is 0 and the
      // whole item is tested.
      if (name == "path" || name == "name") parent.names_secret |= is_secret_name(item.substr(item.rfind('/') + 1));
      if (name == "value") parent.value_member = span;
    }
    parent.previous = item;
    ++parent.items;
  }

  void hide(Span span) { hidden_[span.begin] = std::max(hidden_[span.begin], span.end); }

  std::string_view text_;
  std::vector<Container> open_;
  std::map<std::size_t, std::size_t> hidden_;
};

}  // namespace

bool is_secret_name(std::string_view name) {
  const std::string lowered = string_utils::to_lower(name);
  return lowered.starts_with("$$$") || lowered.ends_with("password") || lowered == "token";
}

std::string mask_target(std::string_view target) {
  std::string masked(target);
  for (const std::string_view parameter : {"?token=", "&token=", "?auth=", "&auth="}) {
    for (std::size_t at = masked.find(parameter); at != npos; at = masked.find(parameter, at)) {
      at += parameter.size();
      // Without a further '&' the count is clamped to the end of the text: "/x?token=ab&auth=c"
      // becomes "/x?token=***&auth=***".
      masked.replace(at, masked.find('&', at) - at, mask);
    }
  }
  return masked;
}

std::string mask_json(std::string_view text) { return JsonMasker(text).masked(); }

std::string dump_frame(std::string_view frame) {
  constexpr std::size_t longest = 1024;
  // Masking comes before the cut: a token cut short would no longer have the length by which it is
  // recognised.
  std::string dump = mask_json(frame);
  if (dump.size() > longest && !will_debug_log(DebugLevel::l5)) {
    dump.resize(longest);
    dump += ", ... (The message was truncated. Set debug log to l5 to see the complete message)";
  }
  return dump;
}

}  // namespace drovan::secrets
