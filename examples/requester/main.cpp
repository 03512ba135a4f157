// A link that lists example_responder, subscribes to its counter and invokes its echo, and prints what it gets.

#include <csignal>
#include <iostream>

#include "sdk/orn_link.h"

using namespace veltra::orn_sdk;
using namespace std::chrono_literals;

namespace {

const NodePath responder = "/downstream/example_responder";

void use_responder(Requester& requester) {
  requester.subscribe(responder / "counter", QoS::none,
                      [](const NodePath&, const SubscriptionUpdate& update, const auto&) {
                        std::cout << "counter: " << update.value << std::endl;
                      });
  requester.invoke(responder / "echo", Variant::MapType{{"text", "hello"}}, PermissionLevel::read,
                   [](const InvokeResponse& response, const std::error_code& error) {
                     if (error) std::cout << "echo failed: " << error.message() << std::endl;
                     if (!response.updates.is_null()) std::cout << "echo: " << response.updates << std::endl;
                   });
}

// The list stays open and tells when the responder comes and goes.
void watch_responder(Link& link) {
  link.requester().list(responder,
                        [&link, was_online = false](const ListResponse& response, const auto& error) mutable {
                          if (error) return;  // our own connection is lost; the next one starts afresh
                          if (response.stream == StreamStatus::closed) {
                            std::cout << "waiting for " << responder << std::endl;
                            return link.schedule_timed_task(1s, [&link] { watch_responder(link); });
                          }
                          std::cout << "list: " << response.updates << std::endl;
                          const bool online = response.updates[0][0] != "$disconnectedTs";
                          if (online && !was_online) use_responder(link.requester());
                          was_online = online;
                        });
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
  LinkOptions options("example_requester", loader);
  if (!options.parse(argc, argv, std::cout, std::cerr)) return options.answered() ? 0 : 1;

  Link link(std::move(options), LinkType::requester);
  link.set_on_connected_handler([&link](const auto&) { watch_responder(link); });
  link.set_on_disconnected_handler(
      [](const auto& error) { std::cout << "disconnected: " << error.message() << std::endl; });
  link.non_blocking_run();

  int signal = 0;
  sigwait(&stop_signals, &signal);
  link.stop();
} catch (const std::exception& error) {
  std::cerr << error.what() << '\n';
  return 1;
}
