/*
 * Runs RedoLog against real files and checks writing, rotation, cleanup, restart, damage and
 * failed writes. A log is a folder of numbered files; each new file begins with a header and a
 * copy of the active subscriptions, so that older files can be removed. In the fixture, start
 * makes a fresh log with one subscription and consecutive values, reopen restores the state from
 * the folder, and fetch and files show which values and files remain. Many expectations rest on
 * counting entries per file.
 */
#include "qos/redo_log.h"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/random.h"
#include "qos/line_file.h"
#include "qos/open_files.h"
#include "support/expect_error.h"
#include "support/log_capture.h"
#include "support/resource_limit.h"
#include "support/temp_dir.h"

namespace drovan::test {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using Ids = std::vector<std::uint64_t>;

Ids range(std::uint64_t first, std::uint64_t last) {
  // The range includes both ends and may be empty, but first must not exceed last + 1, or the
  // unsigned size wraps.
  Ids ids(last + 1 - first);
  std::iota(ids.begin(), ids.end(), first);
  return ids;
}

// The value is JSON text, so the quotes belong to it. Its word "units" serves to detect plain text
// in an encrypted file.
RedoValue value(std::uint64_t id) { return RedoValue({id, '"' + std::to_string(id) + " units\"", "noon"}); }

class RedoLogTest : public testing::Test {
 protected:
  RedoLogTest() {
    // With no floor for free space, results do not depend on the disk that the tests run on.
    settings.min_available_disk_space_threshold_mb = 0;
    settings.min_available_disk_space_percent = 0;
    fs::create_directory(".redo");
  }

  void reopen() {
    // The old log has to be gone before a new one opens the same folder; assigning directly would
    // construct the second while the first still lives. If the constructor throws, log stays null.
    log.reset();
    log = std::make_unique<RedoLog>("/data/q", settings, SimpleEncrypt(random), key, true);
  }

  /// A fresh log with subscription 1 and the values up to `last`; a file holds `per_file` of them.
  void start(std::uint64_t last, std::uint64_t per_file = 1000) {
    log.reset();
    fs::remove_all(folder);
    // The subscription at the head of a file counts as an entry, hence the one more. With start(5,
    // 2), file 1 holds the subscription, 1 and 2, file 2 its copy, 3 and 4, and file 3 its copy
    // and 5.
    settings.max_entries_per_file = per_file + 1;
    reopen();
    ASSERT_TRUE(log->write(RedoSubscribe(1, "/a")));
    write_values(1, last);
  }

  void write_values(std::uint64_t first, std::uint64_t last) {
    for (const std::uint64_t id : range(first, last)) ASSERT_TRUE(log->write(value(id)));
  }

  Ids fetch(std::uint64_t from = 1, std::uint64_t count = 10'000) {
    std::vector<QueuedValue> values;
    log->fetch(1, from, count, values);
    Ids ids;
    for (const QueuedValue& fetched : values) {
      EXPECT_EQ(RedoValue(fetched).to_str(), value(fetched.val_id()).to_str());
      ids.push_back(fetched.val_id());
    }
    return ids;
  }

  Ids files() const {
    Ids ids;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename() != ".nodepath") ids.push_back(std::stoull(entry.path().filename()));
    }
    std::ranges::sort(ids);
    return ids;
  }

  void append_to(const char* file, const std::string& text) {
    write_text(folder / file, read_text(folder / file) + text);
  }

  const WorkingDir dir;
  const LogCapture output;
  const fs::path folder = ".redo/15668006401422521828";
  Random random;
  std::shared_ptr<const Key> key = Key::create_key();
  RedoLogSettings settings;
  // Declared last and so destroyed first, before the settings, key and random source it was built
  // with.
  std::unique_ptr<RedoLog> log;
};

TEST_F(RedoLogTest, WritesTheDocumentedFiles) {
  settings.write_encrypted_values = false;
  settings.max_entries_per_file = 4;
  reopen();
  EXPECT_FALSE(fs::exists(folder));

  log->write(RedoSubscribe(1, "/a"));
  write_values(1, 2);
  log->write(RedoCommit(1, 1));
  // The subscription, two values and the commit fill the four places of file 1, so this entry
  // opens file 2. Its header ends with 2, the newest value id so far, and the copied subscription
  // carries the commit of 1 that file 1 only had as a separate entry.
  log->write(RedoUnsubscribe(1));
  EXPECT_EQ(read_text(folder / "1"),
            "QNRAREDO\t2\t1\t0\n"
            "1\t0\t48\t{\"sub_id\":1,\"link_path\":\"/a\",\"last_commit_id\":0}\n"
            "3\t0\t49\t{\"val_id\":1,\"value\":\"1 units\",\"timestamp\":\"noon\"}\n"
            "3\t0\t49\t{\"val_id\":2,\"value\":\"2 units\",\"timestamp\":\"noon\"}\n"
            "4\t0\t23\t{\"sub_id\":1,\"val_id\":1}\n");
  EXPECT_EQ(read_text(folder / "2"),
            "QNRAREDO\t2\t2\t2\n"
            "1\t0\t48\t{\"sub_id\":1,\"link_path\":\"/a\",\"last_commit_id\":1}\n"
            "2\t0\t12\t{\"sub_id\":1}\n");
  EXPECT_EQ(read_text(folder / ".nodepath"), "/data/q");
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0750));
  EXPECT_EQ(fs::status(folder / ".nodepath").permissions(), fs::perms(0640));
}

std::size_t open_descriptors() {
  // The iteration itself holds a descriptor and is counted too, but equally in each call, so
  // comparisons between calls hold.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_F(RedoLogTest, ManyLogsHoldFewFilesOpenAndLoseNothing) {
  OpenFiles::set_limit(8);
  // Entries may still be in memory when a log has to give up its file. With 100 logs and 8 files
  // that happens all the time, and nothing may be lost by it.
  settings.flush_after_write = false;
  const std::size_t before = open_descriptors();
  std::vector<std::unique_ptr<RedoLog>> logs;
  const auto write_round = [&](std::uint64_t id) {
    for (const auto& each : logs) ASSERT_TRUE(each->write(value(id)));
    EXPECT_LE(open_descriptors(), before + 8);
  };
  for (int index = 0; index < 100; ++index) {
    logs.push_back(
        std::make_unique<RedoLog>("/data/" + std::to_string(index), settings, SimpleEncrypt(random), key, true));
    ASSERT_TRUE(logs.back()->write(RedoSubscribe(1, "/a")));
  }
  write_round(1);
  write_round(2);
  for (auto& each : logs) {
    std::vector<QueuedValue> values;
    ASSERT_TRUE(each->fetch(1, 1, 10, values));
    EXPECT_EQ(values.size(), 2u);
  }
  EXPECT_LE(open_descriptors(), before + 8);
  logs.clear();
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(OpenFiles::count(), 0u);

  log = std::make_unique<RedoLog>("/data/7", settings, SimpleEncrypt(random), key, true);
  EXPECT_EQ(fetch(), range(1, 2));
  OpenFiles::set_limit(256);
}

// Each file is counted before it is opened, so the bound holds also while writers on several threads open at once.
TEST_F(RedoLogTest, WritersOnSeveralThreadsNeverHoldMoreFilesThanTheBound) {
  constexpr std::size_t limit = 4;
  constexpr int threads = 4;
  OpenFiles::set_limit(limit);
  fs::create_directory("lines");
  const std::size_t before = open_descriptors();
  std::atomic<bool> done = false;
  std::size_t most = 0;
  std::thread watcher([&] {
    while (!done) most = std::max(most, open_descriptors());
  });
  std::vector<std::thread> writers;
  for (int thread = 0; thread < threads; ++thread) {
    writers.emplace_back([thread] {
      std::vector<std::unique_ptr<LineWriter>> files;
      // Four threads with six files each want 24 files at once where 4 are allowed, so files are
      // closed and opened again between lines. The final size of 300 times 5 bytes shows that
      // opening again appends.
      for (int file = 0; file < 6; ++file) {
        const std::string name = std::to_string(thread) + "-" + std::to_string(file);
        files.push_back(std::make_unique<LineWriter>(fs::path("lines") / name, LineWriter::Mode::create));
      }
      for (int round = 0; round < 300; ++round) {
        for (const auto& each : files) each->append("line\n", true);
      }
    });
  }
  for (auto& each : writers) each.join();
  done = true;
  watcher.join();
  OpenFiles::set_limit(256);
  EXPECT_LE(most, before + limit);
  EXPECT_EQ(OpenFiles::count(), 0u);
  EXPECT_EQ(fs::file_size("lines/3-5"), 300u * 5);
}

TEST_F(RedoLogTest, EncryptsValuesAndRestoresItsState) {
  start(5, 2);
  log->write(RedoSubscribe(2, "/b", 4));
  log->write(RedoCommit(1, 1));
  EXPECT_THAT(read_text(folder / "1"), testing::Not(testing::HasSubstr("units")));

  reopen();
  const auto info = log->get_subscriber_info();
  EXPECT_EQ(info.last_sub_id, 2u);
  EXPECT_EQ(info.max_val_id, 5u);
  EXPECT_THAT(info.subscribers, ElementsAre(testing::FieldsAre(1, "/a", 1), testing::FieldsAre(2, "/b", 4)));
  EXPECT_EQ(fetch(), range(1, 5));
  EXPECT_EQ(output.text(), "");
}

// A relaying broker knows after a restart which of the values that its source sends again it has had.
TEST_F(RedoLogTest, RestoresWhereItsNewestValueStoodInTheSequenceOfItsSource) {
  // With one value per file, value 3 with its source id 907 lies in file 3 and value 4, which has
  // none, in file 4. After a restart the id must therefore be found although the newest file does
  // not give it.
  start(2, 1);
  log->write(RedoValue(value(3).get_value(), RedoEntry::DataFormat::plain, 907));
  log->write(value(4));
  EXPECT_EQ(log->newest_source_id(), 907u);
  reopen();
  EXPECT_EQ(log->newest_source_id(), 907u);
  EXPECT_EQ(output.text(), "");
}

TEST_F(RedoLogTest, RefusesEntriesThatContradictItsHistory) {
  start(2);
  log->write(RedoCommit(1, 1));
  const std::string before = read_text(folder / "1");
  const auto expect_refused = [&](const RedoEntry& entry, const char* why) {
    EXPECT_FALSE(log->write(entry));
    EXPECT_TRUE(output.contains(why)) << why;
  };
  expect_refused(RedoSubscribe(1, "/b"), "subscribe on existing sub_id 1 with differing link_path /b");
  expect_refused(RedoUnsubscribe(9), "unsubscribe on unknown sub_id 9");
  expect_refused(value(2), "already used val_id 2");
  expect_refused(RedoCommit(9, 1), "commit for val_id 1 with unknown sub_id 9");
  expect_refused(RedoCommit(1, 3), "commit for unknown val_id 3 with sub_id 1 (max_val_id: 2)");
  expect_refused(RedoCommit(1, 1), "already got commit for val_id 1 with sub_id 1 (last commit: 1)");
  EXPECT_EQ(read_text(folder / "1"), before);

  log->write(RedoUnsubscribe(1));
  expect_refused(value(3), "writing val_id 3 with no active subscribers");
}

TEST_F(RedoLogTest, FetchesFromAnywhereEvenWhatIsStillBuffered) {
  settings.flush_after_write = false;
  start(1000, 300);
  // The files end at values 300, 600 and 900. This fetch crosses the first boundary, the next goes
  // on where it stopped, the one from 314 steps back and the one from 950 jumps ahead.
  EXPECT_EQ(fetch(290, 20), range(290, 309));
  EXPECT_EQ(fetch(310, 5), range(310, 314));
  EXPECT_EQ(fetch(314, 1), range(314, 314));
  EXPECT_EQ(fetch(950), range(950, 1000));
  EXPECT_THAT(fetch(1001), IsEmpty());
  write_values(1001, 1300);
  EXPECT_EQ(fetch(1001), range(1001, 1300));
  EXPECT_EQ(fetch(0, 2), range(1, 2));
}

TEST_F(RedoLogTest, FetchSkipsAMissingFileButNotAnUnreadableOne) {
  start(6, 2);
  fs::remove(folder / "1");
  EXPECT_EQ(fetch(), range(3, 6));
  fs::remove(folder / "2");
  // A directory in place of the file exists but cannot be read. Skipping it would silently lose 3
  // and 4, so fetch throws.
  fs::create_directory(folder / "2");
  EXPECT_THROW(fetch(), fs::filesystem_error);
}

TEST_F(RedoLogTest, RemovesOnlyWhatEverySubscriberHasConfirmed) {
  start(6, 2);
  log->write(RedoSubscribe(2, "/b", 3));
  log->write(RedoCommit(1, 6));
  EXPECT_THAT(files(), ElementsAre(1, 2, 3, 4));
  // The commit fills file 4 but removes nothing; cleanup comes with the start of file 5. File 1
  // ends at value 2, which both subscribers have confirmed, while file 2 also holds 4, and the
  // second subscriber stands at 3.
  write_values(7, 7);
  EXPECT_THAT(files(), ElementsAre(2, 3, 4, 5));
}

TEST_F(RedoLogTest, KeepsTheNewestValueAndWhatItsOwnerRetainsThoughConfirmed) {
  // The newest value, 4, is due to the next new subscriber.
  start(4, 2);
  log->write(RedoCommit(1, 4));
  log->write(RedoSubscribe(2, "/b", 4));
  log->write(RedoUnsubscribe(2));
  EXPECT_THAT(files(), ElementsAre(2, 3, 4));
  EXPECT_THAT(fetch(4), ElementsAre(4));

  // The callback returns the id after which values are to be kept. With the maximum nothing is
  // retained and files 1 to 3 go, since 6 is confirmed. With 2, only file 1 with the values 1 and
  // 2 may go.
  for (const auto& [retained_after, kept] : {std::pair{UINT64_MAX, Ids{4, 5}}, {2, Ids{2, 3, 4, 5}}}) {
    start(6, 2);
    log->set_retention([retained_after] { return retained_after; });
    log->write(RedoCommit(1, 6));
    write_values(7, 8);
    EXPECT_EQ(files(), kept) << retained_after;
  }
}

TEST_F(RedoLogTest, LimitsTakePrecedenceOverUnconfirmedValues) {
  settings.max_files_per_log = 2;
  start(7, 2);
  EXPECT_EQ(fetch(), range(5, 7));

  EXPECT_THAT(output.lines(), testing::Contains(testing::HasSubstr("Log bound reached, removing oldest redo log, "
                                                                   "max_files_per_log")));

  // Below the disk's floor, the oldest files go, and then a write is refused: the floor holds to the write.
  settings.max_files_per_log = 0;
  // Neither floor can be met by a real disk, so the log has to give up its old files and still
  // refuse the write. Only file 5 is left, without a value.
  for (const auto& [megabytes, percent, bound] : {std::tuple{UINT64_MAX, 0, "min_available_disk_space_threshold_mb"},
                                                  {0, 100, "min_available_disk_space_percent"}}) {
    start(7, 2);
    settings.min_available_disk_space_threshold_mb = megabytes;
    settings.min_available_disk_space_percent = percent;
    reopen();
    EXPECT_FALSE(log->write(value(8)));
    EXPECT_THAT(files(), ElementsAre(5)) << bound;
    EXPECT_THAT(fetch(), IsEmpty());
    EXPECT_THAT(
        output.lines(),
        testing::Contains(testing::HasSubstr(std::string("Insufficient space, removing oldest redo log, ") + bound)));
    EXPECT_THAT(output.lines(), testing::Contains(testing::HasSubstr("not written: the disk is at its floor")));
    settings.min_available_disk_space_threshold_mb = 0;
    settings.min_available_disk_space_percent = 0;
  }

  // Six values would fit one file by count, so the second file comes from the bound on bytes.
  settings.max_size_per_file_bytes = 300;
  start(6);
  EXPECT_THAT(files(), ElementsAre(1, 2));
}

TEST_F(RedoLogTest, HoldsNoMoreThanItsBoundOfBytesAndSaysWhatItDropped) {
  const auto bytes_held = [this] {
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename() != ".nodepath") bytes += entry.file_size();
    }
    return bytes;
  };
  // Encrypted, a value's line is longer than its text.
  const std::uintmax_t line = 3 * RedoValue(value(1000)).to_str().size() + 64;
  // The line length is a generous estimate for the longest id, so the log has room for at least 40
  // values. What it keeps must be an unbroken run up to the newest.
  settings.max_bytes_per_log = 40 * line;
  start(1000);
  EXPECT_LE(bytes_held(), settings.max_bytes_per_log + line);
  const Ids kept = fetch();
  ASSERT_FALSE(kept.empty());
  EXPECT_GT(kept.front(), 900u);
  EXPECT_EQ(kept, range(kept.front(), 1000));
  EXPECT_THAT(output.lines(), testing::Contains(testing::HasSubstr("max_bytes_per_log")));

  settings.max_bytes_per_log = 0;
  start(1000);
  EXPECT_EQ(fetch(), range(1, 1000));
}

TEST_F(RedoLogTest, ACutAnywhereInTheNewestFileLosesOnlyTheTornEntry) {
  settings.max_entries_per_file = 4;
  reopen();
  log->write(RedoSubscribe(1, "/a"));
  log->write(RedoSubscribe(2, "/b"));
  write_values(1, 4);
  const std::string first = read_text(folder / "1");
  const std::string second = read_text(folder / "2");

  for (std::size_t size = 0; size <= second.size(); ++size) {
    SCOPED_TRACE(size);
    write_text(folder / "1", first);
    write_text(folder / "2", second.substr(0, size));
    const auto lines = std::count(second.begin(), second.begin() + size, '\n');
    // Each file has room for two subscriptions and two values. The first three lines of file 2 are
    // its header and the copied subscriptions, so four complete lines give 3 as the last value and
    // five give 4. A line without its line feed does not count.
    const std::uint64_t last = 2 + std::max<long>(lines - 3, 0);
    reopen();
    ASSERT_EQ(fetch(), range(1, last));

    write_values(last + 1, last + 1);
    reopen();
    ASSERT_EQ(fetch(), range(1, last + 1));

    // The second file has to stand alone once the first has been cleaned up.
    fs::remove(folder / "1");
    // A cut may have removed the copied subscriptions from file 2. The reopened log must have
    // restored them there, or both subscribers would be lost with file 1.
    reopen();
    ASSERT_EQ(log->get_subscriber_info().subscribers.size(), 2u);
    ASSERT_EQ(fetch(), range(3, last + 1));
    fs::remove(folder / "3");
  }
}

TEST_F(RedoLogTest, RecoversFromDamageOrRefusesToTouchIt) {
  // The log holds 1 to 8, two values per file. Damage in file 2 costs everything up to and
  // including that file, a missing file 3 leaves only file 4, and a bad line in file 4 costs that
  // file alone. The unsubscribe before the bad line must go with it, since later values still need
  // a subscriber. Of two files claiming id 1, neither is used.
  const struct {
    const char* name;
    std::function<void()> damage;
    redo_log_error code;
    Ids survivors;
  } cases[] = {
      {"bad line in the middle file", [&] { write_text(folder / "2", "QNRAREDO\t2\t2\t2\nbad\n"); },
       redo_log_error::invalid_data, range(5, 8)},
      {"bad line in the newest file", [&] { append_to("4", "2\t0\t12\t{\"sub_id\":1}\nbad\n"); },
       redo_log_error::invalid_data, range(1, 6)},
      {"torn line", [&] { append_to("4", "3\t1\t90\tAAAA"); }, redo_log_error::invalid_data, range(1, 8)},
      {"empty next file", [&] { write_text(folder / "5", ""); }, redo_log_error::invalid_header, range(1, 8)},
      {"header that does not follow on", [&] { write_text(folder / "2", "QNRAREDO\t2\t2\t9\n"); },
       redo_log_error::consistency_error, range(5, 8)},
      {"missing file", [&] { fs::remove(folder / "3"); }, redo_log_error::consistency_error, range(7, 8)},
      {"duplicate", [&] { fs::copy(folder / "1", folder / "9"); }, redo_log_error::consistency_error, range(3, 8)},
  };
  for (const auto& [name, damage, code, survivors] : cases) {
    SCOPED_TRACE(name);
    start(8, 2);
    damage();
    const Ids damaged_files = files();
    settings.automatic_recovery = false;
    EXPECT_ERROR(reopen(), code);
    EXPECT_EQ(files(), damaged_files);

    settings.automatic_recovery = true;
    reopen();
    EXPECT_EQ(fetch(), survivors);
    write_values(survivors.back() + 1, 20);
    // Opening with recovery off shows that the first recovery left a consistent log behind.
    settings.automatic_recovery = false;
    reopen();
    EXPECT_EQ(fetch(), range(survivors.front(), 20));
  }
}

TEST_F(RedoLogTest, ADamagedByteInALinksNameCostsNoLaterFile) {
  start(2, 2);
  std::string first_file = read_text(folder / "1");
  // One byte is exchanged for one that is not valid UTF-8 by itself, so the size field still
  // agrees. File 1 is full, so value 3 copies the damaged name into file 2, which must remain
  // readable.
  first_file[first_file.find("/a") + 1] = '\xAF';
  write_text(folder / "1", first_file);
  reopen();
  write_values(3, 4);
  reopen();
  EXPECT_EQ(fetch(), range(1, 4));
}

TEST_F(RedoLogTest, NeverTouchesWhatIsNotItsOwn) {
  start(1);
  write_text(folder / "2", "foreign");
  EXPECT_ERROR(reopen(), redo_log_error::invalid_header, "magic word mismatch");
  fs::remove(folder / "2");

  // A different name in the folder means that two paths share one folder id, and the log must not
  // mix with the other's. An empty or zero-filled name file names nobody and is accepted.
  write_text(folder / ".nodepath", "/colliding");
  EXPECT_ERROR(reopen(), redo_log_error::path_error);
  for (const std::size_t zeros : {0, 7}) {
    write_text(folder / ".nodepath", std::string(zeros, '\0'));
    reopen();
    EXPECT_EQ(fetch(), range(1, 1));
  }

  log.reset();
  fs::remove_all(folder);
  write_text(folder, "a file");
  EXPECT_ERROR(reopen(), redo_log_error::path_error);
}

TEST_F(RedoLogTest, ContinuesAVersion1FileThatLacksItsLastLineFeed) {
  fs::create_directory(folder);
  // The commit line has no line feed, so one must come before value 8 or both would run together.
  // Value 8 takes the third and last place of file 4; value 9 opens file 5, now with a version 2
  // header that ends with 8.
  write_text(folder / "4", "QNRAREDO\t1\t4\n1\t0\t48\t" + RedoSubscribe(1, "/a").to_str() + "\n4\t0\t23\t" +
                               RedoCommit(1, 7).to_str());
  settings.automatic_recovery = false;
  settings.max_entries_per_file = 3;
  reopen();
  write_values(8, 9);
  reopen();
  EXPECT_EQ(fetch(), range(8, 9));
  EXPECT_THAT(read_text(folder / "5"), testing::StartsWith("QNRAREDO\t2\t5\t8\n"));
}

TEST_F(RedoLogTest, WorksAgainAfterAFailedWriteOrRotation) {
  start(1, 2);
  const std::string before = read_text(folder / "1");
  {
    // Ten more bytes admit only part of the entry; that part must be taken back, as the comparison
    // below shows.
    const ResourceLimit full(RLIMIT_FSIZE, before.size() + 10);
    EXPECT_FALSE(log->write(value(2)));
  }
  EXPECT_EQ(read_text(folder / "1"), before);
  write_values(2, 2);
  {
    // File 1 is full, so value 3 needs a new file. Its header takes 15 of the 20 bytes and the
    // subscription does not fit. This failure throws instead of returning false, and the
    // unfinished file 2 must be gone, so that the next write can rotate again.
    const ResourceLimit full(RLIMIT_FSIZE, 20);
    EXPECT_ERROR(log->write(value(3)), redo_log_error::write_error, "writing subscription carry-over failed");
  }
  EXPECT_THAT(files(), ElementsAre(1));
  write_values(3, 4);

  settings.automatic_recovery = false;
  reopen();
  EXPECT_EQ(fetch(), range(1, 4));
}

TEST_F(RedoLogTest, KeepsBufferedEntriesThroughAFailedWrite) {
  settings.flush_after_write = false;
  start(1);
  std::uint64_t refused = 2;
  {
    // Writes succeed while entries only gather in memory and fail once the file would pass 1000
    // bytes. The values accepted before that must stay buffered, while the refused one must not:
    // its id is written again below, and a used id would be turned down.
    const ResourceLimit full(RLIMIT_FSIZE, 1000);
    while (refused < 1000 && log->write(value(refused))) ++refused;
  }
  ASSERT_LT(refused, 1000u);
  write_values(refused, 1000);
  settings.automatic_recovery = false;
  reopen();
  EXPECT_EQ(fetch(), range(1, 1000));
}

}  // namespace
}  // namespace drovan::test
