#include "qos/open_files.h"

#include <atomic>

#include "core/configuration.h"

namespace drovan {
namespace {

struct State {
  std::mutex mutex;
  std::list<OpenFiles::Holder*> holders;  ///< The most recently used first.
  std::atomic<std::size_t> limit = RedoLogSettings::default_max_open_files;
};

State& state() {
  static State shared;
  return shared;
}

}  // namespace

void OpenFiles::set_limit(std::size_t limit) { state().limit = limit; }

void OpenFiles::used(Holder& holder) {
  State& shared = state();
  const std::lock_guard lock(shared.mutex);
  if (holder.listed_) {
    shared.holders.splice(shared.holders.begin(), shared.holders, holder.place_);
  } else {
    holder.place_ = shared.holders.insert(shared.holders.begin(), &holder);
    holder.listed_ = true;
  }
  const std::size_t limit = shared.limit;
  if (limit == 0) return;
  // The oldest first; one that is busy is passed over and stays, so the bound is kept as soon as it can be.
  for (auto it = std::prev(shared.holders.end()); shared.holders.size() > limit && it != shared.holders.begin();) {
    Holder* candidate = *it;
    const auto before = std::prev(it);
    if (candidate->try_close()) {
      shared.holders.erase(it);
      candidate->listed_ = false;
    }
    it = before;
  }
}

void OpenFiles::closed(Holder& holder) {
  State& shared = state();
  const std::lock_guard lock(shared.mutex);
  if (!holder.listed_) return;
  shared.holders.erase(holder.place_);
  holder.listed_ = false;
}

std::size_t OpenFiles::count() {
  State& shared = state();
  const std::lock_guard lock(shared.mutex);
  return shared.holders.size();
}

}  // namespace drovan
