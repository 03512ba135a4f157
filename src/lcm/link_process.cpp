#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>

#include "core/file_descriptor.h"
#include "core/system.h"
#include "lcm/global.h"
#include "lcm/link.h"
#include "lcm/process_options.h"

namespace DSManager {
namespace {

using namespace std::chrono_literals;
using DSUtil::PrintMessage;

/// From SIGTERM to SIGKILL, so that a stop takes about five seconds at most.
constexpr auto stop_grace = 4500ms;
/// What SIGKILL may take to end a group, which only a process stuck in the kernel survives for long.
constexpr auto kill_grace = 500ms;

/// Polls `condition`; false if it does not come to hold within `limit`.
template <class Condition>
bool holdsWithin(std::chrono::milliseconds limit, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

/// Sends `signal` to the process group that `pid` leads, or, for a process that leads none (one that an older broker
/// started), to the process alone.
void signalGroup(int pid, int signal) {
  if (::kill(-pid, signal) != 0 && errno == ESRCH) ::kill(pid, signal);
}

/// Whether any process is left in the group that `pid` led, after the leader itself has ended.
bool groupRemains(int pid) { return ::kill(-pid, 0) == 0 || errno == EPERM; }

lcm_info endCode(int wait_status) {
  if (WIFEXITED(wait_status)) return lcm_info::process_exited;
  return WIFSIGNALED(wait_status) ? lcm_info::process_signalled : lcm_info::process_terminated;
}

}  // namespace

int DSLink::getProcessId() const {
  const std::lock_guard lock(m_mutex);
  return m_pid;
}

void DSLink::setProcessId(int pid) {
  const std::lock_guard lock(m_mutex);
  m_pid = pid;
  // A link may make itself another key when it starts.
  if (pid != 0) m_dsId.clear();
}

void DSLink::removeCurrentProcessId() {
  setProcessId(0);
  updateCurrentState(EState::stopped);
}

int DSLink::StartProcess(bool force, DSUtil::Configuration& settings) {
  const std::lock_guard process_lock(m_processMutex);
  if (const std::lock_guard lock(m_mutex); m_state == EState::broken || !m_manifest) return 0;
  // A process that has ended but is not reaped yet is no reason to leave a start undone.
  if (const int pid = getProcessId(); !force && pid != 0) {
    if (isRunning(pid)) return pid;
    removeCurrentProcessId();
  }
  safeStopProcess(true);
  PrintMessage("Starting DSLink " + m_id + ".");
  const int pid = spawn(settings);
  if (pid == 0) return 0;
  setProcessId(pid);
  drovan::notify([&] { settings.setLinkProcessId(m_id, pid); });
  // A program that ends at once is seen by the next look of the supervision, which shows the link stopped.
  updateCurrentState(EState::started);
  return pid;
}

int DSLink::spawn(const DSUtil::Configuration& settings) {
  const ProcessOptions options = determineProcessOptions(m_id, *getManifest(), settings);
  const auto log = drovan::FileDescriptor::open(m_logFilePath, O_WRONLY | O_CREAT | O_APPEND, 0640);
  if (!log) {
    SYLVAN_LOG(error, lcm_error::log_file_open_failed, m_logFilePath, m_id);
    return 0;
  }
  const fs::path folder = getDirectory();
  PrintMessage("Execute " + describeProcess(options, *getManifest(), folder));
  const int pid = spawnProcess(options, folder, log.get());
  if (const int reason = errno; pid < 0) {
    DSUtil::PrintError("Failed to fork() for process execution of DSLink " + m_id + ": " + std::to_string(reason));
    return 0;
  }
  PrintMessage("Spawned DSLink " + m_id + " with PID " + std::to_string(pid));
  return pid;
}

void DSLink::StopProcess(bool update_state) {
  const std::lock_guard process_lock(m_processMutex);
  safeStopProcess(update_state);
}

void DSLink::StopProcesses(const std::vector<DSLink*>& links, bool update_state) {
  // Taken one after another, as nothing else ever holds two of them.
  std::vector<std::unique_lock<std::mutex>> held;
  for (DSLink* link : links) held.emplace_back(link->m_processMutex);
  stopHeld(links, update_state);
}

void DSLink::stopHeld(const std::vector<DSLink*>& links, bool update_state) {
  std::vector<std::pair<DSLink*, int>> running;
  for (DSLink* link : links) {
    if (const int pid = link->getProcessId(); pid != 0) {
      PrintMessage("Stopping DSLink " + link->m_id + " with PID " + std::to_string(pid));
      signalGroup(pid, SIGTERM);
      running.emplace_back(link, pid);
    }
  }
  // A link is stopped once its process and whatever that started have ended.
  const auto runs = [](const std::pair<DSLink*, int>& each) {
    return each.first->isRunning(each.second) || groupRemains(each.second);
  };
  const auto all_ended = [&] { return std::ranges::none_of(running, runs); };
  if (!holdsWithin(stop_grace, all_ended)) {
    for (const auto& each : running) {
      if (!runs(each)) continue;
      PrintMessage("DSLink " + each.first->m_id + " with PID " + std::to_string(each.second) +
                   " ignored SIGTERM and is killed");
      signalGroup(each.second, SIGKILL);
    }
    holdsWithin(kill_grace, all_ended);
  }
  for (const auto& [link, pid] : running) {
    link->setProcessId(0);
    if (update_state) link->updateCurrentState(EState::stopped);
  }
}

void DSLink::safeStopProcess(bool update_state) {
  if (getProcessId() != 0) stopHeld({this}, update_state);
}

bool DSLink::checkChildProcess() {
  const std::unique_lock process_lock(m_processMutex, std::try_to_lock);
  if (!process_lock || isRunning(getProcessId())) return true;
  removeCurrentProcessId();
  return false;
}

bool DSLink::checkChildProcessId(int pid) {
  const std::lock_guard process_lock(m_processMutex);
  // Since the pid was recorded it may have been given to any other process.
  const fs::path process = "/proc/" + std::to_string(pid);
  std::error_code ignored;
  const bool is_ours = fs::equivalent(process / "cwd", getDirectory(), ignored) ||
                       fs::equivalent(process / "fd/1", m_logFilePath, ignored);
  if (!is_ours || !isRunning(pid)) return false;
  setProcessId(pid);
  updateCurrentState(EState::started);
  return true;
}

bool DSLink::isRunning(int pid) const {
  const auto [running, wait_status] = pollProcess(pid);
  if (!wait_status) return running;
  if (WIFSIGNALED(*wait_status)) {
    const int signal = WTERMSIG(*wait_status);
    const char* name = sigabbrev_np(signal);
    SYLVAN_LOG(info, lcm_info::process_signalled, m_id, pid,
               (name ? "SIG" + std::string(name) : "signal") + " (" + std::to_string(signal) + ")");
  } else {
    SYLVAN_LOG(info, endCode(*wait_status), m_id, pid, WEXITSTATUS(*wait_status));
  }
  return running;
}

}  // namespace DSManager
