/*
 * Checks file reading and the two writers, write_file and write_file_sync, on a real file system.
 * New content passes through a neighbouring ".new" file, so the target holds either its old or its
 * new content even when a write fails halfway or the process is killed. The writers differ in how
 * they report a failure: write_file throws, write_file_sync returns an error code.
 */
#include "core/file_utils.h"

#include <csignal>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/expect_error.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace drovan::file_utils {
namespace {

namespace fs = std::filesystem;

class Files : public testing::Test {
 protected:
  test::WorkingDir folder_;
};

TEST_F(Files, BothWritersReplaceContentAndSetExactPermissions) {
  // The zero byte in the middle shows that the length counts, not a terminator.
  const std::string content = std::string(200'000, 'x') + '\0' + "end";
  // A usual umask would cut 0777 down if the mode were given only at creation, so this also shows
  // that permissions are set explicitly.
  write_file("a", "old", perms::all);
  EXPECT_EQ(fs::status("a").permissions(), perms::all);
  write_file("a", content, owner_only);
  EXPECT_EQ(read_file("a"), content);
  EXPECT_EQ(fs::status("a").permissions(), owner_only);

  // A leftover with other content and wider permissions must not leak into the next write.
  write_file("a.new", "left over", perms::all);
  EXPECT_FALSE(write_file_sync("a", "", perms::owner_read));
  EXPECT_EQ(read_file("a"), "");
  EXPECT_EQ(fs::status("a").permissions(), perms::owner_read);
  EXPECT_FALSE(fs::exists("a.new"));
}

TEST_F(Files, ReportsWhatCannotBeReadOrMade) {
  EXPECT_ERROR(read_file("missing"), broker_error::file_not_found, "missing");
  EXPECT_ERROR(read_file("."), broker_error::not_a_regular_file, ".");
  // A regular file whose first byte nobody can read, not even root.
  EXPECT_ERROR(read_file("/proc/self/mem"), broker_error::file_open_failed, "/proc/self/mem");
  EXPECT_ERROR(write_file("missing/a", "x"), broker_error::internal_error);
  EXPECT_EQ(write_file_sync("missing/a", "x"), broker_error::file_open_failed);
  // Passed on as a C string, this name would end at the zero byte and the write would hit the file
  // "a".
  EXPECT_EQ(write_file_sync(std::string("a\0b", 3), "x"), broker_error::file_open_failed);
}

TEST_F(Files, AShortWriteLeavesTheTargetUntouched) {
  write_file("a", "old");
  const test::LogCapture log;
  // Exceeding the size limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
  // the write fail with file_too_large.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit usual{};
  ::getrlimit(RLIMIT_FSIZE, &usual);
  // Only the soft limit drops to 10 bytes. The hard limit stays, so that the soft one can be
  // raised again.
  const rlimit tight{10, usual.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &tight);
  const std::error_code error = write_file_sync("a", std::string(100, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &usual);

  EXPECT_EQ(error, std::errc::file_too_large);
  EXPECT_TRUE(log.contains("ERROR(3036)"));
  EXPECT_EQ(read_file("a"), "old");
}

TEST_F(Files, AKilledWriterLeavesTheOldOrTheNewContent) {
  const std::string first(2'000'000, '1');
  const std::string second(3'000'000, '2');
  write_file("a", first);
  for (int round = 0; round < 10; ++round) {
    // A leftover of the previous round's killed writer would end the wait below before the new
    // writer has begun.
    fs::remove("a.new");
    const pid_t writer = ::fork();
    // The child loops until it is killed or a write fails, and leaves through _exit, so it never
    // runs the rest of the test.
    while (writer == 0) {
      if (write_file_sync("a", second) || write_file_sync("a", first)) ::_exit(1);
    }
    EXPECT_TRUE(test::eventually([] { return fs::exists("a.new"); }));
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    const std::string content = read_file("a");
    EXPECT_TRUE(content == first || content == second);
  }
}

TEST_F(Files, CreatesOneFolderAndKnowsWhereAFileCouldGo) {
  std::error_code error;
  EXPECT_TRUE(file_utils::create_directory("d", perms::owner_all, error));
  EXPECT_EQ(fs::status("d").permissions(), perms::owner_all);
  // False without an error means that the folder was already there; false with an error means that
  // it could not be made.
  EXPECT_FALSE(file_utils::create_directory("d", perms::none, error));
  EXPECT_FALSE(error);
  EXPECT_FALSE(file_utils::create_directory("x/y", perms::none, error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);

  // The file itself need not exist, only the folder it would go into. An existing folder such as
  // "d" is no place for a file.
  EXPECT_TRUE(does_path_exists("log"));
  EXPECT_TRUE(does_path_exists("d/log"));
  EXPECT_FALSE(does_path_exists("d"));
  EXPECT_FALSE(does_path_exists("x/log"));
}

}  // namespace
}  // namespace drovan::file_utils
