#pragma once

#include <string_view>

/// A network thread serves the sockets of many links at once, and all of them wait while it runs something that
/// waits: the disk, a child process, key generation, a callback of an owner, another thread's task. Such work states
/// so with `SYLVAN_MAY_WAIT(what)`. A thread that holds a `BriefMutex` must not wait either: the work it waits for may
/// need that very lock, and then neither ever goes on. In builds that check (every build but release) a thread that
/// reaches one in either state aborts with a message that names `what`; release builds check nothing and pay nothing.
#if defined(SYLVAN_CHECK_THREADS) || !defined(NDEBUG)
#define SYLVAN_CHECKS_THREADS 1
#endif

#ifdef SYLVAN_CHECKS_THREADS
#define SYLVAN_MAY_WAIT(what)                                                                    \
  do {                                                                                           \
    if (::drovan::NetworkThreadMark::is_set() || ::drovan::BriefLocks::held() != 0) [[unlikely]] \
      ::drovan::NetworkThreadMark::refuse(what);                                                 \
  } while (false)
#else
#define SYLVAN_MAY_WAIT(what) \
  do {                        \
  } while (false)
#endif

namespace drovan {

/// Marks the calling thread as a network thread for as long as it lives, in builds that check. Marks nest; the
/// thread is unmarked again when the outermost ends.
class NetworkThreadMark {
 public:
  NetworkThreadMark();
  ~NetworkThreadMark();
  NetworkThreadMark(const NetworkThreadMark&) = delete;
  NetworkThreadMark& operator=(const NetworkThreadMark&) = delete;

  static bool is_set();
  /// Reports that a thread that must not wait has reached `what`, and aborts.
  [[noreturn]] static void refuse(std::string_view what);
  /// Reports `what`, a rule that a build that checks threads has found broken, and aborts.
  [[noreturn]] static void fail_check(std::string_view what);

 private:
  bool outer_ = false;
};

/// The brief locks that the calling thread holds, counted in builds that check.
class BriefLocks {
 public:
#ifdef SYLVAN_CHECKS_THREADS
  static void add(int change) { held_ += change; }
  static int held() { return held_; }

 private:
  static thread_local int held_;
#else
  static void add(int) {}
  static int held() { return 0; }
#endif
};

}  // namespace drovan
