#pragma once

#include <mutex>

namespace drovan {

/// Tells the core that this thread waits in a loop for another, which lets that one run sooner on a shared core.
inline void relax_while_waiting() {
#ifdef __x86_64__
  __builtin_ia32_pause();
#endif
}

/// A mutex for sections of a few instructions: it tries again for a moment before it pays for sleeping.
class BriefMutex {
 public:
  void lock() {
    for (int attempt = 0; attempt < 64; ++attempt) {
      if (mutex_.try_lock()) return;
      relax_while_waiting();
    }
    mutex_.lock();
  }
  void unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

}  // namespace drovan
