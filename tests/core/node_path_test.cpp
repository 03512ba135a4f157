/*
 * Runs NodePath through tables of paths and expected results for hashing, splitting, joining and
 * rebasing. The rows dwell on empty strings, lone or doubled slashes and paths without a leading
 * slash, because the text is split as it stands. Splitting and rebasing are both tested by whole
 * segments, so a shared prefix of characters is not enough for a match.
 */
#include "core/node_path.h"

#include <gmock/gmock.h>

namespace drovan {
namespace {

using testing::ElementsAreArray;

TEST(NodePath, HashesWithFnv1) {
  EXPECT_EQ(NodePath("/data/q").get_hash(), 15668006401422521828U);
  // The empty path hashes to zero, not to the usual FNV starting value. Hashing also ends at a NUL
  // byte, so the three bytes below hash like "a" alone.
  EXPECT_EQ(NodePath("").get_hash(), 0U);
  EXPECT_EQ(FNVStringHash::hash(std::string("a\0b", 3)), FNVStringHash::hash("a"));
}

TEST(NodePath, SplitsWithoutNormalising) {
  const struct {
    const char *path, *parent, *name, *base, *rest;
    std::vector<NodePath> segments;
  } cases[] = {
      {"/a/b/c", "/a/b", "c", "a", "/b/c", {"a", "b", "c"}},
      {"/a", "/", "a", "a", "", {"a"}},
      {"/a/b/", "/a/b", "", "a", "/b/", {"a", "b"}},
      {"//x", "/", "x", "", "/x", {"", "x"}},
      {"a/b", "a", "b", "a", "/b", {"", "b"}},
      {"a", "", "", "a", "", {}},
      {"/", "/", "", "", "", {}},
      {"", "", "", "", "", {}},
  };
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.path);
    NodePath path = expected.path;
    EXPECT_EQ(path.get_parent_path(), expected.parent);
    EXPECT_EQ(path.get_name(), expected.name);
    EXPECT_THAT(std::vector(path.begin(), path.end()), ElementsAreArray(expected.segments));
    // `get_base` takes the first segment off the path it is given: "/a/b/c" yields "a" and is left
    // as "/b/c". It therefore has to come after the checks that need the whole path.
    EXPECT_EQ(path.get_base(path), expected.base);
    EXPECT_EQ(path, expected.rest);
  }
}

TEST(NodePath, Joins) {
  const char* cases[][3] = {
      {"/a/b", "c", "/a/b/c"}, {"/a/b/", "c", "/a/b/c"}, {"/a", "/c", "/a/c"}, {"/a//", "c", "/a//c"}, {"/", "c", "/c"},
      {"/a", "/", "/a"},       {"/a", "", "/a"},         {"", "c", "/c"},      {"", "/", "/"},         {"", "", ""}};
  for (const auto& [left, right, joined] : cases) EXPECT_EQ(NodePath(left) / right, joined) << left << " + " << right;
  EXPECT_EQ(LinkNodePath("/").get_path(), "/@link");
  EXPECT_EQ(LinkNodePath("/d/l").get_stream_path(), "/d/l/@stream");
}

TEST(NodePath, RebasesAtSegmentBoundaries) {
  const char* cases[][3] = {{"/d/l/a/b", "/d/l", "/a/b"}, {"/d/l/a", "/d/l/", "/a"}, {"/d/l", "/d/l", "/"},
                            {"/d/l/", "/d/l", "/"},       {"/d/l", "/d/l/", ""},     {"/d/lamp", "/d/l", ""},
                            {"/x/y", "/", "/x/y"},        {"/x/y", "", "/x/y"},      {"/a/x/y", "/x", ""}};
  // An empty result means that the path is not under the base, while "/" means that it is the base
  // itself: "/d/lamp" on "/d/l" gives "", and "/d/l" on "/d/l" gives "/".
  for (const auto& [path, base, rebased] : cases)
    EXPECT_EQ(NodePath(path).rebase(base), rebased) << path << " on " << base;
}

}  // namespace
}  // namespace drovan
