#include "link/statistics_actor.h"

#include "core/system.h"
#include "node/node_actor.h"

namespace drovan {

const NodePath& StatisticsActor::path() {
  static const NodePath path = "/@statistics";
  return path;
}

void StatisticsActor::reset_and_add() {
  const auto now = std::chrono::system_clock::now();
  const auto publish = [&](const char* node, std::atomic<std::uint64_t>& counter) {
    const std::uint64_t count = counter.exchange(0);
    if (indicators_ != 0) system().call_actor(node, &NodeActor::set_value, count, now, empty_callback);
  };
  publish("/sys/messagesOutPerSecond", out_.messages);
  publish("/sys/dataOutPerSecond", out_.bytes);
  publish("/sys/dataInPerSecond", in_.bytes);
  publish("/sys/messagesInPerSecond", in_.messages);
  schedule_next_update();
}

void StatisticsActor::schedule_next_update() {
  system().schedule_timed_task(std::chrono::seconds(1),
                               [&system = system()] { system.call_actor(path(), &IStatisticsActor::reset_and_add); });
}

}  // namespace drovan
