#include "lcm/link_helper.h"

#include <gmock/gmock.h>

#include "archives.h"
#include "lcm/dsconfig.h"
#include "lcm/inside_folder.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace drovan::test {
namespace {

namespace fs = std::filesystem;
using namespace DSManager;

struct LinkStore : testing::Test {
  LinkStore() { fs::create_directory("dslinks"); }

  static std::vector<unsigned char> archive(const std::vector<ZipEntry>& entries) {
    const std::string bytes = zip_of(entries);
    return {bytes.begin(), bytes.end()};
  }

  /// Of the whole working directory, so that nothing can be left behind unseen.
  static void expect_tree(const std::vector<std::string>& expected) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(".")) found.push_back(entry.path().string().substr(2));
    std::erase(found, "dslinks");
    EXPECT_THAT(found, testing::UnorderedElementsAreArray(expected));
  }

  WorkingDir folder;
  LogCapture log;
  const DSUtil::Configuration settings;
  const std::string manifest = manifest_of("n", R"("version": "1")");  // names no program, which would need a file
};

// What a manifest names, such as the program to start, must not reach beyond its link's folder.
TEST(InsideFolder, OnlyARelativePathThatNoParentStepTakesOutIsInside) {
  for (const char* path : {"run.sh", "bin/run.sh", "./bin/../run.sh", "bin/./run.sh", "..run.sh", "."}) {
    EXPECT_TRUE(isInsideFolder(path)) << path;
  }
  for (const char* path : {"", "..", "../run.sh", "bin/../../run.sh", "/bin/run.sh", "//run.sh"}) {
    EXPECT_FALSE(isInsideFolder(path)) << path;
  }
}

TEST_F(LinkStore, AJavaDistributionIsLiftedOutEvenIfALinkHasItsName) {
  const auto distribution = archive({{"a-java-1/dslink.json", manifest}, {"beside", "dropped"}});
  EXPECT_TRUE(InstallLinkFromZip("a-java-1", distribution, settings));
  EXPECT_TRUE(InstallLinkFromZip("b", distribution, settings));
  expect_tree({"dslinks/a-java-1", "dslinks/a-java-1/dslink.json", "dslinks/b", "dslinks/b/dslink.json"});
}

TEST_F(LinkStore, OnlyAGoodUpdateTouchesAnInstalledLink) {
  const auto next = archive({{"dslink.json", manifest}, {"new"}});
  ASSERT_TRUE(InstallLinkFromZip("a", archive({{"dslink.json", manifest}, {"old"}}), settings));
  for (const char* id : {"a", "", ".", "..", "a/b", "../b", "rescan"})
    EXPECT_FALSE(InstallLinkFromZip(id, next, settings)) << id;
  EXPECT_FALSE(UpdateLinkFromZip("a", {}, settings));
  EXPECT_FALSE(UpdateLinkFromZip("a", archive({{"dslink.json", manifest}, {"../x"}}), settings));
  EXPECT_THROW(UpdateLinkFromZip("a", archive({{"dslink.json", "{}"}}), settings), UnloadableLink);
  expect_tree({"dslinks/a", "dslinks/a/dslink.json", "dslinks/a/old"});

  EXPECT_TRUE(UpdateLinkFromZip("a", next, settings));
  expect_tree({"dslinks/a", "dslinks/a/dslink.json", "dslinks/a/new"});
}

TEST_F(LinkStore, AnArchiveThatUnpacksBeyondItsLimitsLeavesNothing) {
  write_text("manager.json", R"({"unpack_size_limit_bytes": 1000, "unpack_entry_limit": 3})");
  DSUtil::Configuration limited;
  ASSERT_TRUE(limited.Load());
  const std::pair<const char*, std::vector<ZipEntry>> cases[] = {
      {"too large", {{"dslink.json", manifest}, {"big", std::string(1000 - manifest.size() + 1, 'x')}}},
      {"too many", {{"dslink.json", manifest}, {"d/"}, {"d/a"}, {"d/b"}}},
  };
  for (const auto& [what, entries] : cases) EXPECT_FALSE(InstallLinkFromZip("a", archive(entries), limited)) << what;
  expect_tree({"manager.json"});
  EXPECT_TRUE(log.contains("unpacked size limit") && log.contains("entry count limit"));

  EXPECT_TRUE(InstallLinkFromZip("a", archive({{"dslink.json", manifest}, {"d/"}, {"d/a", "x"}}), limited));
}

}  // namespace
}  // namespace drovan::test
