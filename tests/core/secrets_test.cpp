/*
 * Checks that secrets are replaced by "***" in request targets and JSON frames before such text is
 * shown, and that long frames are shortened when dumped. The expected strings also fix what must
 * stay readable: names, paths and values that only resemble a secret.
 */
#include "core/secrets.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace drovan::secrets {
namespace {

TEST(Secrets, MasksTokenAndAuthInTargets) {
  EXPECT_EQ(mask_target("/ws?dsId=a&auth=SECRET&token=SECRET"), "/ws?dsId=a&auth=***&token=***");
  // A question mark inside a masked value does not end it, yet one followed by a secret's name
  // starts a new parameter. The next case shows that the whole name has to match, so "mytoken"
  // stays.
  EXPECT_EQ(mask_target("/conn?token=SE?CRET&dsId=a?auth=SECRET"), "/conn?token=***&dsId=a?auth=***");
  EXPECT_EQ(mask_target("/conn?dsId=token&mytoken=1"), "/conn?dsId=token&mytoken=1");
}

TEST(Secrets, MasksWhereverAFrameCarriesOne) {
  // A value is masked even if the path that makes it secret follows it, and in a frame cut off
  // inside a secret the rest is masked. Nesting is followed only so far: of 1000 brackets, 257 are
  // kept before the mask.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"params":{"Name":"a","Token":"se\"cret","Url":"u"}})", R"({"params":{"Name":"a","Token":"***","Url":"u"}})"},
      {R"({"updates":[["0123456789abcdef0123456789ABCDEF0123456789abcdef"]]})",
       R"({"updates":[["0123456789abcdef***"]]})"},
      {R"([["$$password", 1234],["$$$key",{"password":"x"}],["$name","n"],["token",{}]])",
       R"([["$$password", ***],["$$$key",***],["$name","n"],["token",{}]])"},
      {R"([{"value":"secret","path":"/a/$$db_password"},{"path":"/a","value":"plain"}])",
       R"([{"value":"***","path":"/a/$$db_password"},{"path":"/a","value":"plain"}])"},
      {R"({"name":"Token","type":"string"})", R"({"name":"Token","type":"string"})"},
      {R"(]}{"path":"/$$$a","value":["cut off\)", R"(]}{"path":"/$$$a","value":***)"},
      {std::string(1000, '['), std::string(257, '[') + "***"},
  };
  for (const auto& [frame, masked] : cases) EXPECT_EQ(mask_json(frame), masked);
}

TEST(Secrets, DumpsLongFramesWholeOnlyAtLevelFive) {
  const std::string frame(2000, 'x');
  EXPECT_EQ(
      dump_frame(frame),
      frame.substr(0, 1024) + ", ... (The message was truncated. Set debug log to l5 to see the complete message)");
  // The same frame is dumped again while the capture is at level five, so it now comes out whole.
  const test::LogCapture log(DebugLevel::l5);
  EXPECT_EQ(dump_frame(frame), frame);
}

}  // namespace
}  // namespace drovan::secrets
