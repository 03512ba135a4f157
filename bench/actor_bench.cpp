/*
 * Times actor calls from one sending thread to many receiving actors, at one and at four workers,
 * with a latch that holds each batch open until the actors have run their last call.
 */
#include <latch>

#include <benchmark/benchmark.h>

#include "core/logging.h"
#include "core/system.h"

namespace drovan {
namespace {

class Counter : public Actor {
 public:
  Counter(ISystem& system, NodePath path) : Actor(system), path_(std::move(path)) {}
  const NodePath& get_path() const override { return path_; }
  void add(int amount) { sum_ += amount; }
  void finish(std::shared_ptr<std::latch> all_finished) { all_finished->count_down(); }

 private:
  NodePath path_;
  long sum_ = 0;
};

/// One thread calls 1,000 actors by path, in turn. The time is that of all threads together.
void actor_call_burst(benchmark::State& state) {
  constexpr int actors = 1000;
  constexpr int rounds = 100;
  set_log_level(LoggingLevel::error);
  Configuration configuration;
  configuration.number_of_worker = static_cast<std::size_t>(state.range(0));
  System system([](ISystem&) { return nullptr; }, configuration);
  std::vector<NodePath> paths;
  for (int i = 0; i < actors; ++i) {
    system.add_actor({std::make_shared<Counter>(system, paths.emplace_back("/counters/" + std::to_string(i)))});
  }
  system.non_blocking_run();

  while (state.KeepRunningBatch(actors * rounds)) {
    // Starts at 1 because `finish` is the hundredth call to each actor: 99 * 1,000 adds and 1,000
    // finishes make the 100,000 that the batch counts.
    for (int round = 1; round < rounds; ++round) {
      for (const NodePath& path : paths) system.call_actor(path, &Counter::add, round);
    }
    // Shared, since the last actor may still be inside count_down when wait returns and this scope
    // lets go.
    const auto all_finished = std::make_shared<std::latch>(actors);
    for (const NodePath& path : paths) system.call_actor(path, &Counter::finish, all_finished);
    all_finished->wait();
  }
}
BENCHMARK(actor_call_burst)->ArgName("workers")->Arg(1)->Arg(4)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace drovan
