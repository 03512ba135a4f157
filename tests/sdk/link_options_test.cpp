/*
 * Checks how LinkOptions turns a command line and the text of dslink.json into settings, and what
 * it says when it refuses them. The tests go through the fixture's parse(), which puts the file on
 * disk, builds new options and collects the output in `out`. After a true result the getters are
 * compared; after a false one `out` holds the text meant for the user. The file stays in the
 * working folder between calls, so a later parse in the same test reads the earlier text unless it
 * brings its own.
 */
#include <sstream>

#include <gmock/gmock.h>

#include "sdk/orn_link_options.h"
#include "support/expect_error.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace veltra::orn_sdk {
namespace {

namespace fs = std::filesystem;
using Arguments = std::vector<const char*>;
using testing::HasSubstr;

// Members are destroyed in reverse order, so the options go before the loader they were built
// with, and the working folder goes last.
class LinkOptionsTest : public testing::Test {
 protected:
  /// Parses afresh; `file` is the text of "dslink.json".
  bool parse(Arguments arguments, const std::optional<std::string>& file) {
    // Without a text the disk is left alone, which lets a test run with no file at all or with a
    // directory in its place.
    if (file) drovan::test::write_text("dslink.json", *file);
    // Fills the place of the program name in argv. The list is a copy, so the caller's stays as it
    // was.
    arguments.insert(arguments.begin(), "link");
    out.str("");
    // emplace() destroys the previous options first, so no setting carries over from one parse to
    // the next; a reference taken from the old object dangles from here on.
    return options.emplace("built-in", loader).parse(static_cast<int>(arguments.size()), arguments.data(), out);
  }

  drovan::test::WorkingDir folder;
  drovan::test::LogCapture log;
  FileConfigLoader loader;
  std::optional<LinkOptions> options;
  std::ostringstream out;
};

TEST_F(LinkOptionsTest, RunsOnDefaultsWithoutAFile) {
  ASSERT_TRUE(parse({}, std::nullopt));
  EXPECT_TRUE(log.contains("(9019)"));
  EXPECT_EQ(options->broker_url(), "http://127.0.0.1:8080/conn");
  EXPECT_TRUE(options->ssl_options().self_signed_tls_certificate_allowed);
  EXPECT_GE(options->num_workers(), 1U);
  // The modes are compared for equality, so a folder open to others fails just like one closed to
  // its group.
  for (const char* made : {".redo", "ca"}) EXPECT_EQ(fs::status(made).permissions(), fs::perms(0750)) << made;
  // A missing file is accepted above, but a file that is there and holds nothing, or only white
  // space, is refused.
  for (const char* blank : {"", " \n"}) {
    EXPECT_FALSE(parse({}, blank));
    EXPECT_THAT(out.str(), HasSubstr("dslink.json is empty: write {} into it for a link without settings"));
  }
}

// A key one edit from one that the file may hold stops the link, naming both; any other unknown key is logged.
TEST_F(LinkOptionsTest, AKeyOneEditFromAKnownOneStopsTheLinkAndOtherUnknownKeysAreLogged) {
  // One edit can be a lost letter (`confgs`), two neighbours swapped (`vaule`, which would be two
  // edits if only replacements counted) or a letter in the wrong case (`Main`).
  const std::pair<const char*, const char*> typos[] = {
      {R"({"confgs": {}})", "`confgs` is no key of dslink.json, but one edit from `configs`"},
      {R"({"configs": {"broker": {"vaule": "http://x:1/conn"}}})",
       "`configs.broker.vaule` is no key of dslink.json, but one edit from `configs.broker.value`"},
      {R"({"Main": "run"})", "`Main` is no key of dslink.json, but one edit from `main`"},
  };
  for (const auto& [file, refusal] : typos) {
    EXPECT_FALSE(parse({}, file)) << file;
    EXPECT_THAT(out.str(), HasSubstr(refusal));
  }
  // Neither `comment` nor `note` is close to a known key, so the parse succeeds and the value
  // beside `note` still counts.
  ASSERT_TRUE(parse({}, R"({"comment": "mine", "configs": {"broker": {"value": "http://h:1/conn", "note": 1}}})"))
      << out.str();
  EXPECT_EQ(options->broker_url(), "http://h:1/conn");
  EXPECT_TRUE(log.contains("(9023): Unknown key in dslink.json, ignored, comment"));
  EXPECT_TRUE(log.contains("(9023): Unknown key in dslink.json, ignored, configs.broker.note"));
}

TEST_F(LinkOptionsTest, CommandLineBeatsValueBeatsDefault) {
  // Looks at `options` when called, not when made: parse() replaces the object before each check.
  const auto log_word = [&] { return drovan::orn_log_level_to_string(options->log_level()); };
  // Tokens are compared by their first letter only, which also works for an empty token, as
  // substr(0, 1) then gives "". Their 16 characters are the fewest accepted; 15 are refused
  // further down.
  const struct {
    std::string entry;
    const char* option;
    std::function<std::string()> result;
    std::array<std::string, 3> given;     // on the command line, as "value", as "default"
    std::array<std::string, 4> expected;  // the same three, and with none
  } cases[] = {
      {"broker",
       "-b",
       [&] { return options->broker_url(); },
       {"c", "v", "d"},
       {"c", "v", "d", "http://127.0.0.1:8080/conn"}},
      {"name", "-n", [&] { return options->link_name(); }, {"c", "v", "d"}, {"c", "v", "d", "built-in"}},
      {"key", "-k", [&] { return options->key_file_name(); }, {".key", "v", "d"}, {".key", "v", "d", ".key"}},
      {"log", "-l", log_word, {"Debug", "warn", "ERROR"}, {"debug", "warning", "error", "info"}},
      {"token",
       "-t",
       [&] { return options->token().substr(0, 1); },
       {std::string(16, 'c'), std::string(16, 'v'), std::string(48, 'd')},
       {"c", "v", "d", ""}},
  };
  for (const auto& [entry, option, result, given, expected] : cases) {
    // `value` is the text put before the "default" and brings its own comma. For the broker,
    // file("") gives {"configs":{"broker":{"default":"d"}}}.
    const auto file = [&](const std::string& value) {
      return R"({"configs":{")" + entry + R"(":{)" + value + R"("default":")" + given[2] + R"("}}})";
    };
    const std::string both = file(R"("value":")" + given[1] + R"(",)");
    const std::pair<Arguments, std::string> inputs[] = {
        {{option, given[0].c_str()}, both}, {{}, both}, {{}, file("")}, {{}, file(R"("value":null,)")}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_TRUE(parse(inputs[i].first, inputs[i].second)) << out.str();
      EXPECT_EQ(result(), expected[i]) << inputs[i].second;
    }
  }
}

TEST_F(LinkOptionsTest, ReadsTheSectionsUnlessAnOptionOverridesThem) {
  // The options contradict the file on purpose. The 5 given as `certs_path` is not even a string,
  // yet it does no harm because the option replaces it.
  ASSERT_TRUE(parse({"--ssl-certs-path=mine", "--ssl-verify-peer=true", "-w", "3"}, R"({
      "ssl": {"certs_path": 5, "verify_peer": false, "self_signed_tls_certificate_allowed": false, "ca_file": "f"},
      "redo_log": {"path": "log", "max_size_per_file_bytes": 5000000000, "flush_after_write": false},
      "qos": {"default_queue_length": 7}, "max_send_queue_length": 2,
      "serializer": {"serialization_frequency": 0, "serialize_values": false}})"))
      << out.str();
  const SSLOptions& ssl = options->ssl_options();
  EXPECT_EQ(std::tie(ssl.certs_path, ssl.verify_peer, ssl.self_signed_tls_certificate_allowed, ssl.ca_file),
            std::tuple("mine", true, false, "f"));
  // 5000000000 does not fit into 32 bits, so this fails if the size is narrowed on its way.
  EXPECT_EQ(options->redo_log_settings().max_size_per_file_bytes, 5'000'000'000U);
  EXPECT_FALSE(options->redo_log_settings().flush_after_write);
  EXPECT_EQ(options->qos_settings().default_queue_length, 7U);
  EXPECT_EQ(options->max_send_queue_length(), 2U);
  EXPECT_EQ(options->serializer_settings().serialization_frequency, 0U);
  EXPECT_EQ(options->num_workers(), 3U);
  // Parsing also creates the folders, relative to the working folder: one path comes from the
  // file, the other from the command line.
  EXPECT_TRUE(fs::is_directory("log") && fs::is_directory("mine"));
}

TEST_F(LinkOptionsTest, TakesTheLevelNamesOfTheBrokerToo) {
  // Case does not matter, and warning has a short and a long spelling.
  const std::pair<const char*, LogLevel> cases[] = {{"none", LogLevel::none},       {"Fatal", LogLevel::fatal},
                                                    {"error", LogLevel::error},     {"warn", LogLevel::warning},
                                                    {"WARNING", LogLevel::warning}, {"info", LogLevel::info},
                                                    {"debug", LogLevel::debug}};
  for (const auto& [word, level] : cases) {
    ASSERT_TRUE(parse({"--log", word}, "{}")) << out.str();
    EXPECT_EQ(options->log_level(), level) << word;
  }
}

TEST_F(LinkOptionsTest, RefusesBadSettingsWithOneLine) {
  // The file names a relative path, but the messages show the absolute one, which is known only at
  // run time. Creation fails because the parent `no` does not exist either.
  const std::string missing = (fs::current_path() / "no/such").string();
  // Several inputs sit just past a limit: a token of 15 characters, 101 percent, 4294967296 for a
  // 32-bit number. With `z` before `a`, the message must name the first unknown key in the order
  // of the file, not of the alphabet.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"configs":{"broker":{"value":1}}})", "broker url has to be of type string in the dslink.json config file"},
      {R"({"configs":{"log":{"value":5}}})", "log has to be of type string in the dslink.json config file"},
      {R"({"configs":{"log":{"value":"loud"}}})",
       "invalid log level name specified 'LOUD': the names are none, fatal, error, warn (or warning), info, debug"},
      {R"({"configs":{"token":{"value":"123456789012345"}}})", "the token has to be at least 16 characters long"},
      {"[]", "dslink.json must hold an object, not []"},
      {R"({"configs":{"log":"info"}})", R"(`configs.log` must be an object with a "value" or a "default", not "info")"},
      {R"({"redo_log":{"z":1,"a":1}})", "encountered unknown redo_log setting 'z'"},
      {R"({"redo_log":{"flush_after_write":1}})", "`redo_log.flush_after_write` must be true or false, not 1"},
      {R"({"redo_log":{"max_files_per_log":-1}})",
       "`redo_log.max_files_per_log` must be a whole number from 0 to 18446744073709551615, not -1"},
      {R"({"redo_log":{"path":""}})", "redo_log setting 'path' must not be empty"},
      {R"({"redo_log":{"min_available_disk_space_percent":101}})",
       "redo_log setting 'min_available_disk_space_percent' must not be above 100"},
      {R"({"redo_log":{"max_bytes_per_log":-1}})",
       "`redo_log.max_bytes_per_log` must be a whole number from 0 to 18446744073709551615, not -1"},
      {R"({"qos":{"max_queue_bytes_per_link":"32M"}})",
       R"(`qos.max_queue_bytes_per_link` must be a whole number from 0 to 4294967295, not "32M")"},
      {R"({"redo_log":{"path":"no/such"}})",
       "redo_log path '\"" + missing + "\"' could not be created - No such file or directory"},
      {R"({"ssl":3})", "`ssl` must be an object, not 3"},
      {R"({"ssl":{"certs_path":""}})", "ssl setting 'certs_path' must not be empty"},
      {R"({"ssl":{"certs_path":"no/such"}})",
       "ssl certs_path '" + missing + "' could not be created - No such file or directory"},
      {R"({"qos":{"default_queue_length":0}})", "qos setting 'default_queue_length' must not be set to 0"},
      {R"({"qos":{"default_queue_length":4294967296}})",
       "`qos.default_queue_length` must be a whole number from 0 to 4294967295, not 4294967296"},
      {R"({"serializer":{"period":1}})", "encountered unknown serializer setting 'period'"},
      {R"({"max_send_queue_length":0})", "setting 'max_send_queue_length' must not be set to 0"},
      {R"({"max_send_queue_length":-1})",
       "`max_send_queue_length` must be a whole number from 0 to 4294967295, not -1"},
  };
  for (const auto& [file, line] : cases) {
    EXPECT_FALSE(parse({}, file)) << file;
    // Comparing the whole output proves that nothing follows the one line, such as a second
    // complaint or the help text.
    EXPECT_EQ(out.str(), "Error: " + line + "\n");
  }
  // Columns count from 1: on the second line two spaces, "configs" in its quotes, the colon, a
  // space and the brace take up 14, so the stray comma is at 15.
  EXPECT_FALSE(parse({}, "{\n  \"configs\": {,\n}"));
  EXPECT_EQ(out.str(), "Error: dslink.json is no JSON text: line 2, column 15: Missing a name for object member.\n");
}

TEST_F(LinkOptionsTest, AnswersABadCommandLineWithTheHelpText) {
  // The broken file draws no complaint, so help is answered without it. parse() returns false here
  // as it does for an error; answered() tells the two apart.
  ASSERT_FALSE(parse({"--help"}, "{broken"));
  EXPECT_TRUE(options->answered());
  const std::string help = out.str();
  EXPECT_THAT(help, testing::StartsWith("Allowed options:"));
  // The last one is an option that lacks its value. The file is a valid {}, so only the command
  // line can be at fault.
  for (const char* bad : {"--workers=-1", "--workers=many", "--unknown", "--ssl-verify-peer"}) {
    EXPECT_FALSE(parse({bad}, "{}")) << bad;
    EXPECT_FALSE(options->answered()) << bad;
    EXPECT_THAT(out.str(), testing::AllOf(testing::StartsWith("Error: "), HasSubstr(help)));
  }
}

TEST_F(LinkOptionsTest, ThrowsForAFileThatCannotBeUsed) {
  // remove() does not mind if nothing is there. The directory then takes the name of the file, and
  // parse() must get no text, or it would try to write to it. The result is an exception, not a
  // false with a line in `out`.
  fs::remove("dslink.json");
  fs::create_directory("dslink.json");
  EXPECT_ERROR(parse({}, std::nullopt), orn_error::invalid_dslink_json);
}

}  // namespace
}  // namespace veltra::orn_sdk
