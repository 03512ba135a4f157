/*
 * Keeps the tokens in a map under one mutex, with a file for each that is named by its id. `init`
 * fills the map from the folder, and `get` is then served from memory alone. A change is made to a
 * copy of the entry, which `write` puts on the disk first and into the map second, so a failed
 * write leaves the map untouched. `write` and `generate_token` take no lock themselves: their
 * callers must hold it.
 */
#include "broker/tokens/token_registry.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "broker/broker_files.h"
#include "core/file_utils.h"
#include "core/logging.h"
#include "core/random.h"
#include "core/settings.h"
#include "core/system.h"
#include "node/node_name.h"
#include "protocol/stored_secret.h"

namespace drovan {
namespace {

namespace fs = std::filesystem;

constexpr const char* component = "TokenRegistry";
// A relative path: the working directory decides where the folder lies, so it must not change
// while the registry is in use.
constexpr const char* folder = "tokens";

fs::path file_of(const std::string& id) { return fs::path(folder) / id; }

/// Drawing again, rather than taking a remainder, makes all letters and digits equally likely.
std::string random_text(const Random& random, std::size_t length) {
  std::string text;
  while (text.size() < length) {
    // The mask keeps the value within 0 to 127, where `isalnum` is defined: 0xC1 becomes 0x41 and
    // gives 'A', while 0x20 is dropped.
    if (const int character = random.get_byte() & 0x7f; std::isalnum(character)) text += static_cast<char>(character);
  }
  return text;
}

void prepare_folder() {
  constexpr auto code = broker_error::token_registry_file_error;
  if (fs::exists(folder)) {
    if (!fs::is_directory(folder)) throw exception(code, "existing 'tokens' folder is not a directory");
    SYLVAN_DEBUG(l1, component, "'tokens' folder already exists");
    return;
  }
  SYLVAN_DEBUG(l1, component, "creating 'tokens' folder");
  if (const auto error = ensure_folder(folder)) {
    throw exception(code, "creating 'tokens' folder failed - " + error.message());
  }
}

}  // namespace

void TokenRegistry::init(const TokenVisitor& on_token) {
  prepare_folder();
  std::vector<std::string> sealed;  // with another key than ours
  for (const fs::directory_entry& file : fs::directory_iterator(folder)) {
    const std::string id = file.path().filename();
    SYLVAN_DEBUG(l1, component, "processing token file " + id);
    // Stays empty for each file that yields no token, but the two cases are told apart: one that
    // `load` ignores is gathered in `sealed`, one that throws is logged at once. Neither keeps the
    // remaining files from being loaded.
    std::optional<TokenData> data;
    try {
      data = load(file.path());
      if (!data) sealed.push_back(id);
    } catch (const std::exception& failure) {
      SYLVAN_LOG(error, broker_error::token_registry_data_error, id + " - " + failure.what() + " - skipping file");
    }
    if (!data) continue;
    std::unique_lock lock(mutex_);
    tokens_[id] = *data;
    // Released before the visitor runs, which could otherwise not call the registry without a
    // deadlock, as the mutex is not recursive.
    lock.unlock();
    notify(on_token, id, *data);
    SYLVAN_DEBUG(l1, component, "added token " + id);
  }
  // Files of tokens that a backup brought back without the key that sealed them: said once, since they admit nobody.
  if (!sealed.empty()) {
    // A directory is listed in no particular order; sorting makes the message the same at each
    // start.
    std::ranges::sort(sealed);
    std::string ids;
    for (const std::string& id : sealed) ids += (ids.empty() ? "" : " ") + id;
    SYLVAN_LOG(warning, broker_error::token_registry_data_error,
               std::to_string(sealed.size()) +
                   " token files are sealed with another key than this broker's .key, so their tokens admit nobody: "
                   "restore the .key that they were made with, or add the tokens again; " +
                   ids);
  }
}

// A file that is neither plain JSON nor encrypted with our key is somebody else's, and no error.
std::optional<TokenData> TokenRegistry::load(const fs::path& file) const {
  std::string text = file_utils::read_file(file);
  // Plain JSON is taken as it stands, and is encrypted when `write` next saves that token.
  if (!text.starts_with('{')) {
    try {
      text = decrypt_secret(system_, text);
    } catch (const std::exception& failure) {
      SYLVAN_DEBUG(l3, component, "ignoring file", file, failure.what());
      return std::nullopt;
    }
  }
  const std::string id = file.filename();
  TokenData data = TokenData::from_json(id, text);
  if (!is_valid_node_name(id)) throw exception(orn_error::invalid_name_characters);
  return data;
}

TokenData TokenRegistry::add(TokenData data) {
  const std::lock_guard lock(mutex_);
  SYLVAN_DEBUG(l1, component, "adding token");
  // Parsed before anything is drawn or written, so a bad time range leaves no trace. Whatever
  // `range` and `token` the caller has passed in is replaced.
  data.range = time_helper::parse_timerange(data.time_range);
  data.token = generate_token();
  const std::string id = get_tokenid(data.token);
  SYLVAN_DEBUG(l1, component, "got token id " + id);
  // The new id is unknown to the map, but a file that `init` has skipped may bear it, and would be
  // overwritten.
  if (fs::exists(file_of(id))) {
    throw exception(broker_error::token_registry_add_error, "token file " + id + " already exists");
  }
  write(data);
  return data;
}

std::string TokenRegistry::generate_token() const {
  const Random& random = system_.get_random_source();
  // Only the id has to be unique, so only the id is drawn again when it is taken.
  std::string id = random_text(random, token_shape::id_length);
  while (tokens_.contains(id)) id = random_text(random, token_shape::id_length);
  return id + random_text(random, token_shape::secret_length);
}

std::optional<TokenData> TokenRegistry::get(const std::string& id) const {
  const std::lock_guard lock(mutex_);
  const auto found = tokens_.find(id);
  return found == tokens_.end() ? std::nullopt : std::optional(found->second);
}

bool TokenRegistry::consume(const std::string& id) { return change_count(id, -1); }
bool TokenRegistry::refund(const std::string& id) { return change_count(id, +1); }

// With a count of 1, `consume` writes 0 and returns true, the next `consume` returns false without
// a write, and `refund` makes it 1 again. A token without a limit returns true with nothing
// written and no watcher told.
bool TokenRegistry::change_count(const std::string& id, int change) {
  std::unique_lock lock(mutex_);
  const auto found = tokens_.find(id);
  if (found == tokens_.end()) return false;
  TokenData changed = found->second;
  if (!changed.count) return true;
  if (change < 0 && *changed.count <= 0) return false;
  *changed.count += change;
  write(changed);
  // The watcher runs after the change is stored and outside the lock, so it may call `get` or
  // change a token itself.
  lock.unlock();
  if (count_watcher_) count_watcher_(id, *changed.count);
  return true;
}

bool TokenRegistry::update_group(const std::string& id, const std::string& group) {
  const std::lock_guard lock(mutex_);
  const auto found = tokens_.find(id);
  if (found == tokens_.end()) return false;
  TokenData changed = found->second;
  changed.group = group;
  write(changed);
  return true;
}

bool TokenRegistry::remove(const std::string& id) {
  const std::lock_guard lock(mutex_);
  if (!tokens_.contains(id)) {
    SYLVAN_DEBUG(l1, component, "token " + id + " not found");
    return false;
  }
  std::error_code error;
  // A revoked token must not come back with a power cut.
  if (fs::remove(file_of(id), error)) error = file_utils::sync_directory(folder);
  if (error) {
    throw exception(broker_error::token_registry_remove_error,
                    "token file " + id + " could not be removed - " + error.message());
  }
  // The map comes last: a throw above leaves the entry in it.
  tokens_.erase(id);
  SYLVAN_DEBUG(l1, component, "removed token " + id);
  return true;
}

// Adds the token or replaces the one with the same id. A failure has the same error code whether a
// token is being added or changed.
void TokenRegistry::write(const TokenData& data) {
  const std::string id = get_tokenid(data.token);
  try {
    save_broker_file(file_of(id), encrypt_secret(system_, data.to_json()));
  } catch (const exception& failure) {
    throw exception(broker_error::token_registry_add_error, "writing token " + id + " failed - " + failure.what());
  }
  tokens_[id] = data;
  SYLVAN_DEBUG(l1, component, "wrote token " + id);
}

}  // namespace drovan
