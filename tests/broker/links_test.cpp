#include <future>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include "broker/handshake/connection_attempts.h"
#include "broker/links/conns_file.h"
#include "broker/links/link_names.h"
#include "broker/tokens/token_handler.h"
#include "node/node_actor.h"
#include "support/expect_error.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_system.h"
#include "support/wait.h"

namespace drovan {
namespace {

using namespace std::chrono_literals;
using enum ConnsFile::Added;

DsId dsid_of(std::string_view name, char hash) { return {name, std::string(43, hash)}; }

class ConnsFileTest : public testing::Test {
 protected:
  std::vector<ConnsFile::Added> add(std::vector<ConnsFileEntry> entries) { return file.add_entries(entries); }
  std::string text() const { return test::read_text(folder / "conns.json"); }

  test::TempDir folder;
  test::LogCapture log;
  ConnsFile file{std::make_unique<FileConnsLoaderWriter>(folder.path())};
  const ConnsFileEntry first{"a", dsid_of("a", 'A'), "dsa/link", "plant"};
  const std::string first_fields =
      R"({"a":{"$is":"dsa/link","$$dsId":")" + first.dsid.get_id() + R"(","$group":"plant")";
};

TEST_F(ConnsFileTest, ANameBelongsToOneDsId) {
  EXPECT_TRUE(file.load().empty());
  EXPECT_EQ(text(), "{}");
  EXPECT_THAT(add({first}), testing::ElementsAre(appended));
  EXPECT_THAT(add({first, {"a", dsid_of("a", 'B')}, {"b", dsid_of("b", 'B')}}),
              testing::ElementsAre(already_there, name_taken, appended));
  file.remove_entries({"b", "unknown"});
  EXPECT_EQ(text(), first_fields + "}}");
  EXPECT_EQ(std::filesystem::status(folder / "conns.json").permissions(), std::filesystem::perms(0640));
}

TEST_F(ConnsFileTest, NestsPermissionListsByTheirPaths) {
  const PermissionList list({{"default", PermissionLevel::read}});
  const std::string member = R"("?permissions":[["default","read"]])";
  add({first});
  for (const char* path : {"/", "/x/$is"}) file.add_or_update_permissions("a", path, list);
  EXPECT_EQ(text(), first_fields + "," + member + R"(,"x":{"$is":{)" + member + "}}}}");
  EXPECT_THAT(file.load().at(0).permissions, testing::ElementsAre(std::pair("/", list), std::pair("/x/$is", list)));

  file.add_or_update_permissions("a", "/x/$is", PermissionList());
  for (const char* path : {"/$is", "/$group/x", "/x/?permissions"}) {
    EXPECT_ERROR(file.add_or_update_permissions("a", path, list), broker_error::rapidjson_error) << path;
  }
  EXPECT_ERROR(file.add_or_update_permissions("b", "/", list), broker_error::conns_json_name_not_found, "b");
  EXPECT_EQ(text(), first_fields + "," + member + "}}");
}

TEST_F(ConnsFileTest, NeverOverwritesADamagedFile) {
  const std::pair<std::string, std::error_code> cases[] = {
      {"", broker_error::json_parse_error},
      {"[]", orn_error::illegal_variant_operation},
      {R"({"a":{"$is":"dsa/link"}})", orn_error::illegal_variant_operation},
      {R"({"a":{"$is":"dsa/link","$$dsId":"short"}})", dsa_protocol_error::malformed_dsid},
      {first_fields + R"(,"x":5}})", broker_error::invalid_permission_list_format},
  };
  const std::string named = " " + (folder.path() / "conns.json").string() + ", which the broker never overwrites";
  for (const auto& [damaged, code] : cases) {
    test::write_text(folder / "conns.json", damaged);
    try {
      add({{"b", dsid_of("b", 'B')}});
      ADD_FAILURE() << damaged;
    } catch (const exception& failure) {
      EXPECT_EQ(failure.code(), code) << damaged;
      EXPECT_THAT(failure.what(), testing::HasSubstr(named)) << damaged;
    }
    EXPECT_EQ(text(), damaged);
  }
}

TEST_F(ConnsFileTest, AddsInPlaceAndDropsAnAdditionThatACrashCutShort) {
  add({first});
  // A whole rewrite renames a new file over the old one.
  const auto inode = [&] {
    struct stat status {};
    ::stat((folder / "conns.json").c_str(), &status);
    return status.st_ino;
  };
  const auto before = inode();
  add({{"b", dsid_of("b", 'B')}});
  EXPECT_EQ(inode(), before);
  const std::string whole = text();
  EXPECT_EQ(whole, first_fields + R"(},"b":{"$is":"","$$dsId":")" + dsid_of("b", 'B').get_id() + R"(","$group":""}})");

  // What the disk holds when the closing brace was not replaced yet, after other entries and after none.
  const std::string first_only = first_fields + "}}";
  const std::string b_only = R"({"b":)" + whole.substr(first_fields.size() + 6);
  for (const auto& [old_text, new_text] : {std::pair(first_only, whole), std::pair(std::string("{}"), b_only)}) {
    const std::string cut_short = old_text + new_text.substr(old_text.size(), 20);
    test::write_text(folder / "conns.json", cut_short);
    ConnsFile reopened{std::make_unique<FileConnsLoaderWriter>(folder.path())};
    EXPECT_EQ(reopened.load().size(), old_text.size() > 2) << cut_short;
    EXPECT_EQ(text(), old_text);
    std::vector<ConnsFileEntry> again{{"b", dsid_of("b", 'B')}};
    EXPECT_THAT(reopened.add_entries(again), testing::ElementsAre(appended));
    EXPECT_EQ(text(), new_text);
  }
  EXPECT_EQ(log.count("Dropping an addition that a crash cut short"), 2);
}

TEST(LinkNames, GrowByTheHashUntilItIsUsedUp) {
  LinkNames names;
  const DsId dsid = dsid_of("thermo", 'X');
  for (std::size_t length = 6; length <= dsid.get_id().size(); ++length) {
    EXPECT_EQ(names.generate_unique_name(dsid), dsid.get_id().substr(0, length));
  }
  EXPECT_ERROR(names.generate_unique_name(dsid), broker_error::conns_json_duplicate_name);
  names.release("thermo-");
  EXPECT_EQ(names.generate_unique_name(dsid), "thermo-");
  EXPECT_ERROR(names.generate_unique_name(dsid_of("a/b", 'X')), orn_error::invalid_name_characters);
}

TEST(ConnectionAttempts, AreAnAddressesOwnAreReplacedAfterASecondUsedOnceAndExpire) {
  ConnectionAttempts attempts;
  const ConnectionAttempts::TimePoint start;
  const DsId a = dsid_of("a", 'A'), b = dsid_of("b", 'B');
  const std::string link = "10.0.0.1", stranger = "10.0.0.2";
  attempts.store({.parameters = {a}, .address = link, .salt = "old", .created = start});
  attempts.store({.parameters = {b}, .address = link, .created = start});
  EXPECT_TRUE(attempts.is_too_soon(a, link, start + 999ms));
  EXPECT_FALSE(attempts.is_too_soon(a, stranger, start + 999ms));
  attempts.store({.parameters = {a}, .address = stranger, .salt = "stranger's", .created = start + 999ms});
  EXPECT_FALSE(attempts.is_too_soon(a, link, start + 1s));
  attempts.store({.parameters = {a}, .address = link, .salt = "new", .created = start + 1s});
  EXPECT_EQ(attempts.next_expiry(), start + 90s);

  EXPECT_FALSE(attempts.take(b, link, start + 90s));
  EXPECT_EQ(attempts.take(a, link, start + 90s).value().salt, "new");
  EXPECT_FALSE(attempts.take(a, link, start + 90s));
  EXPECT_EQ(attempts.next_expiry(), start + 999ms + 90s);
  attempts.expire(start + 999ms + 90s);
  EXPECT_FALSE(attempts.next_expiry());
}

// An address, which for IPv6 is its /64, holds its quota of attempts; past the bound of all, the oldest go.
TEST(ConnectionAttempts, HoldTheirQuotaForEachAddressAndTheirBoundInAll) {
  ConnectionAttempts attempts(3, 2);
  const ConnectionAttempts::TimePoint start;
  const auto store = [&](char hash, const std::string& address) {
    attempts.store({.parameters = {dsid_of("a", hash)}, .address = address, .created = start});
  };
  store('A', "2001:db8:0:1::1");
  store('B', "2001:db8:0:1::2");
  EXPECT_FALSE(attempts.has_room(dsid_of("a", 'C'), "2001:db8:0:1:ffff::3"));
  EXPECT_TRUE(attempts.has_room(dsid_of("a", 'A'), "2001:db8:0:1::1"));  // a hello again replaces its last
  EXPECT_TRUE(attempts.has_room(dsid_of("a", 'C'), "2001:db8:0:2::1"));

  store('C', "::ffff:127.0.0.2");
  store('D', "127.0.0.2");
  EXPECT_FALSE(attempts.find(dsid_of("a", 'A'), "2001:db8:0:1::1", start));
  EXPECT_TRUE(attempts.find(dsid_of("a", 'B'), "2001:db8:0:1::2", start));
  EXPECT_FALSE(attempts.has_room(dsid_of("a", 'E'), "::ffff:127.0.0.2"));  // the same address as 127.0.0.2
  EXPECT_TRUE(attempts.has_room(dsid_of("a", 'E'), "2001:db8:0:1::9"));
  EXPECT_TRUE(attempts.take(dsid_of("a", 'D'), "127.0.0.2", start));
  EXPECT_TRUE(attempts.has_room(dsid_of("a", 'E'), "127.0.0.2"));
}

// A hello holds a name for its link, and room under the bound, only for as long as its attempt lives.
TEST(LinkRegistry, ReservesNamesWithinTheBoundUntilTheLastAttemptGoes) {
  test::TempDir folder;
  test::TestSystem system;
  const auto registry =
      std::make_shared<LinkRegistry>(*system, folder.path(), nullptr, AdmissionSettings{.max_links = 2});
  const auto hello = [&](const DsId& dsid) {
    auto admission = std::make_shared<LinkAdmission>();
    admission->reservation = registry->reserve(dsid, {}).reservation;
    return admission;
  };
  ConnectionAttempts attempts;
  const ConnectionAttempts::TimePoint start;
  attempts.store(
      {.parameters = {dsid_of("a", 'A')}, .address = "x", .created = start, .admission = hello(dsid_of("a", 'A'))});
  attempts.store({.parameters = {dsid_of("a", 'A')},
                  .address = "y",
                  .created = start + 10s,
                  .admission = hello(dsid_of("a", 'A'))});
  const auto second = hello(dsid_of("a", 'B'));
  EXPECT_EQ(second->reservation->name(), "a-");
  EXPECT_FALSE(hello(dsid_of("c", 'C'))->reservation);

  attempts.expire(start + 90s);
  EXPECT_FALSE(hello(dsid_of("c", 'C'))->reservation);
  attempts.expire(start + 100s);
  EXPECT_EQ(hello(dsid_of("a", 'C'))->reservation->name(), "a");
  EXPECT_EQ(registry->reserve(dsid_of("a", 'B'), {}).reservation, second->reservation);
  EXPECT_FALSE(registry->path_of(dsid_of("a", 'B')));
}

/// Keeps "conns.json" in its folder, but holds up each rewrite until the test lets it go on, or fail.
class HeldWriter final : public FileConnsLoaderWriter {
 public:
  HeldWriter(const std::filesystem::path& folder, std::shared_future<bool> go_on)
      : FileConnsLoaderWriter(folder), go_on_(std::move(go_on)) {}

  void do_write_conns(std::string_view text) override {
    writing.set_value();
    if (!go_on_.get()) throw exception(broker_error::internal_error, "the disk is full");
    FileConnsLoaderWriter::do_write_conns(text);
  }

  std::promise<void> writing;

 private:
  std::shared_future<bool> go_on_;
};

// While a worker clears the links that are away, rewriting the file, a network thread finds what it needs of the
// registry at once. The file decides: without it the links stay as they were.
TEST(LinkRegistry, ANetworkThreadNeverWaitsForTheFileThatClearingRewrites) {
  for (const bool written : {true, false}) {
    SCOPED_TRACE(written ? "written" : "refused");
    test::TempDir folder;
    test::LogCapture log;
    const auto entry = [](char name) {
      return "\"" + std::string(1, name) + R"(":{"$is":"dsa/link","$$dsId":")" +
             dsid_of(std::string(1, name), static_cast<char>(std::toupper(name))).get_id() + "\"}";
    };
    test::write_text(folder / "conns.json", "{" + entry('a') + "," + entry('b') + "}");
    test::TestSystem system(test::configuration_with(2), [](ISystem& self) { return NodeActor::create_root(self); });
    std::promise<void> downstream;
    orn_sdk::NodeBuilder builder("/");
    builder.make_node("downstream", "node");
    system->call_actor("/", &NodeActor::add_nodes, builder, [&](auto&&...) { downstream.set_value(); });
    downstream.get_future().wait();

    std::promise<bool> go_on;
    auto writer = std::make_unique<HeldWriter>(folder.path(), go_on.get_future().share());
    std::future<void> writing = writer->writing.get_future();
    const auto registry = std::make_shared<LinkRegistry>(*system, std::move(writer), nullptr, AdmissionSettings{});
    std::promise<void> initialized;
    registry->initialize([&](auto&&...) { initialized.set_value(); });
    initialized.get_future().wait();  // once the links have their nodes

    auto clearing = std::async(std::launch::async, [&] { registry->clear_conns([] {}); });
    writing.wait();
    std::promise<bool> answered;
    boost::asio::post(system->get_io_network_context(), [&] {
      registry->end_if_peer_left(dsid_of("a", 'A'), [&](bool is_free) {
        answered.set_value(is_free && !registry->path_of(dsid_of("b", 'B')));
      });
    });
    const bool answered_at_once = answered.get_future().wait_for(test::patience / 4) == std::future_status::ready;
    go_on.set_value(written);
    EXPECT_TRUE(answered_at_once);
    if (written) {
      EXPECT_NO_THROW(clearing.get());
      EXPECT_FALSE(registry->path_of(dsid_of("a", 'A')));
      EXPECT_EQ(test::read_text(folder / "conns.json"), "{}");
    } else {
      EXPECT_ANY_THROW(clearing.get());
      EXPECT_EQ(registry->path_of(dsid_of("a", 'A')), NodePath("/downstream/a"));
      EXPECT_EQ(registry->path_of(dsid_of("b", 'B')), NodePath("/downstream/b"));
    }
    system->stop();
  }
}

}  // namespace
}  // namespace drovan
