// The broker as a program: its settings are "broker.json" in the working directory and the command line.

#include <csignal>
#include <cstdlib>
#include <iostream>

#include <sys/resource.h>

#include "broker/broker.h"
#include "stop_signals.h"

namespace {

/// Every connection and every node with a QoS 3 subscriber holds a descriptor.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

int run(int argc, char** argv) {
  corvel::StopSignals stop_signals;
  std::signal(SIGPIPE, SIG_IGN);
  raise_descriptor_limit();

  drovan::init_logging();
  drovan::BrokerFileConfigLoader loader(".");
  drovan::BrokerOptions options(loader);
  if (const int outcome = options.parse(argc, argv); outcome != drovan::BrokerOptions::start) return outcome;
  drovan::set_logging_options(options.get_log_options());

  const auto init = [&](drovan::ISystem& system, const drovan::Callback& done) {
    stop_signals.attach(system);
    done({});
  };
  const auto deinit = [&] { stop_signals.detach(); };
  return drovan::start_broker(std::move(options), init, deinit, {}, {});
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
