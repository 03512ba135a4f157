#include "broker/data/data_checker.h"

#include "broker/broker_files.h"
#include "core/callback.h"
#include "core/file_utils.h"
#include "core/json_utils.h"

namespace drovan {

bool DataChecker::check() const {
  std::error_code unreadable;
  bool usable = false;
  if (std::filesystem::exists(path_, unreadable)) notify([&] { usable = check_existing_file(); });
  return usable;
}

bool DataChecker::check_existing_file() const {
  const std::string text = file_utils::read_file(path_);
  Variant document;
  notify([&] { document = json_parse(text, JsonDepth::own_file); });
  if (document.is_map() && document.size() == 1 && document.get("data")) return true;

  save_broker_file(path_.string() + ".bak", text);
  if (!document.is_map()) return false;
  document.as_map().erase("data");
  Variant::MapType wrapped;
  wrapped.emplace("data", std::move(document));
  save_broker_file(path_, to_json_string(std::move(wrapped)));
  return true;
}

}  // namespace drovan
