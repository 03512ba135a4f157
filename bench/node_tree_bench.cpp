/*
 * Measures what a stored node tree costs: time and heap to create, save and restore it, and heap
 * growth while one stored value keeps changing. StoredTree runs a System with a serializer and
 * turns its asynchronous calls into blocking ones. The trees of this process share one file, so a
 * tree is saved and destroyed before the next restores from it, and the file is removed after each
 * round.
 */
#include <filesystem>
#include <future>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "node/node_actor.h"
#include "node/path_pattern_callbacks.h"
#include "node/serializer_actor.h"
#include "support/heap.h"

namespace drovan {
namespace {

const auto file = std::filesystem::temp_directory_path() / ("node-tree-bench-" + std::to_string(getpid()));

double heap_bytes() { return static_cast<double>(test::heap_bytes()); }

/// A running tree that has been restored from `file`.
class StoredTree {
 public:
  StoredTree() {
    system_.add_actor({std::make_shared<SerializerActor>(system_, std::make_unique<FileSerializer>(file), callbacks_)});
    system_.non_blocking_run();
    call(ISerializerActor::address(), &ISerializerActor::initialize);
  }

  template <class Member, class... Args>
  void call(const NodePath& path, Member member, Args... args) {
    const auto done = std::make_shared<std::promise<void>>();
    // Accepts and ignores whatever the member reports, so a reported failure ends the wait too.
    system_.call_actor(path, member, std::move(args)..., [done](const auto&...) { done->set_value(); });
    done->get_future().wait();
  }

  void save() { call(ISerializerActor::address(), &ISerializerActor::flush); }

  /// All under one parent, the hardest shape for the indexes.
  void add_and_save(std::int64_t nodes) {
    orn_sdk::NodeBuilder builder("/");
    for (std::int64_t i = 0; i < nodes; ++i) {
      builder.make_node(std::to_string(i))
          .type(ValueType::string)
          .value("value")
          .serializable(SerializationMode::node_and_value);
    }
    call("/", &NodeActor::add_nodes, std::move(builder));
    save();
  }

 private:
  PathPatternCallbacks callbacks_;
  System system_{[](ISystem& system) { return NodeActor::create_root(system); }, Configuration{.number_of_worker = 2}};
};

void tree_create_save_restore(benchmark::State& state) {
  for (auto _ : state) {
    // The temporary tree is destroyed at the end of this statement, so `before` does not include
    // its nodes and the difference below is the restored tree alone.
    StoredTree().add_and_save(state.range(0));
    const auto before = heap_bytes();
    {
      const StoredTree restored;
      state.counters["bytes_per_node"] = (heap_bytes() - before) / static_cast<double>(state.range(0));
    }
    std::filesystem::remove(file);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(tree_create_save_restore)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void stored_value_change(benchmark::State& state) {
  {
    StoredTree tree;
    tree.add_and_save(1);
    const auto before = heap_bytes();
    for (auto _ : state) tree.call("/0", &NodeActor::set_value, std::string(100, 'x'), Node::TimePoint());
    tree.save();
    state.counters["heap_growth_bytes"] = heap_bytes() - before;
  }
  std::filesystem::remove(file);
}
// The count is fixed because the heap growth is a total, comparable between runs only after
// equally many changes.
BENCHMARK(stored_value_change)->Iterations(100'000)->UseRealTime();

}  // namespace
}  // namespace drovan
