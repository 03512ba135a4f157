// A link that offers a rising /counter, a /setpoint that peers can set and that outlasts restarts, and an /echo action.

#include <csignal>
#include <iostream>

#include "sdk/orn_link.h"

using namespace veltra::orn_sdk;
using namespace std::chrono_literals;

namespace {

Action make_echo() {
  Action echo(PermissionLevel::read, [](const auto& stream, const NodePath&, const Variant& params, const auto&) {
    stream->set_result(std::make_unique<ActionValuesResult>(std::vector{params["text"]}));
  });
  echo.params.emplace_back("text", ValueType::string);
  echo.columns.emplace_back("text", ValueType::string);
  return echo;
}

void count(Link& link, std::uint64_t value) {
  link.responder().set_value("/counter", value);
  link.schedule_timed_task(500ms, [&link, value] { count(link, value + 1); });
}

void add_nodes(Link& link) {
  NodeBuilder nodes("/");
  nodes.make_node("counter").type(ValueType::number);
  nodes.make_node("echo").action(make_echo());
  // After a restart this node is back already, with its last value, and is skipped.
  nodes.make_node("setpoint")
      .type(ValueType::number)
      .value(20)
      .writable(Writable::write)
      .serializable(SerializationMode::node_and_value);
  link.responder().add_node(std::move(nodes), [&link](const auto&, const auto&) { count(link, 0); });
}

}  // namespace

int main(int argc, char* argv[]) try {
  // Blocked before the link starts its threads, these signals reach only `sigwait`.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  FileConfigLoader loader;
  LinkOptions options("example_responder", loader);
  if (!options.parse(argc, argv, std::cout, std::cerr)) return options.answered() ? 0 : 1;

  Link link(std::move(options), LinkType::responder);
  link.set_on_initialized_handler([&link](const auto&, const auto&) { add_nodes(link); });
  link.set_on_connected_handler([](const auto&) { std::cout << "responder: connected" << std::endl; });
  link.non_blocking_run();

  int signal = 0;
  sigwait(&stop_signals, &signal);
  link.stop();
} catch (const std::exception& error) {
  std::cerr << error.what() << '\n';
  return 1;
}
