/*
 * Runs a token registry against real files under tokens/ in a temporary working directory. Changes
 * go through the registry, and their effect is checked in its own answers, in the file, and in
 * what a second registry loads from the same folder with the same key. One test blocks the write
 * to show that memory and disk stay in step, another mixes malformed files with a good one. Test
 * bodies write into tokens/ straight away, so that folder must exist once the fixture is built.
 */
#include "broker/tokens/token_registry.h"

#include <gmock/gmock.h>

#include "protocol/simple_encrypt.h"
#include "support/expect_error.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_system.h"

namespace drovan {
namespace {

namespace fs = std::filesystem;

const std::string period = "2020-01-01T00:00:00.000+00:00/2030-01-01T00:00:00.000+00:00";

// Each call makes a fresh key, so two systems configured by it cannot decrypt each other's files.
Configuration with_key() {
  Configuration configuration;
  configuration.key = Key::create_key();
  return configuration;
}

class TokenRegistryTest : public testing::Test {
 protected:
  TokenRegistryTest() { registry.init({}); }

  /// What a restart would find.
  std::map<std::string, TokenData> reload() {
    std::map<std::string, TokenData> loaded;
    TokenRegistry(*system).init([&](const std::string& id, const TokenData& data) { loaded[id] = data; });
    return loaded;
  }

  // The order of these members matters: the registry works on the system, and its file names are
  // relative to the working directory, so the folder comes first and goes last.
  test::WorkingDir folder;
  test::LogCapture log;
  test::TestSystem system{with_key()};
  TokenRegistry registry{*system};
};

TEST_F(TokenRegistryTest, KeepsATokenAsEncryptedJson) {
  const std::string token = registry.add({.time_range = period, .count = 1, .managed = true, .group = "g"}).token;
  EXPECT_THAT(token, testing::MatchesRegex("[A-Za-z0-9]{48}"));
  const std::string id = get_tokenid(token);
  // A count of 1 admits one use. The second call is refused, yet the token stays, with a count of
  // 0 in its file.
  EXPECT_TRUE(registry.consume(id));
  EXPECT_FALSE(registry.consume(id));

  const auto plain = SimpleEncrypt(system->get_random_source())
                         .decrypt(test::read_text("tokens/" + id), system->get_configuration().key);
  EXPECT_EQ(std::string(plain.begin(), plain.end()), R"({"$$token":")" + token + R"(","$$timeRange":")" + period +
                                                         R"(","$$count":0,"$$managed":true,"$$group":"g"})");
  EXPECT_EQ(fs::status("tokens/" + id).permissions(), fs::perms(0640));
  EXPECT_EQ(reload().at(id).to_json(), registry.get(id)->to_json());
  EXPECT_TRUE(registry.remove(id));
  EXPECT_TRUE(reload().empty());
}

TEST_F(TokenRegistryTest, AChangeThatCannotBeWrittenDoesNotHappen) {
  const TokenData token = registry.add({.time_range = period, .count = 1, .group = "g"});
  const std::string id = get_tokenid(token.token);
  // A directory in the place of the temporary file makes every rewrite of this token fail, while
  // the token's own file stays as it was.
  fs::create_directory("tokens/" + id + ".new");
  EXPECT_ERROR(registry.consume(id), broker_error::token_registry_add_error);
  EXPECT_ERROR(registry.update_group(id, "other"), broker_error::token_registry_add_error);
  EXPECT_EQ(registry.get(id)->to_json(), token.to_json());
}

TEST_F(TokenRegistryTest, LoadsTheGoodFilesAmongBadOnes) {
  const auto write = [](const std::string& name, const std::string& token, const std::string& members) {
    test::write_text("tokens/" + name, R"({"$$token":")" + token + R"(",)" + members + "}");
  };
  // The files are plain JSON, not encrypted, and "good" loads all the same. A null count is
  // accepted where a missing one is not.
  const std::string timed = R"("$$managed":false,"$$timeRange":")" + period + '"';
  const std::string whole = timed + R"(,"$$count":null)";
  write("good", "good", whole);
  write("good.new", "good", whole);
  write("@link", "@link", whole);
  write("uncounted", "uncounted", timed);
  write("fraction", "fraction", timed + R"(,"$$count":5.0)");
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds.
  write("huge", "huge", timed + R"(,"$$count":9223372036854775808)");
  write("timeless", "timeless", R"("$$managed":false,"$$count":1,"$$timeRange":"soon")");
  write("broken", "broken", "");
  fs::create_directory("tokens/folder");
  test::write_text("tokens/foreign", "not encrypted with our key");

  // A token of another broker's key, as a backup restored without its .key brings back.
  test::TestSystem other{with_key()};
  // The file lands in the same tokens/ folder, because the path is relative, but it is sealed with
  // the other system's key.
  const std::string stranger = get_tokenid(TokenRegistry(*other).add({.time_range = period}).token);

  EXPECT_THAT(reload(), testing::ElementsAre(testing::Key("good")));
  // Seven written files, the folder and one joint message for the two undecipherable files make 7
  // + 1 + 1 = 9.
  EXPECT_EQ(log.count("(3052)"), 9U);
  EXPECT_TRUE(log.contains("WARNING(3052)"));
  // The message lists the names in sorted order. The stranger's id is random, so min and max work
  // out which comes first.
  EXPECT_TRUE(
      log.contains("2 token files are sealed with another key than this broker's .key, so their tokens admit "
                   "nobody: restore the .key that they were made with, or add the tokens again; " +
                   std::min(stranger, std::string("foreign")) + " " + std::max(stranger, std::string("foreign"))));
  for (const char* line : {"good.new - token mismatch", "uncounted - count missing", "broken - invalid file"}) {
    EXPECT_TRUE(log.contains(std::string(line) + " - skipping file")) << line;
  }
}

}  // namespace
}  // namespace drovan
