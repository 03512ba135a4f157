/*
 * Blocks SIGINT, SIGTERM and SIGHUP in the constructing thread, whose later threads inherit that
 * mask, so that one waiting thread takes them through sigwait.
 */
#include "stop_signals.h"

#include <csignal>

#include "core/logging.h"
#include "node/serializer_actor.h"

namespace corvel {
namespace {

sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

}  // namespace

StopSignals::StopSignals() {
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void StopSignals::attach(drovan::ISystem& system) {
  waiter_ = std::thread([&system] {
    const sigset_t signals = stop_signals();
    int received = 0;
    while (sigwait(&signals, &received) == 0 && received == SIGHUP) drovan::reopen_log_file();
    drovan::save_and_stop(system);
  });
}

void StopSignals::detach() {
  if (!waiter_.joinable()) return;
  // Ends the sigwait; the waiter then still calls save_and_stop, so `system` must be alive until
  // join returns.
  pthread_kill(waiter_.native_handle(), SIGINT);
  waiter_.join();
}

}  // namespace corvel
