/*
 * Exercises the link manager's settings and its log reader on real files, by relative names that
 * rely on the fixture's working folder. The settings tests call Load first, then compare getters,
 * the captured log or the text on disk. No separate save is called: the setters themselves write
 * manager.json or .pids, which is why the tests can read the file straight after them.
 */
#include <climits>

#include <gtest/gtest.h>

#include "core/json_utils.h"
#include "core/limits.h"
#include "lcm/dsconfig.h"
#include "lcm/global.h"
#include "support/expect_error.h"
#include "support/log_capture.h"
#include "support/resource_limit.h"
#include "support/temp_dir.h"

namespace drovan::test {
namespace {

namespace fs = std::filesystem;

struct Settings : testing::Test {
  WorkingDir folder;
  LogCapture log;
  DSUtil::Configuration settings;
};

TEST_F(Settings, ANewFileIsPrivate) {
  ASSERT_TRUE(settings.Load());
  // Load alone has created the file. The comparison is exact, so the indent of four spaces and the
  // lack of a final newline count too.
  EXPECT_EQ(read_text("manager.json"), "{\n    \"enabled_links\": {}\n}");
  EXPECT_EQ(fs::status("manager.json").permissions(), static_cast<fs::perms>(0600));
}

TEST_F(Settings, AValueThatCannotBeUsedIsRefusedByName) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"offline": "yes"})", "'offline' must be true or false, not \"yes\""},
      {R"({"ssl_verify_peer": 1})", "'ssl_verify_peer' must be true or false, not 1"},
      {R"({"log_dir_path": 2})", "'log_dir_path' must be the name of a folder, not 2"},
      {R"({"unpack_size_limit_bytes": -1})", "'unpack_size_limit_bytes' must be a whole number of bytes, at least 1"},
      {R"({"unpack_entry_limit": 0})", "'unpack_entry_limit' must be a whole number, at least 1, not 0"},
      {R"({"download_time_limit_seconds": 1.5})", "'download_time_limit_seconds' must be a whole number of seconds"},
      {R"({"enabled_links": {"a": 1}})", "'enabled_links' must be an object of link ids and true or false"},
      {R"({"configs": {"a": 1}})", "'configs' must be an object of link ids and objects of their options"},
      {R"({"environment_variables": {"cpp": {"A": 1}}})", "'environment_variables' must be an object of runtimes"},
      {R"({"log_dir_path": "missing/logs"})", "/missing/logs, in a folder that does not exist"},
      {"[]", "manager.json: must hold an object"},
  };
  for (const auto& [text, problem] : cases) {
    write_text("manager.json", text);
    EXPECT_FALSE(settings.Load()) << text;
    EXPECT_TRUE(log.contains("(2006): Option value error, manager.json: ")) << text;
    EXPECT_TRUE(log.contains(problem)) << text;
  }
  // The same object has just refused eleven files and must still accept a good one. The folder
  // "new" need not exist, as its parent does; "missing/logs" failed for want of a parent.
  write_text("manager.json", R"({"log_dir_path": "new"})");
  EXPECT_TRUE(settings.Load());
}

TEST_F(Settings, ChangesKeepTheRest) {
  write_text("manager.json", R"({"z": 1, "ssl_verify_peer": false, "enabled_links": {"a": true, "b": false}})");
  ASSERT_TRUE(settings.Load());
  EXPECT_FALSE(settings.IsSslVerifyPeerEnabled());
  EXPECT_FALSE(settings.IsOffline());
  EXPECT_EQ(settings.GetLogDirPath(), "logs");
  EXPECT_TRUE(settings.IsLinkEnabled("a"));
  // A link stored as false and a link that is absent both count as not enabled.
  EXPECT_FALSE(settings.IsLinkEnabled("b") || settings.IsLinkEnabled("d"));

  settings.RemoveLinkEnabled("a");
  settings.SetLinkConfig("b", "n", 5);
  std::string text = read_text("manager.json");
  // Without white space the layout is free, but the order of keys still counts: old keys stay in
  // place, and "configs", which the file lacked, comes last.
  std::erase_if(text, isspace);
  EXPECT_EQ(text, R"({"z":1,"ssl_verify_peer":false,"enabled_links":{"b":false},"configs":{"b":{"n":5}}})");
}

TEST_F(Settings, AFailedSaveIsReportedAndLeavesTheFileWhole) {
  ASSERT_TRUE(settings.Load());
  const std::string before = read_text("manager.json");
  {
    // Even the file of an empty configuration takes 27 bytes, so a limit of 10 makes the save
    // fail. Writing over manager.json in place would leave it damaged, which the last check would
    // show.
    const ResourceLimit limit(RLIMIT_FSIZE, 10);
    EXPECT_ERROR(settings.SetLinkEnabled("a", true), make_error_code(std::errc::file_too_large));
  }
  EXPECT_EQ(read_text("manager.json"), before);
}

TEST_F(Settings, ThePidTableSkipsBadEntriesAndForgetsOnlyTheNamedProcess) {
  // One key is no number and one value is no string. Neither makes Load fail, and the next save
  // drops both.
  write_text(".pids", R"({"12a": "x", "77": "y", "78": 5})");
  ASSERT_TRUE(settings.Load());
  EXPECT_TRUE(log.contains("Invalid pid found in pid file , x"));
  EXPECT_EQ(settings.getLinkProcessId("x"), 0);

  // The table holds 77 for this link, so a call that names 76 must leave the entry alone.
  settings.forgetLinkProcessId("y", 76);
  settings.setLinkProcessId("x", 4711);
  EXPECT_EQ(read_text(".pids"), "{\n    \"77\": \"y\",\n    \"4711\": \"x\"\n}");
  settings.forgetLinkProcessId("y", 77);
  // Process id 0 means none: storing it removes the entry, just as getLinkProcessId returned 0 for
  // an unknown link.
  settings.setLinkProcessId("x", 0);
  EXPECT_EQ(read_text(".pids"), "{}");
}

TEST(LogTail, GivesWholeLines) {
  const TempDir folder;
  const std::string long_line = std::string(40'000, 'x') + "\n";
  // An unfinished last line counts as a line and gets no newline added, "\r\n" becomes "\n", and
  // blank lines count: of "a\n\n\n", the last two lines are "\n\n".
  const struct {
    std::string file;
    int count;
    std::string tail;
  } cases[] = {
      {"a\nb\nc\n", 2, "b\nc\n"},
      {"a\nb\nc", 2, "b\nc"},
      {"a\r\nb\r\n", INT_MAX, "a\nb\n"},
      {"a\n\n\n", 2, "\n\n"},
      {"a\n", 0, ""},
      {"", 1, ""},
      {"a\n" + long_line + "b\n", 2, long_line + "b\n"},
  };
  for (const auto& [file, count, tail] : cases) {
    write_text(folder / "log", file);
    EXPECT_EQ(DSUtil::GetLastLines(folder / "log", count), tail);
  }
  EXPECT_EQ(DSUtil::GetLastLines(folder / "missing", 1), "");
}

TEST_F(Settings, TheLastLinesFillOneMessageAtMost) {
  const std::string line = std::string(99, '"') + "\n";  // twice as long in JSON
  std::string file = "first\n";
  // The file holds twice the limit before escaping and about four times after it, so INT_MAX lines
  // can never fit.
  for (std::size_t size = 0; size < 2 * max_message_bytes; size += line.size()) file += line;
  write_text(folder / "log", file);

  const std::string tail = DSUtil::GetLastLines(folder / "log", INT_MAX);
  const std::size_t encoded = to_json_string(Variant(tail)).size();
  // A line takes 200 bytes inside the JSON string, since each quote and the newline become two.
  // The allowed span of 1000 bytes is therefore five lines wide: the tail must leave room for the
  // rest of a message, yet not waste much.
  EXPECT_LE(encoded, max_message_bytes - 1000);
  EXPECT_GT(encoded, max_message_bytes - 2000);
  EXPECT_TRUE(tail.ends_with(line));
  // Lines are 100 bytes long, so a remainder would mean a line cut at the front, or the six bytes
  // of "first\n" still included.
  EXPECT_EQ(tail.size() % line.size(), 0);
}

}  // namespace
}  // namespace drovan::test
