/*
 * Packs and unpacks archives in a working folder and checks what reaches the disk. Round trips use
 * create and extract together, while archives that create would not make come from zip_of or from
 * altering its bytes. The fixture's extract reuses in.zip and "out" on every call, so cases within
 * a test share one target.
 */
#include "lcm/zip_helper.h"

#include <boost/algorithm/string/replace.hpp>
#include <gtest/gtest.h>

#include "archives.h"
#include "support/log_capture.h"
#include "support/resource_limit.h"
#include "support/temp_dir.h"

namespace drovan::test {
namespace {

namespace fs = std::filesystem;
using boost::algorithm::replace_all_copy;
using namespace std::literals;

struct ZipHelper : testing::Test {
  bool extract(const std::string& archive) {
    write_text("in.zip", archive);
    return zip_helper::extract("in.zip", "out");
  }

  WorkingDir folder;
  LogCapture log;
};

TEST_F(ZipHelper, RoundTripKeepsContentAndTimeAlsoUnderALongPath) {
  // Each part stays below the usual limit of 255 bytes for a name, while the whole path exceeds
  // 400.
  const fs::path base = fs::path(std::string(200, 'b')) / std::string(200, 'c');
  fs::create_directories(base / "sub");
  // The s suffix keeps the zero byte and what follows it; a plain literal would end there.
  const std::string content = std::string(50'000, 'x') + "\0end"s;
  write_text(base / "sub/big", content);
  write_text(base / "empty", "");
  // The format keeps even seconds.
  const auto time = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(1'600'000'000s));
  fs::last_write_time(base / "sub/big", time);

  // A leading slash still means a path below base. Base itself is not stored, so the file comes
  // out as out/sub/big.
  ASSERT_TRUE(zip_helper::create("a.zip", {"/sub/big", "empty"}, base));
  ASSERT_TRUE(zip_helper::extract("a.zip", "out"));
  EXPECT_EQ(read_text("out/sub/big"), content);
  EXPECT_TRUE(fs::last_write_time("out/sub/big") == time);
  EXPECT_EQ(fs::file_size("out/empty"), 0);
}

TEST_F(ZipHelper, FailedPackingLeavesNoArchive) {
  fs::create_directory("folder");
  // A folder has no file size, so packing it is an error, whereas a name that does not exist is
  // skipped.
  EXPECT_FALSE(zip_helper::create("a.zip", {"folder"}, "."));
  EXPECT_TRUE(log.contains("(10005): Archive creation failure, file_size"));
  EXPECT_FALSE(fs::exists("a.zip"));
}

TEST_F(ZipHelper, AFileThatWentBeforeItWasPackedIsLeftOut) {
  write_text("kept", "1");
  ASSERT_TRUE(zip_helper::create("a.zip", {"kept", "nodes.json.new"}, "."));
  ASSERT_TRUE(zip_helper::extract("a.zip", "out"));
  EXPECT_EQ(read_text("out/kept"), "1");
  EXPECT_FALSE(fs::exists("out/nodes.json.new"));
}

TEST_F(ZipHelper, OddNamesLandInsideTheTargetWithPlainPermissions) {
  // Leading slashes are dropped, and names that merely begin with two dots are ordinary names.
  // Mode 0104644 is a regular file with the set-user-id bit and 0644; the bit and the access for
  // others are lost.
  ASSERT_TRUE(extract(zip_of({{"d/"}, {"//abs/x", "1", 0104644}, {"..x", "2"}, {"d/..b", "3"}})));
  EXPECT_TRUE(fs::is_directory("out/d"));
  EXPECT_EQ(read_text("out/abs/x") + read_text("out/..x") + read_text("out/d/..b"), "123");
  EXPECT_EQ(fs::status("out/abs/x").permissions(), static_cast<fs::perms>(0640));
}

TEST_F(ZipHelper, UnpackedFilesAreNeitherSharedForWritingNorExecutable) {
  ASSERT_TRUE(extract(zip_of({{"open", "1", 0100777}, {"private", "2", 0100700}, {"plain", "3"}})));
  // The results match the stored mode masked with 0640: 0777 gives 0640 and 0700 gives 0600. An
  // entry without a given mode gets 0640.
  for (const auto& [name, mode] : {std::pair{"open", 0640}, {"private", 0600}, {"plain", 0640}}) {
    EXPECT_EQ(fs::status(fs::path("out") / name).permissions(), static_cast<fs::perms>(mode)) << name;
  }
}

TEST_F(ZipHelper, RefusesHostileAndDamagedArchives) {
  const std::string good = zip_of({{"name", "payload"}});
  // The replacements keep the length, so offsets in the archive stay valid and just the name or
  // the checksum is wrong. The long name has 200 + 1 + 55 = 256 bytes, although neither part is
  // too long by itself.
  const std::pair<const char*, std::string> cases[] = {
      {"parent", zip_of({{"../x", "1"}})},
      {"nested parent", zip_of({{"a/"}, {"a/../../x", "1"}})},
      {"zero byte", replace_all_copy(good, "name", "na\0e"s)},
      {"long name", zip_of({{std::string(200, 'a') + "/" + std::string(55, 'b'), "1"}})},
      {"flipped byte", replace_all_copy(good, "payload", "paYload")},
      {"cut short", good.substr(0, good.size() / 2)},
  };
  for (const auto& [what, archive] : cases) EXPECT_FALSE(extract(archive)) << what;
  EXPECT_EQ(log.count("(10014)"), std::size(cases));
  EXPECT_FALSE(fs::exists("x"));
}

TEST_F(ZipHelper, AFullDiskFailsTheExtraction) {
  write_text("in.zip", zip_of({{"file", std::string(5000, 'x')}}));
  // The limit covers every file the process writes, so it is set after in.zip is in place.
  const ResourceLimit limit(RLIMIT_FSIZE, 1000);
  EXPECT_FALSE(zip_helper::extract("in.zip", "out"));
}

}  // namespace
}  // namespace drovan::test
