// The input is a stored node tree. Whatever it holds, the restore must end, and so must saving the tree again.

#include "core/json_utils.h"
#include "fuzzer.h"
#include "node/node_actor.h"
#include "node/path_pattern_callbacks.h"
#include "node/serializer_actor.h"
#include "protocol/key.h"

namespace drovan::fuzz {
namespace {

// Serves the fuzz input as the stored text and keeps nothing that is saved. It holds only a view,
// so the input must outlive the System that runs the serializer.
class Memory final : public ISerializer {
 public:
  explicit Memory(std::string_view text) : text_(text) {}

  std::string deserialize(std::error_code&) override { return std::string(text_); }
  std::error_code preserve() override { return {}; }
  std::error_code serialize(std::string_view data) override {
    // `attempt` turns a parse error into false and `require` then aborts, so a saved tree that
    // cannot be read back counts as a finding.
    require(attempt([&] { json_parse(data, JsonDepth::own_file); }));
    return {};
  }

 private:
  std::string_view text_;
};

}  // namespace

void run(std::string_view input) {
  static const auto key = Key::create_key();
  Configuration configuration;
  configuration.key = key;
  PathPatternCallbacks callbacks;
  System system([](ISystem& self) { return NodeActor::create_root(self); }, configuration);

  const auto serializer = std::make_shared<SerializerActor>(system, std::make_unique<Memory>(input), callbacks);
  system.add_actor({serializer});
  post_call(serializer, &SerializerActor::initialize, [&](const std::error_code&) {
    // Posted from the callback of `initialize`, so the save follows the restore even if that
    // failed. The `stop` here lets `system.run()` return.
    post_call(serializer, &SerializerActor::flush, [&](const std::error_code&) { system.stop(); });
  });
  system.run();
}

}  // namespace drovan::fuzz
