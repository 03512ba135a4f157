#pragma once

#include <mutex>

#include "core/network_thread.h"

namespace drovan {

/// Tells the core that this thread waits in a loop for another, which lets that one run sooner on a shared core.
inline void relax_while_waiting() {
#ifdef __x86_64__
  __builtin_ia32_pause();
#endif
}

/// A mutex for sections of a few instructions: it tries again for a moment before it pays for sleeping. Nothing waits
/// while holding one (`SYLVAN_MAY_WAIT` checks that), so no section under it can be held up by the work of another.
class BriefMutex {
 public:
  void lock() {
    BriefLocks::add(1);
    for (int attempt = 0; attempt < 64; ++attempt) {
      if (mutex_.try_lock()) return;
      relax_while_waiting();
    }
    mutex_.lock();
  }
  void unlock() {
    mutex_.unlock();
    BriefLocks::add(-1);
  }

 private:
  std::mutex mutex_;
};

}  // namespace drovan
