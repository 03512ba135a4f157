/*
 * Checks which whole paths a DQL pattern matches, that a broken pattern throws and that a costly
 * match ends in false.
 */
#include "protocol/dql_path.h"

#include <gtest/gtest.h>

namespace drovan {
namespace {

TEST(DQLPath, WildcardsMatchWholePaths) {
  // A star crosses slashes and may match nothing, a question mark stays within one segment, and a
  // dot matches any character.
  const struct {
    const char* pattern;
    std::vector<const char*> matching, others;
  } cases[] = {
      {"/a/*", {"/a/", "/a/b", "/a/b/c"}, {"/a", "/x/a/b"}},
      {"/a/?", {"/a/b"}, {"/a/", "/a/b/c"}},
      {"/a/?/c", {"/a/b/c", "/a//c"}, {"/a/c", "/a/b/x/c"}},
      {"/a.b", {"/a.b", "/axb"}, {"/ab"}},
  };
  for (const auto& c : cases) {
    for (const char* path : c.matching) EXPECT_TRUE(DQLPath(c.pattern).match(path)) << c.pattern << ' ' << path;
    for (const char* path : c.others) EXPECT_FALSE(DQLPath(c.pattern).match(path)) << c.pattern << ' ' << path;
  }
  EXPECT_THROW(DQLPath("/a/[x"), std::runtime_error);
}

TEST(DQLPath, APathThatTakesTooMuchBacktrackingDoesNotMatch) {
  // The path has no b, so what counts is that match returns instead of throwing.
  EXPECT_FALSE(DQLPath("/*a*a*a*a*a*b").match('/' + std::string(2000, 'a')));
}

}  // namespace
}  // namespace drovan
