/*
 * Times the redo log of queued values: appending with and without encryption, reading a backlog
 * back, and building one queued value. ScratchLog writes subscription 1 before any value, and the
 * commits and fetches below name that subscription. Its folder goes when it does, so each run
 * starts from an empty log.
 */
#include <filesystem>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "core/random.h"
#include "qos/redo_log.h"

namespace drovan {
namespace {

namespace fs = std::filesystem;

/// A redo log with one subscription and the default settings, in a folder of its own.
class ScratchLog {
 public:
  explicit ScratchLog(bool encrypted) {
    fs::create_directory(folder_);
    log_ = std::make_unique<RedoLog>("/data/q", RedoLogSettings{.path = folder_, .write_encrypted_values = encrypted},
                                     SimpleEncrypt(random_), Key::create_key(), true);
    log_->write(RedoSubscribe(1, "/downstream/reader"));
  }
  ~ScratchLog() { fs::remove_all(folder_); }

  RedoLog* operator->() { return log_.get(); }
  void append(std::uint64_t val_id) { log_->write(RedoValue({val_id, 21.5, std::chrono::system_clock::now()})); }

 private:
  const fs::path folder_ = fs::temp_directory_path() / ("redo_bench_" + std::to_string(getpid()));
  Random random_;
  std::unique_ptr<RedoLog> log_;
};

void redo_log_append(benchmark::State& state) {
  ScratchLog log(state.range(0) != 0);
  std::uint64_t val_id = 0;
  for (auto _ : state) {
    log.append(++val_id);
    // Commits at 1,000, 2,000 and so on, so the uncommitted stretch stays within 1,000 values
    // however long the run is.
    if (val_id % 1000 == 0) log->write(RedoCommit(1, val_id));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(redo_log_append)->ArgName("encrypted")->Arg(0)->Arg(1);

void redo_log_catch_up(benchmark::State& state) {
  const auto backlog = static_cast<std::uint64_t>(state.range(0));
  ScratchLog log(true);
  for (std::uint64_t val_id = 1; val_id <= backlog; ++val_id) log.append(val_id);
  std::vector<QueuedValue> values;
  for (auto _ : state) {
    // `from` moves on by what was fetched: 128 values take it from 1 to 129. The pass ends when
    // fetch returns false.
    for (std::uint64_t from = 1; log->fetch(1, from, 128, values);) from += values.size();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// One fixed iteration keeps the library from repeating the long setup in search of a suitable
// count.
BENCHMARK(redo_log_catch_up)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

void queued_value(benchmark::State& state) {
  const Variant value = 21.5;
  const auto now = std::chrono::system_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(QueuedValue(1, value, now));
}
BENCHMARK(queued_value);

}  // namespace
}  // namespace drovan
