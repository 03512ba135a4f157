/*
 * Checks that the index finds logged nodes below a base path from the name files in the redo
 * folders, and that a name counts only if it belongs to the folder it lies in.
 */
#include "qos/redo_folder_index.h"

#include <fstream>

#include <gmock/gmock.h>

#include "qos/redo_log.h"
#include "support/temp_dir.h"
#include "support/test_system.h"

namespace drovan {
namespace {

namespace fs = std::filesystem;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

/// Gives the folder that the log of `owner` would have a name file holding `text`.
void name_folder(const fs::path& redo, const NodePath& owner, const std::string& text) {
  const fs::path folder = redo / std::to_string(RedoLog::folder_id(owner));
  fs::create_directories(folder);
  std::ofstream(folder / RedoLog::NODEPATH_FILE, std::ios::binary) << text;
}

TEST(RedoFolderIndexTest, NamesTheLoggedNodesBelowABaseByWhatTheirFoldersHold) {
  const test::TempDir redo;
  for (const char* path : {"/downstream/B", "/downstream/B/x/y", "/downstream/Bx", "/downstream/B!", "/downstream"})
    name_folder(redo.path(), path, path);
  // Three folders that must not be listed: a name file of zero bytes, a name whose own folder
  // would be a different one, and no name file at all. "/downstream/B!" and "/downstream/Bx" share
  // the base's characters but are not below it.
  name_folder(redo.path(), "/downstream/B/zeros", std::string(12, '\0'));
  name_folder(redo.path(), "/downstream/B/other", "/downstream/B/forged");
  fs::create_directories(redo.path() / std::to_string(RedoLog::folder_id("/downstream/B/unnamed")));

  Configuration configuration = test::configuration_with(1);
  configuration.redo_log_settings.path = redo.path().string();
  test::TestSystem system(configuration);
  const auto index = RedoFolderIndex::of(*system);
  // A node added by hand is listed although no folder exists for it.
  index->add("/downstream/B/new");
  EXPECT_THAT(
      index->logged_below("/downstream/B"),
      UnorderedElementsAre(NodePath("/downstream/B"), NodePath("/downstream/B/new"), NodePath("/downstream/B/x/y")));
  EXPECT_THAT(index->logged_below("/downstream/C"), IsEmpty());
}

}  // namespace
}  // namespace drovan
