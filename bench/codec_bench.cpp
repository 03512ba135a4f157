#include <benchmark/benchmark.h>

#include "protocol/message_converter.h"

namespace drovan {
namespace {

/// A frame of 1,000 update rows is decoded and encoded again. The time is that of one row.
void codec_update_row(benchmark::State& state) {
  constexpr int rows = 1000;
  std::string frame = R"({"msg":1,"responses":[{"rid":0,"updates":[)";
  for (int sid = 0; sid < rows; ++sid)
    frame += '[' + std::to_string(sid) + R"(,21.5,"2026-01-02T03:04:05.678+00:00"],)";
  frame.back() = ']';
  frame += "}]}";

  while (state.KeepRunningBatch(rows)) {
    const Message message = MessageConverter::to_message(WireFormat::json, frame);
    benchmark::DoNotOptimize(MessageConverter::from_message(WireFormat::json, message));
  }
}
BENCHMARK(codec_update_row);

}  // namespace
}  // namespace drovan
