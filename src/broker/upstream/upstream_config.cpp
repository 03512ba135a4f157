#include "broker/upstream/upstream_config.h"

#include "broker/links/link_names.h"
#include "core/file_utils.h"
#include "core/json_utils.h"
#include "protocol/stored_secret.h"
#include "transport/upstream.h"

namespace drovan {
namespace {

/// The name is that of two nodes, one of them beside an action, and of a file that must not be hidden.
bool is_usable_upstream_name(std::string_view name) {
  return !name.empty() && is_usable_link_name(name) && !name.starts_with('.') && name != "add_connection";
}

}  // namespace

std::string FileUpstreamConfigLoader::do_load_config() { return file_utils::read_file(path_); }

UpstreamConfig::UpstreamConfig(UpstreamConfigLoader& loader, ISystem& system)
    : config_(json_parse(loader.load_config())) {
  Variant* token = config_.get("token");
  if (!token) return;
  const std::string& text = token->as_string();
  try {
    *token = decrypt_secret(system, text);
  } catch (const exception&) {
    return;  // it was written by hand
  }
}

std::string UpstreamConfig::to_json(ISystem& system) const {
  Variant stored = config_;
  if (const std::string token = get_token(); !token.empty()) *stored.get("token") = encrypt_secret(system, token);
  return to_json_string(stored);
}

void UpstreamConfig::validate() const {
  if (!is_usable_upstream_name(get_name())) throw exception(orn_error::invalid_name_characters, get_name());
  // Each of the names must leave room for a key's hash in a DsId.
  const std::string any_hash(43, 'A');
  for (const std::string& name : {get_name(), get_broker_name()}) DsId{name, any_hash};
  Upstream::check_url(get_broker_url());
  get_enabled();
  get_token();
  get_group();
}

const Variant& UpstreamConfig::required(const std::string& key) const {
  const Variant* value = config_.get(key);
  if (!value) throw exception(config_error::invalid_upstream_configuration, "Required key '" + key + "' is missing");
  return *value;
}

std::string UpstreamConfig::text_or(std::string_view key, const char* absent) const {
  const Variant* value = config_.get(key);
  return value ? value->as_string() : absent;
}

}  // namespace drovan
