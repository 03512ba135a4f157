#pragma once

#include <mutex>

namespace drovan {

/// A mutex for sections of a few instructions: it tries again for a moment before it pays for sleeping.
class BriefMutex {
 public:
  void lock() {
    for (int attempt = 0; attempt < 64; ++attempt) {
      if (mutex_.try_lock()) return;
#ifdef __x86_64__
      __builtin_ia32_pause();
#endif
    }
    mutex_.lock();
  }
  void unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

}  // namespace drovan
