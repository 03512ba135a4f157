/*
 * Keeps the per-thread marks that SYLVAN_MAY_WAIT tests, and turns a broken rule into a message
 * and an abort. Where threads are not checked, a mark does nothing. refuse() words the message;
 * fail_check() writes it and ends the process.
 */
#include "core/network_thread.h"

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace drovan {

#ifdef SYLVAN_CHECKS_THREADS

namespace {

thread_local bool is_network_thread = false;

}  // namespace

// Of two nested marks the first finds the flag clear and the second finds it set, so only the end
// of the first clears it.
NetworkThreadMark::NetworkThreadMark() : outer_(!is_network_thread) { is_network_thread = true; }

NetworkThreadMark::~NetworkThreadMark() {
  if (outer_) is_network_thread = false;
}

bool NetworkThreadMark::is_set() { return is_network_thread; }

thread_local int BriefLocks::held_ = 0;

#else

NetworkThreadMark::NetworkThreadMark() = default;
NetworkThreadMark::~NetworkThreadMark() = default;
bool NetworkThreadMark::is_set() { return false; }

#endif

void NetworkThreadMark::refuse(std::string_view what) {
  std::string text(what);
  if (is_set()) {
    text.append(" on a network thread, where it holds up every socket of the thread; it must run on a worker");
  } else {
    text.append(" with a brief lock held, which what it waits for may need; let go of the lock first");
  }
  fail_check(text);
}

void NetworkThreadMark::fail_check(std::string_view what) {
  // Straight to the descriptor: the log is written by another thread, which this one may not live to see.
  std::string text = "FATAL: ";
  text.append(what).append("\n");
  // write() may take only part of the text, so the loop goes on with the rest; an error ends it,
  // and the abort still follows.
  for (std::string_view rest = text; !rest.empty();) {
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  std::abort();
}

}  // namespace drovan
