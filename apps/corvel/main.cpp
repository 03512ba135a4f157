// The broker as a program: its settings are "broker.json" in the working directory and the command line.

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include <sys/resource.h>
#include <unistd.h>

#include "broker/broker.h"
#include "core/folder_lock.h"
#include "lcm/asynchronous_actions.h"
#include "lcm/lcm.h"
#include "lcm/lcm_error.h"
#include "stop_signals.h"

namespace {

using DSManagerLink::LCMActor;

/// Every connection and every node with a QoS 3 subscriber holds a descriptor.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

drovan::InitHook link_manager_hook(const drovan::BrokerOptions& options) {
  const std::uint16_t http_port = options.get_http_enabled() ? options.get_http_port() : 0;
  const std::uint16_t https_port = options.get_https_enabled() ? options.get_https_port() : 0;
  return [=, http = options.get_http_address(), https = options.get_https_address()](drovan::ISystem& system,
                                                                                     const drovan::Callback& done) {
    const bool failed = init_ds_extension(system, http, http_port, https, https_port, done) != 0;
    // Any other failure has gone to `done`, which has stopped the System.
    if (failed && !system.is_stopped()) done(orn::lcm::lcm_error::no_port_configured);
  };
}

drovan::LinkHook link_hook(void (LCMActor::*event)(drovan::NodePath, drovan::DsId)) {
  return [event](drovan::ISystem& system, const drovan::NodePath& path, const drovan::DsId& ds_id) {
    system.call_actor(LCMActor::s_node_path, event, path, ds_id);
  };
}

int run(int argc, char** argv) {
  if (drovan::BrokerOptions::print_information(argc, argv)) return EXIT_SUCCESS;
  // Every file of the broker lives here, so one that cannot be written here would fail later and less clearly.
  if (::access(".", W_OK) != 0) {
    std::cerr << "corvel: the folder " << std::filesystem::current_path()
              << " cannot be written: " << std::strerror(errno) << "; the broker keeps its files there\n";
    return EXIT_FAILURE;
  }
  // Before any file is read: a second broker in the folder would adopt the first one's links, then stop them.
  const auto folder = drovan::FolderLock::take(".");
  if (!folder) {
    std::cerr << "corvel: the folder " << std::filesystem::current_path() << " is in use by another broker\n";
    return EXIT_FAILURE;
  }
  corvel::StopSignals stop_signals;
  std::signal(SIGPIPE, SIG_IGN);
  raise_descriptor_limit();

  drovan::init_logging();
  drovan::BrokerFileConfigLoader loader(".");
  drovan::BrokerOptions options(loader);
  if (const int outcome = options.parse(argc, argv); outcome != drovan::BrokerOptions::start) return outcome;
  drovan::set_logging_options(options.get_log_options());

  const auto start_manager = link_manager_hook(options);
  const auto init = [&](drovan::ISystem& system, const drovan::Callback& done) {
    stop_signals.attach(system);
    start_manager(system, done);
  };
  const auto deinit = [&] {
    stop_signals.detach();
    deinit_ds_extension();
  };
  try {
    return drovan::start_broker(std::move(options), init, deinit, link_hook(&LCMActor::connect_link),
                                link_hook(&LCMActor::disconnect_link));
  } catch (const std::exception& failure) {
    // Such as a cipher list that OpenSSL does not know: the log, wherever it goes, is where the operator looks.
    SYLVAN_LOG(fatal, drovan::broker_error::initialization_failed, failure.what());
    drovan::flush_log();
    return EXIT_FAILURE;
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& failure) {
    std::cerr << "corvel: " << failure.what() << '\n';
    return EXIT_FAILURE;
  }
}
