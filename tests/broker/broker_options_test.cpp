/*
 * Checks how the broker's options are read from `broker.json`, written back to it and overridden
 * by the command line. A test either starts without a file or writes one through `read`, which
 * returns options built from it, and `parse` then plays the start of the broker with its
 * arguments. The results are taken from the getters, from what `parse` returns, from the captured
 * log and from the file itself. Building a second `BrokerOptions` from the same loader stands for
 * a restart.
 */
#include "broker/broker_options.h"

#include <gmock/gmock.h>

#include "core/json_utils.h"
#include "support/expect_error.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace drovan {
namespace {

namespace fs = std::filesystem;

class BrokerOptionsTest : public testing::Test {
 protected:
  // Replaces the file, so one test can go through several documents. Options that were built
  // earlier keep their values.
  BrokerOptions read(const std::string& document) {
    test::write_text("broker.json", document);
    return BrokerOptions(loader);
  }

  static int parse(BrokerOptions& options, std::vector<const char*> arguments = {}) {
    // The first argument is the program's name, as in `main`, so the options begin at the second.
    arguments.insert(arguments.begin(), "corvel");
    return options.parse(static_cast<int>(arguments.size()), arguments.data());
  }

  // Members are built from top to bottom, so the working folder is there before the loader gets
  // the relative path `.`, and it goes after the loader.
  test::WorkingDir folder;
  BrokerFileConfigLoader loader{"."};
};

TEST_F(BrokerOptionsTest, WritesTheDefaultsWhenThereIsNoFile) {
  BrokerOptions options(loader);
  EXPECT_EQ(parse(options), BrokerOptions::start);
  EXPECT_THAT(test::read_text("broker.json"), testing::EndsWith("\n}\n"));
  // Compares text and not parsed values, so the order of the keys and the indent of four blanks
  // are fixed here as well as the defaults.
  EXPECT_THAT(test::read_text("broker.json"), testing::StartsWith(R"({
    "http": {
        "enabled": false,
        "port": 8100,
        "protocol": "dualstack"
    },
    "https": {
        "enabled": true,
        "port": 8463,)"));
  // The owner may write and the group may read, while others get nothing. The folders below also
  // need the execute bit, to be entered.
  EXPECT_EQ(fs::status("broker.json").permissions(), fs::perms(0640));
  for (const char* made : {".redo", "ca"}) EXPECT_EQ(fs::status(made).permissions(), fs::perms(0750)) << made;
  // A fresh broker lets a link of another host in only with a token: it has no stranger to trust yet.
  EXPECT_FALSE(options.get_allow_all_links());
  EXPECT_EQ(json_parse(test::read_text("broker.json"))["allowAllLinks"], Variant(false));
  EXPECT_TRUE(options.get_ssl_options().self_signed_tls_certificate_allowed);
  // The server that is switched off in the file above has an empty address; the one that is on has
  // an address to listen on.
  EXPECT_EQ(options.get_http_address(), "");
  EXPECT_EQ(options.get_https_address(), "0.0.0.0");
  // The file leaves the worker count to the machine that reads it: one per core.
  EXPECT_FALSE(json_parse(test::read_text("broker.json")).get("workers"));
  // These options read the file that was just written, so the missing key is covered as well as
  // the fresh default. `hardware_concurrency` may return 0 when the number is unknown, and the
  // broker then has to use one worker.
  EXPECT_EQ(BrokerOptions(loader).get_worker_count(), std::max(std::thread::hardware_concurrency(), 1U));
}

TEST_F(BrokerOptionsTest, WritesBackEverySettingThatItHasRead) {
  // The four switches whose defaults the test above checks have the opposite value here, so a key
  // that is ignored cannot pass by its default. Many numbers differ between neighbouring keys,
  // which shows a value that is written back under the wrong one. `max_send_queue_bytes` must be
  // above 16777216 and the limit for all links no smaller than it, which 20000000 for both
  // satisfies.
  const std::string document = R"({
      "http": {"enabled": true, "port": 1, "protocol": "ipv6"},
      "https": {"enabled": false, "port": 65535, "protocol": "ipv4", "certName": "a", "certKeyName": "b",
                "cert_chain_file": "c", "tmp_dh_file": "d", "cipher_list": "e"},
      "allowAllLinks": true, "admission": {"max_pending": 8, "max_pending_per_address": 9, "max_links": 10, "max_strangers": 11,
                                              "max_links_per_address": 12, "max_hellos": 13,
                                              "max_hellos_per_address": 14, "forget_strangers_after_seconds": 0,
                                              "max_pending_bytes": 20, "max_pending_bytes_per_address": 21},
      "workers": 99, "defaultPermission": [["admin", "config"], ["default", "read"]],
      "logging": {"log_level": "error", "debug_level": "l2", "log_file": "f"},
      "ssl": {"self_signed_tls_certificate_allowed": false, "certs_path": "g", "ca_file": "h", "cipher_list": "i",
              "verify_peer": false},
      "redo_log": {"path": "j", "max_entries_per_file": 2, "max_size_per_file_bytes": 3, "max_files_per_log": 4,
                   "flush_after_write": false, "automatic_recovery": false, "write_encrypted_values": false,
                   "min_available_disk_space_threshold_mb": 5, "min_available_disk_space_percent": 14,
                   "max_bytes_per_log": 15, "max_open_files": 10},
      "qos": {"default_queue_length": 6, "max_queue_bytes": 12, "max_queue_bytes_per_link": 16},
      "max_send_queue_length": 7, "max_list_children": 11,
      "max_send_queue_bytes": 20000000, "max_send_queue_bytes_in_all": 20000000, "max_streams_per_link": 13,
      "max_subscriptions_per_link": 17, "max_message_seconds": 22,
      "serializer": {"serialization_frequency": -1, "serialize_values": false, "max_value_bytes": 8,
                     "max_saved_bytes": 21},
      "data": {"max_nodes": 9}, "memory": {"ceiling_bytes": 18, "ceiling_percent": 19}})";
  const BrokerOptions options = read(document);
  EXPECT_EQ(options.get_engine_configuration().memory_ceiling_bytes, 18U);
  EXPECT_EQ(options.get_max_message_seconds(), 22U);
  EXPECT_EQ(options.get_admission_settings().max_pending_bytes_per_address, 21U);
  // The protocol `ipv6` gives the address that stands for all IPv6 interfaces.
  EXPECT_EQ(options.get_http_address(), "::");
  EXPECT_EQ(options.get_default_permissions().get_default_permission(), PermissionLevel::read);
  // Without the old file, the comparison below can only succeed on what `persist_options` writes.
  fs::remove("broker.json");
  options.persist_options();
  // Parsed values are compared, so differences in blanks and line breaks do not count. A setting
  // that is read but not written, or written without having been given, fails the test.
  EXPECT_EQ(json_parse(test::read_text("broker.json")), json_parse(document));
  // The comma in the pattern shows that the number is written whole, as `-1` and not as `-1.0`.
  EXPECT_THAT(test::read_text("broker.json"), testing::HasSubstr(R"("serialization_frequency": -1,)"));
}

TEST_F(BrokerOptionsTest, OldKeysCountUnlessTheNewOnesAreGiven) {
  // One tuple for each document compares four settings at once, and a failure prints them
  // together.
  const auto summary = [](const BrokerOptions& options) {
    return std::tuple(options.get_log_options().debug_level, options.get_redo_log_settings().path,
                      options.get_qos_settings().default_queue_length, options.get_max_send_queue_length());
  };
  // The closing brace is left off, so the same beginning can end at once or go on with the new
  // keys.
  const std::string old = R"({"log_level": "debug", "storage": {"path": "old"}, "maxQueue": 1, "maxSendQueue": 2)";
  // The old `log_level` of `debug` comes out as debug level `l4`, and the old path and the two
  // queue lengths are taken over as given.
  EXPECT_EQ(summary(read(old + "}")), std::tuple(DebugLevel::l4, "old", 1U, 2U));
  // Old and new keys now stand in one document and disagree on each of the four: `l4` gives way to
  // `no`, `old` to `new`, 1 to 3 and 2 to 4.
  EXPECT_EQ(summary(read(old + R"(, "logging": {"debug_level": "no"}, "redo_log": {"path": "new"},
                                  "qos": {"default_queue_length": 3}, "max_send_queue_length": 4})")),
            std::tuple(DebugLevel::no, "new", 3U, 4U));
}

TEST_F(BrokerOptionsTest, ADefaultListGrantsNoMoreAfterARestart) {
  BrokerOptions options(loader);
  // This list names `admin` alone and has no entry for anyone else.
  options.set_default_permissions(PermissionList({{"admin", PermissionLevel::config}}));
  options.persist_options();
  const PermissionList reread = BrokerOptions(loader).get_default_permissions();
  EXPECT_TRUE(reread.check_permission({"admin"}, PermissionLevel::config));
  // A group without an entry must be refused even `list` once the file has been read again; a
  // default that slipped in while writing or reading would show here.
  EXPECT_FALSE(reread.check_permission({"other"}, PermissionLevel::list));
}

// Each row must make `parse` fail, log its reason and leave the file alone. The positions in the
// parser's messages count from 1: in the second document the third line is `  "x": }`, whose
// brace, where a value should stand, is at column 8. Several numbers lie just outside their range,
// such as 4294967296 for a limit of 4294967295, 101 for a percentage, and 16777216 for a setting
// that must be larger than that.
TEST_F(BrokerOptionsTest, ABadFileIsLoggedAndKept) {
  // The document, the reason as it has always been given, and what follows it: the key and what it takes.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"{broken", "JSON parse error: line 1, column 2: Missing a name for object member.", ""},
      {"{\n  \"workers\": 1,\n  \"x\": }", "JSON parse error: line 3, column 8: Invalid value.", ""},
      {"[]", "not a map", ""},
      {R"({"https": {"enabled": false}})", "You have to enable either https or http to run the broker.",
       "Set `https.enabled` or `http.enabled` to true."},
      {R"({"http": {"port": 70000}})", "Option value error: `http.port`",
       "`http.port` must be a whole number from 1 to 65535, not 70000"},
      {R"({"https": {"port": 0}})", "Option value error: `https.port`",
       "`https.port` must be a whole number from 1 to 65535, not 0"},
      {R"({"http": {"port": "8100"}})", "Option value error: `http.port`",
       R"(`http.port` must be a whole number from 1 to 65535, not "8100")"},
      {R"({"http": {"enabled": 1}})", "Option value error: `http.enabled`",
       "`http.enabled` must be true or false, not 1"},
      {R"({"http": 8100})", "Option value error: `http`", "`http` must be an object, not 8100"},
      {R"({"workers": -1})", "Option value error: `workers`",
       "`workers` must be a whole number from 1 to 18446744073709551615, not -1"},
      {R"({"workers": 0})", "Option value error: `workers`",
       "`workers` must be a whole number from 1 to 18446744073709551615, not 0"},
      {R"({"maxSendQueue": 4294967296})", "Option value error: `maxSendQueue`",
       "`maxSendQueue` must be a whole number from 0 to 4294967295, not 4294967296"},
      {R"({"http": {"protocol": "IPv4"}})", "Option value error",
       R"(`http.protocol` must be dualstack, ipv4 or ipv6, not "IPv4")"},
      {R"({"defaultPermission": [["default"]]})", "Option value error", "`defaultPermission` must be a list of"},
      {R"({"defaultPermission": [["default", "all"]]})", "Invalid permission level",
       R"(level none, list, read, write, config or never, not [["default","all"]])"},
      {R"({"log_level": "verbose"})", "Option value error", R"(`log_level` must be info, warning (or warn))"},
      {R"({"logging": {"log_level": "loud"}})", "Option value error", R"(`logging.log_level` must be)"},
      {R"({"logging": {"debug_level": "l6"}})", "Option value error",
       R"(`logging.debug_level` must be no or l1 to l5, not "l6")"},
      {R"({"logging": {"log_file": "no/such"}})", "for broker log file: no/such",
       R"(`logging.log_file` must be a file that can be written, in a folder that exists, not "no/such")"},
      {R"({"logging": {"log_file": "/proc/version"}})", "log_file '/proc/version' cannot be opened for writing", ""},
      {R"({"ssl": {"cipher_list": "BOGUS"}})",
       R"(`ssl.cipher_list` must be a cipher list that OpenSSL knows, not "BOGUS")", ""},
      {R"({"https": {"cipher_list": "BOGUS"}})",
       R"(`https.cipher_list` must be a cipher list that OpenSSL knows, not "BOGUS")", ""},
      {R"({"redo_log": {"path": ""}})", "redo_log setting 'base_path' cannot be empty",
       "`redo_log.path` must name a folder"},
      {R"({"ssl": {"certs_path": "no/such"}})", "/no/such' could not be created - No such file or directory",
       "`ssl.certs_path` must name a folder that can be made there"},
      {R"({"qos": {"default_queue_length": 0}})", "qos setting 'default_queue_length' cannot be set to 0", ""},
      {R"({"serializer": {"serialization_frequency": 0.5}})", "Option value error",
       "`serializer.serialization_frequency` must be a whole number of milliseconds, or negative for never, not 0.5"},
      {R"({"max_send_queue_length": 0})", "setting 'max_send_queue_length' cannot be set to 0", ""},
      {R"({"admission": {"max_links": 0}})", "Option value error",
       "`admission.max_links` must be a whole number from 1 to 4294967295, not 0"},
      {R"({"admission": {"max_pending": -1}})", "Option value error",
       "`admission.max_pending` must be a whole number from 1 to"},
      {R"({"admission": {"max_links": 4294967296}})", "Option value error", "`admission.max_links` must be"},
      {R"({"admission": []})", "Option value error: `admission` must be an object, not []", ""},
      {R"({"admission": {"forget_strangers_after_seconds": 3155760001}})", "",
       "`admission.forget_strangers_after_seconds` must be a whole number from 0 to 3155760000"},
      {R"({"max_send_queue_bytes": 16777216})", "setting 'max_send_queue_bytes' must be larger than 16777216", ""},
      {R"({"redo_log": {"min_available_disk_space_percent": 101}})",
       "redo_log setting 'min_available_disk_space_percent' cannot be above 100",
       "`redo_log.min_available_disk_space_percent` is a share of the disk"},
      {R"({"redo_log": {"max_bytes_per_log": -1}})", "Option value error", "`redo_log.max_bytes_per_log` must be"},
      {R"({"qos": {"max_queue_bytes_per_link": true}})", "Option value error",
       "`qos.max_queue_bytes_per_link` must be"},
      {R"({"max_send_queue_bytes": 20000000, "max_send_queue_bytes_in_all": 19999999})",
       "setting 'max_send_queue_bytes_in_all' must be 0 or at least 'max_send_queue_bytes'", ""},
      {R"({"max_streams_per_link": -1})", "Option value error", "`max_streams_per_link` must be"},
      {R"({"max_subscriptions_per_link": "many"})", "Option value error", "`max_subscriptions_per_link` must be"},
      {R"({"memory": {"ceiling_percent": 0}})", "Option value error",
       "`memory.ceiling_percent` must be a whole number from 1 to 100, not 0"},
      {R"({"memory": {"ceiling_percent": 101}})", "Option value error",
       "`memory.ceiling_percent` must be a whole number from 1 to 100, not 101"},
      // A key one edit from a known one, which would be ignored, names both.
      {R"({"allowAllLink": false})", "`allowAllLink` is no setting, but one edit from `allowAllLinks`", ""},
      {R"({"admission": {"max_link": 5}})", "`admission.max_link` is no setting", "from `admission.max_links`"},
      {R"({"logging": {"Log_Level": "error"}})", "`logging.Log_Level` is no setting", "from `logging.log_level`"},
      {R"({"htpt": {"enabled": true}})", "`htpt` is no setting, but one edit from `http`", ""},
      {R"({"allowAllLinkz": false})", "`allowAllLinkz` is no setting, but one edit from `allowAllLinks`", ""},
      {R"({"https": {"porrt": 1}})", "`https.porrt` is no setting, but one edit from `https.port`", ""},
      {R"({"qos": {"default_queue_lenght": 5}})", "`qos.default_queue_lenght`", "from `qos.default_queue_length`"},
  };
  // The last rows show what counts as one edit: a missing letter (`allowAllLink`), an extra one
  // (`porrt`), a wrong one (`allowAllLinkz`) and two neighbours swapped (`htpt`, `lenght`).
  // `Log_Level` differs in two letters, but only in their case, and is matched as well.
  for (const auto& [document, reason, naming] : cases) {
    // A new capture for each row, made before the file is read, so that a line from an earlier row
    // cannot satisfy this one and nothing logged while reading is missed.
    const test::LogCapture log;
    BrokerOptions options = read(document);
    // Building the options from a bad document does not throw; the failure comes out as the result
    // of `parse`.
    EXPECT_EQ(parse(options), BrokerOptions::failed) << document;
    // The parts have to be found in the same line, not spread over several.
    EXPECT_THAT(log.lines(), testing::Contains(AllOf(testing::HasSubstr("(3059)"), testing::HasSubstr(reason),
                                                     testing::HasSubstr(naming))))
        << document;
    // The file must not be replaced by the defaults, so whoever wrote it can still correct it.
    EXPECT_EQ(test::read_text("broker.json"), document);
  }
}

TEST_F(BrokerOptionsTest, TheCommandLineOverridesOnlyWhatItGives) {
  BrokerOptions options = read(R"({"workers": 5, "https": {"port": 2}, "logging": {"log_level": "error"}})");
  // `-p` sets the port of `http` only, so port 2 of `https` stays, as do the 5 workers and the log
  // level from the file. The debug level is accepted in upper case.
  ASSERT_EQ(parse(options, {"-p", "1", "-d", "L3"}), BrokerOptions::start);
  EXPECT_EQ(std::tuple(options.get_http_port(), options.get_https_port(), options.get_worker_count()),
            std::tuple(1, 2, 5U));
  EXPECT_EQ(options.get_log_options().level, LoggingLevel::error);
  EXPECT_EQ(options.get_log_options().debug_level, DebugLevel::l3);
  // The same options are parsed again for each word, so a later command line replaces what an
  // earlier one set. Both spellings count in any of these cases, on the command line and in the
  // file alike.
  for (const char* word : {"warn", "WARNING", "Warn"}) {
    ASSERT_EQ(parse(options, {"-l", word}), BrokerOptions::start) << word;
    EXPECT_EQ(options.get_log_options().level, LoggingLevel::warning) << word;
    EXPECT_EQ(read(R"({"logging": {"log_level": ")" + std::string(word) + R"("}})").get_log_options().level,
              LoggingLevel::warning)
        << word;
  }

  // Numbers out of range, a file in a folder that does not exist and an unknown option. `debug` is
  // refused as a level here, although the old `log_level` key in the file takes it.
  for (const char* bad :
       {"--port=-1", "--port_s=70000", "--workers=-1", "--log_level=debug", "--log_file=no/such", "--x"}) {
    // A bad command line is expected to raise an error, whereas a bad file makes `parse` return
    // `failed`.
    EXPECT_ERROR(parse(options, {bad}), config_error::option_parse_error) << bad;
  }
}

}  // namespace
}  // namespace drovan
