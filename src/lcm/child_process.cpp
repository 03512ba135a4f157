#include "lcm/child_process.h"

#include <csignal>
#include <fstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/network_thread.h"
#include "lcm/global.h"

namespace DSManager {
namespace {

/// Texts in the form that exec takes.
class ExecList {
 public:
  void add(std::string text) { m_texts.push_back(std::move(text)); }

  char* const* finish() {
    for (std::string& text : m_texts) m_pointers.push_back(text.data());
    m_pointers.push_back(nullptr);
    return m_pointers.data();
  }

 private:
  std::vector<std::string> m_texts;
  std::vector<char*> m_pointers;
};

void closeFrom(int first) {
  if (::close_range(first, ~0U, 0) == 0) return;
  // Kernels before 5.9 lack that call.
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (long descriptor = limit > 0 ? limit : 1024; descriptor >= first; --descriptor) {
    ::close(static_cast<int>(descriptor));
  }
}

/// Runs between fork and exec. Another thread may have held any lock at the fork, so nothing here allocates.
[[noreturn]] void becomeProgram(char* const* arguments, char* const* environment, const char* folder, int output) {
  // A group of its own, so that a stop reaches whatever the link starts, and the broker's terminal does not.
  ::setpgid(0, 0);
  for (const int signal : {SIGPIPE, SIGTERM, SIGINT}) std::signal(signal, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int descriptor : {STDOUT_FILENO, STDERR_FILENO}) {
    ::dup2(output, descriptor);
    ::fcntl(descriptor, F_SETFD, 0);  // in case `output` is that very descriptor
  }
  closeFrom(STDERR_FILENO + 1);
  if (::chdir(folder) == 0) ::execvpe(arguments[0], arguments, environment);
  ::_exit(errno);
}

bool isListedAsRunning(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  if (!file) return false;
  std::string status;
  std::getline(file, status, '\0');
  // The state follows the command's name, which stands in parentheses and may hold any character.
  const std::size_t name_end = status.rfind(") ");
  if (name_end == status.npos) {
    SYLVAN_LOG(error, lcm_error::process_status_read_failed, pid);
    return false;
  }
  return status[name_end + 2] != 'Z';
}

}  // namespace

int spawnProcess(const ProcessOptions& options, const fs::path& folder, int output) {
  SYLVAN_MAY_WAIT("Starting a child process");
  ExecList arguments;
  arguments.add(options.runtime);
  for (const std::string& argument : options.arguments) arguments.add(argument);
  ExecList variables;
  for (const auto& [name, value] : options.environment) variables.add((name + '=').append(value));
  char* const* const argv = arguments.finish();
  char* const* const envp = options.environment.empty() ? environ : variables.finish();

  // A signal for the child must wait until the broker's handlers are gone from it.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const int pid = ::fork();
  if (pid == 0) becomeProgram(argv, envp, folder.c_str(), output);
  // Also here, so that the group exists before anyone signals it; the later of the two calls may fail harmlessly.
  if (pid > 0) ::setpgid(pid, pid);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return pid;
}

ProcessStatus pollProcess(int pid) {
  SYLVAN_MAY_WAIT("Looking at a process");
  // To `waitpid`, these stand for whole groups of processes.
  if (pid <= 0) return {false};
  int wait_status = 0;
  const int reaped = ::waitpid(pid, &wait_status, WNOHANG);
  if (reaped == pid) return {false, wait_status};
  return {reaped == 0 || isListedAsRunning(pid)};
}

}  // namespace DSManager
