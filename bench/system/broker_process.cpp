/*
 * Runs the broker as a child process in a scratch folder and reads its CPU time and memory from
 * the system. The constructor picks a free port, writes the configuration, spawns the program and
 * polls until a connection succeeds, starting over with another port if the child ends first. The
 * destructor kills and reaps the child before it deletes the folder.
 */
#include "broker_process.h"

#include <csignal>
#include <fstream>
#include <thread>

#include <netinet/in.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/file_descriptor.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

// Reads errno, so it must directly follow the call it judges.
void check(bool succeeded, const char* step) {
  if (!succeeded) throw std::system_error(errno, std::generic_category(), step);
}

drovan::FileDescriptor make_socket() { return drovan::FileDescriptor(::socket(AF_INET, SOCK_STREAM, 0)); }

sockaddr_in free_loopback_address() {
  // Port 0 lets the kernel choose at bind; getsockname then fills in the chosen port. The socket
  // closes on return, which frees the port for the broker.
  sockaddr_in address{AF_INET, 0, {htonl(INADDR_LOOPBACK)}};
  socklen_t size = sizeof address;
  const auto socket = make_socket();
  check(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), size) == 0, "bind");
  check(::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size) == 0, "getsockname");
  return address;
}

}  // namespace

BrokerProcess::BrokerProcess(const fs::path& program) {
  std::string name = fs::temp_directory_path() / "corvel-bench-XXXXXX";
  check(::mkdtemp(name.data()) != nullptr, "mkdtemp");
  folder_ = name;
  fs::create_directory(folder_ / "broker");
  // The child inherits this directory and finds its broker.json there; the caller is moved to the
  // parent folder afterwards, so its own files stay apart.
  fs::current_path(folder_ / "broker");

  // A port that was free a moment ago may have been taken by the time the broker binds it: then it ends, and
  // another port is tried.
  for (int attempt = 1;; ++attempt) {
    if (listens_on(free_loopback_address(), program)) break;
    check(attempt < 20, "starting the broker on a free port");
  }
  fs::current_path(folder_);
}

bool BrokerProcess::listens_on(const sockaddr_in& address, const fs::path& program) {
  const std::string port = std::to_string(ntohs(address.sin_port));
  url_ = "http://127.0.0.1:" + port + "/conn";
  std::ofstream("broker.json") << R"({"http": {"enabled": true, "protocol": "ipv4", "port": )" << port
                               << R"(}, "https": {"enabled": false}, "allowAllLinks": false, "log_level": "fatal"})";
  std::string command = program;
  char* arguments[] = {command.data(), nullptr};
  // posix_spawn returns its error instead of setting errno, so it is stored there for `check`.
  errno = ::posix_spawn(&pid_, command.c_str(), nullptr, nullptr, arguments, environ);
  check(errno == 0, "starting the broker");
  while (::connect(make_socket().get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Nonzero means that the child has ended and is reaped here, so a failed attempt leaves no
    // process behind.
    if (::waitpid(pid_, nullptr, WNOHANG) != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Something listens; it is the broker only if the broker still runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return ::waitpid(pid_, nullptr, WNOHANG) == 0;
}

BrokerProcess::~BrokerProcess() {
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  std::error_code ignored;
  // Leaves the scratch folder before it is deleted, so the process keeps a working directory that
  // exists.
  fs::current_path(folder_.parent_path(), ignored);
  fs::remove_all(folder_, ignored);
}

std::chrono::nanoseconds BrokerProcess::cpu_time() const {
  clockid_t clock = 0;
  timespec time{};
  check(::clock_getcpuclockid(pid_, &clock) == 0 && ::clock_gettime(clock, &time) == 0, "reading the broker's clock");
  return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

std::size_t BrokerProcess::resident_bytes() const {
  std::size_t total_pages = 0;
  std::size_t resident_pages = 0;
  // The first two fields of statm are the total and the resident size, both in pages, hence the
  // multiplication by the page size.
  std::ifstream("/proc/" + std::to_string(pid_) + "/statm") >> total_pages >> resident_pages;
  return resident_pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace bench
