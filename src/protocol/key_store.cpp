/*
 * Loads a key from its file, or makes one and writes it to a new file without replacing an
 * existing one. The constructor tries `load` first and turns to `store` when that finds no file.
 * `store` fills a temporary file beside the target, and `publish` then gives it the final name in
 * one step.
 */
#include "protocol/key_store.h"

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "core/error.h"
#include "core/file_utils.h"
#include "core/logging.h"
#include "core/scope_guard.h"

namespace drovan {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* problem, const fs::path& path) {
  throw exception(crypto_error::key_store_error, problem + path.string());
}

void require_written(std::error_code error, const fs::path& path) {
  if (error == std::errc::file_exists) fail("Key file already exists - ", path);
  if (error) throw exception(broker_error::internal_error, path.string() + " - " + error.message());
}

/// Gives `written` the name `path` unless that is taken.
std::error_code publish(const fs::path& written, const fs::path& path) {
  // Some file systems have no hard links; others cannot rename without replacing.
  const bool published = ::link(written.c_str(), path.c_str()) == 0 ||
                         ::renameat2(AT_FDCWD, written.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
  return published ? std::error_code() : last_system_error();
}

}  // namespace

KeyStore::KeyStore(const fs::path& path) {
  if (load(path)) return;
  auto key = create();
  store(path, key);
  // Set last, so a key that could not be stored is never handed out.
  key_ = std::move(key);
}

bool KeyStore::load(const fs::path& path) {
  SYLVAN_DEBUG(l1, "KeyStore", "Path", path);
  if (path.empty()) throw exception(crypto_error::key_store_error, "Key file path cannot be empty");

  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) {
    SYLVAN_DEBUG(l1, "KeyStore", "no key file found", error);
    return false;
  }
  if (!fs::is_regular_file(status)) fail("Not a regular file - ", path);
  key_ = Key::import_key(file_utils::read_file(path));
  return true;
}

void KeyStore::store(const fs::path& path, const std::shared_ptr<const Key>& key) {
  // Fails early; `publish` catches a file that appears after this check.
  if (fs::exists(path)) fail("Key file already exists - ", path);

  // A link or rename needs both names on one file system, hence the same directory.
  std::string temporary = path.string() + ".XXXXXX";
  const FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!file) require_written(last_system_error(), path);
  // After a link this removes the second name; after a rename nothing is left to remove.
  const ScopeExit remove_temporary([&] { ::unlink(temporary.c_str()); });

  const std::vector<char> text = key->export_key();
  require_written(file.write_all({text.data(), text.size()}), path);
  // The contents must reach the disk before the name does, or a crash could leave a named but
  // incomplete file.
  require_written(file.sync(), path);
  require_written(publish(temporary, path), path);
  require_written(file_utils::sync_directory(path.parent_path()), path);
}

}  // namespace drovan
