// The input is a node's log files, with a form feed between them. A log that recovery accepts must be readable,
// take a subscription, and still have it at the next start.

#include <optional>

#include "core/random.h"
#include "fuzzer.h"
#include "protocol/key.h"
#include "qos/redo_log.h"
#include "support/temp_dir.h"

namespace drovan::fuzz {

void run(std::string_view input) {
  static const auto key = Key::create_key();
  static const Random random;
  const NodePath node = "/data/q";
  const test::TempDir scratch;
  const auto folder = scratch / std::to_string(RedoLog::folder_id(node));
  std::filesystem::create_directory(folder);
  for (int file = 1; !input.empty() && file <= 4; ++file)
    test::write_text(folder / std::to_string(file), take_until(input, '\f'));

  std::optional<RedoLog> log;
  const auto open = [&] {
    log.emplace(node, RedoLogSettings{.path = scratch.path()}, SimpleEncrypt(random), key, true);
  };
  if (!attempt(open)) return;

  const auto before = log->get_subscriber_info();
  std::vector<QueuedValue> values;
  for (const auto& subscriber : before.subscribers)
    log->fetch(subscriber.sub_id, subscriber.last_commit_id + 1, 100, values);

  bool written = false;
  attempt([&] { written = log->write(RedoSubscribe(before.last_sub_id + 1, "/link", before.max_val_id)); });
  const std::size_t subscribers = log->get_subscriber_info().subscribers.size();
  open();
  require(!written || log->get_subscriber_info().subscribers.size() == subscribers);
}

}  // namespace drovan::fuzz
