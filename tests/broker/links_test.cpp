/*
 * Checks how the broker remembers its links: the conns.json file, the names given to links, the
 * handshake attempts that wait for their proof, and the registry that joins these. The file tests
 * compare the exact text on disk, since additions are made in place and a damaged file must stay
 * as it was. The attempt tests pass every time in as an argument, so that seconds and minutes go
 * by without sleeping. The last test runs the registry with a real system and a writer it can hold
 * up, to show that a slow disk does not stall a network thread.
 */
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

// The id is the name, a dash and the one character 43 times. Two DsIds with the same name and
// different characters therefore compete for one link name.
DsId dsid_of(std::string_view name, char hash) { return {name, std::string(43, hash)}; }

class ConnsFileTest : public testing::Test {
 protected:
  std::vector<ConnsFile::Added> add(std::vector<ConnsFileEntry> entries) { return file.add_entries(entries); }
  std::string text() const { return test::read_text(folder / "conns.json"); }

  test::TempDir folder;
  test::LogCapture log;
  // Declared after the folder, whose path it needs and which has to outlive it.
  ConnsFile file{std::make_unique<FileConnsLoaderWriter>(folder.path())};
  const ConnsFileEntry first{"a", dsid_of("a", 'A'), "dsa/link", "plant"};
  // The text of the file with this one entry, short of its last two braces: one closes the entry,
  // the other the whole. Tests append "}}" for the complete file, or put further members before
  // it.
  const std::string first_fields =
      R"({"a":{"$is":"dsa/link","$$dsId":")" + first.dsid.get_id() + R"(","$group":"plant")";
};

TEST_F(ConnsFileTest, ANameBelongsToOneDsId) {
  // Loading where no file exists yet gives no entries, and leaves an empty object on disk.
  EXPECT_TRUE(file.load().empty());
  EXPECT_EQ(text(), "{}");
  EXPECT_THAT(add({first}), testing::ElementsAre(appended));
  // There is one result for each entry, in their order. A taken name does not stop the entries
  // after it, so "b" is still appended.
  EXPECT_THAT(add({first, {"a", dsid_of("a", 'B')}, {"b", dsid_of("b", 'B')}}),
              testing::ElementsAre(already_there, name_taken, appended));
  // An unknown name is passed over, and what remains is the text from before "b" came, byte for
  // byte.
  file.remove_entries({"b", "unknown"});
  EXPECT_EQ(text(), first_fields + "}}");
  EXPECT_EQ(std::filesystem::status(folder / "conns.json").permissions(), std::filesystem::perms(0640));
}

TEST_F(ConnsFileTest, NestsPermissionListsByTheirPaths) {
  const PermissionList list({{"default", PermissionLevel::read}});
  const std::string member = R"("?permissions":[["default","read"]])";
  add({first});
  // Each part of a path becomes a nested object, and the list sits in the last one under
  // "?permissions". For "/" that is the link's entry itself; "/x/$is" gives "x", and within it
  // "$is", even though the entry has an "$is" of its own.
  for (const char* path : {"/", "/x/$is"}) file.add_or_update_permissions("a", path, list);
  EXPECT_EQ(text(), first_fields + "," + member + R"(,"x":{"$is":{)" + member + "}}}}");
  EXPECT_THAT(file.load().at(0).permissions, testing::ElementsAre(std::pair("/", list), std::pair("/x/$is", list)));

  // An empty list removes the path's member and the objects left empty around it: "x" is gone from
  // the text at the end.
  file.add_or_update_permissions("a", "/x/$is", PermissionList());
  // The first two paths meet members of the entry that are strings and cannot hold an object; the
  // third would nest under the key that holds the lists. The text below shows that none of these
  // refusals changed the file.
  for (const char* path : {"/$is", "/$group/x", "/x/?permissions"}) {
    EXPECT_ERROR(file.add_or_update_permissions("a", path, list), broker_error::rapidjson_error) << path;
  }
  EXPECT_ERROR(file.add_or_update_permissions("b", "/", list), broker_error::conns_json_name_not_found, "b");
  EXPECT_EQ(text(), first_fields + "," + member + "}}");
}

TEST_F(ConnsFileTest, NeverOverwritesADamagedFile) {
  // In turn: no JSON at all, an array in place of the object, an entry without a DsId, a DsId that
  // is too short, and a number where nested permissions belong.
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
      // One ConnsFile goes through all the cases, so it has to read the text anew before each
      // addition to notice the damage. If it does not throw, the next line fails the test.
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
    // The inode stays the same while a file is written in place, and differs once another file has
    // been renamed over it, as the old one still exists while the new one is made.
    return status.st_ino;
  };
  const auto before = inode();
  add({{"b", dsid_of("b", 'B')}});
  EXPECT_EQ(inode(), before);
  const std::string whole = text();
  EXPECT_EQ(whole, first_fields + R"(},"b":{"$is":"","$$dsId":")" + dsid_of("b", 'B').get_id() + R"(","$group":""}})");

  // What the disk holds when the closing brace was not replaced yet, after other entries and after none.
  const std::string first_only = first_fields + "}}";
  // Skips the 6 characters },"b": after the first entry's fields, which leaves the object of "b"
  // and the brace that closes the whole.
  const std::string b_only = R"({"b":)" + whole.substr(first_fields.size() + 6);
  for (const auto& [old_text, new_text] : {std::pair(first_only, whole), std::pair(std::string("{}"), b_only)}) {
    // An addition starts on the old closing brace, but that byte is replaced last. After a crash
    // the complete old text is therefore still there, followed by a piece of the new one, here 20
    // characters.
    const std::string cut_short = old_text + new_text.substr(old_text.size(), 20);
    test::write_text(folder / "conns.json", cut_short);
    ConnsFile reopened{std::make_unique<FileConnsLoaderWriter>(folder.path())};
    // The comparison gives 1 or 0, the number of entries expected: the old text "{}" is 2
    // characters long and holds none, the other holds "a".
    EXPECT_EQ(reopened.load().size(), old_text.size() > 2) << cut_short;
    // Loading has cut the torn tail off the file itself, so the addition can be made again on a
    // whole text.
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
  // Starts at 6, the length of "thermo". The seventh character is the dash, and each call after
  // that takes one more of the hash, until the whole id of 50 characters is in use.
  for (std::size_t length = 6; length <= dsid.get_id().size(); ++length) {
    EXPECT_EQ(names.generate_unique_name(dsid), dsid.get_id().substr(0, length));
  }
  EXPECT_ERROR(names.generate_unique_name(dsid), broker_error::conns_json_duplicate_name);
  // A released name can be given again, and the shortest free one is chosen: "thermo" is still
  // taken.
  names.release("thermo-");
  EXPECT_EQ(names.generate_unique_name(dsid), "thermo-");
  EXPECT_ERROR(names.generate_unique_name(dsid_of("a/b", 'X')), orn_error::invalid_name_characters);
}

// Names that look the same must not stand side by side: a new one may hold nothing that cannot be seen.
TEST(LinkNames, NameTheFirstCharacterThatCannotBeSeen) {
  // Each name stands with the code point that must be reported, or with none if the name may be
  // used. Accents, other scripts, emoji and plain spaces pass. Where a name holds two unseen
  // characters, the first counts.
  for (const auto& [name, unseen] : std::vector<std::pair<std::string, std::optional<char32_t>>>{
           {"meter", {}},
           {"caf\u00e9 \u65e5\u672c \U0001F600", {}},
           {"me\u200bter", 0x200B},       // zero-width space
           {"a\u200db", 0x200D},          // zero-width joiner
           {"\u202eretem", 0x202E},       // right-to-left override
           {"a\u2066b\u2069", 0x2066},    // an isolate, the first of two
           {"line\u2028two", 0x2028},     // line separator
           {"para\u2029", 0x2029},        // paragraph separator
           {"soft\u00adhyphen", 0x00AD},  // format, though some fonts draw it
           {"c1\u0085", 0x0085},          // next line, a control of Latin-1
           {"del\x7f", 0x7F},
           {"bom\ufeff", 0xFEFF},
           {"tag\U000E0041", 0xE0041},  // a tag letter
           {"\u0600x", 0x0600},         // the first of the ranges
           {"\U000E007F", 0xE007F},     // and the last
           {"\u2065", {}},              // unassigned between two ranges
       }) {
    EXPECT_EQ(first_unseen_character(name), unseen) << name;
  }
  EXPECT_THAT(unseen_character_in_name(0x200B).what(), testing::HasSubstr("the name holds U+200B, a control or"));
  EXPECT_THAT(unseen_character_in_name(0xE0041).what(), testing::HasSubstr("U+E0041"));
}

// Anybody can send hellos in a link's name, from its own address too; only the one whose auth comes back is the link's.
TEST(ConnectionAttempts, OnlyTheProofOfAKeySpendsItsLinksSecond) {
  ConnectionAttempts attempts;
  const ConnectionAttempts::TimePoint start;
  const DsId a = dsid_of("a", 'A'), b = dsid_of("b", 'B');
  const std::string link = "10.0.0.1", stranger = "10.0.0.2";
  // The link's own attempt, and the only one with a salt, which later shows that take() returned
  // this one and not a newer hello in the same name.
  attempts.store({.parameters = {a}, .address = link, .salt = "link's", .auth = "proof", .created = start});
  for (const auto& [address, auth] : {std::pair(link, "f1"), std::pair(link, "f2"), std::pair(stranger, "f3")}) {
    attempts.store({.parameters = {a}, .address = address, .auth = auth, .created = start + 1ms});
    EXPECT_FALSE(attempts.is_too_soon(a, start + 2ms));  // a hello that nobody has proved holds up no other
  }
  attempts.store({.parameters = {b}, .address = link, .auth = "b's", .created = start + 1ms});

  // Nothing but the exact auth counts: no prefix, no added character, and not "f3", which belongs
  // to the attempt from the other address. A wrong guess uses nothing up, as the next line shows.
  for (const char* guess : {"", "proo", "proof ", "f3"}) EXPECT_FALSE(attempts.take(a, link, guess, start + 3ms));
  EXPECT_TRUE(attempts.contains(a, link, start + 3ms));
  EXPECT_EQ(attempts.take(a, link, "proof", start + 3ms).value().salt, "link's");
  EXPECT_FALSE(attempts.contains(a, link, start + 3ms));  // the others in its name from there went with it
  EXPECT_TRUE(attempts.contains(a, stranger, start + 3ms));
  EXPECT_TRUE(attempts.contains(b, link, start + 3ms));

  // The second counts from the hello that was proved, for the DsId from any address.
  EXPECT_TRUE(attempts.is_too_soon(a, start + 999ms));
  EXPECT_FALSE(attempts.is_too_soon(b, start + 999ms));
  EXPECT_FALSE(attempts.is_too_soon(a, start + 1s));
  EXPECT_FALSE(attempts.take(a, stranger, "proof", start + 1s));

  // Attempts live for 90 s. Those left are the stranger's and that of "b", both made at 1 ms, and
  // expiring them at that very moment already removes them.
  EXPECT_EQ(attempts.next_expiry(), start + 1ms + 90s);
  attempts.expire(start + 1ms + 90s);
  EXPECT_FALSE(attempts.next_expiry());
  EXPECT_FALSE(attempts.take(b, link, "b's", start + 1ms + 90s));
}

// A flood in one link's name costs what its address may hold: the link's attempt lasts as long as that many others.
TEST(ConnectionAttempts, AFloodInALinksNameCostsItsAddressesOwnOldest) {
  // At most 100 attempts in all, and 4 from one address.
  ConnectionAttempts attempts(100, 4);
  const ConnectionAttempts::TimePoint start;
  const DsId a = dsid_of("a", 'A');
  const std::string link = "10.0.0.1";
  attempts.store({.parameters = {a}, .address = link, .auth = "proof", .created = start});
  for (int flood = 1; flood < 4; ++flood) {
    attempts.store({.parameters = {a}, .address = link, .auth = "flood", .created = start + flood * 1ms});
  }
  // The address is at its 4, so another DsId gets no room there. A hello for "a" does, since it
  // can push out the oldest in its own name.
  EXPECT_FALSE(attempts.has_room(dsid_of("b", 'B'), link));
  EXPECT_TRUE(attempts.has_room(a, link));
  EXPECT_TRUE(attempts.has_room(dsid_of("b", 'B'), "10.0.0.2"));
  EXPECT_TRUE(attempts.take(a, link, "proof", start + 4ms));

  // The proof above cleared this address, so these four fill its quota again. They are older than
  // the link's next attempt and are pushed out before it: one by that attempt, three by the hellos
  // after it.
  for (int flood = 0; flood < 4; ++flood) {
    attempts.store({.parameters = {a}, .address = link, .auth = "flood", .created = start + 5ms});
  }
  attempts.store({.parameters = {a}, .address = link, .auth = "proof", .created = start + 2s});
  for (int flood = 0; flood < 3; ++flood) {
    attempts.store({.parameters = {a}, .address = link, .auth = "flood", .created = start + 2s});
  }
  EXPECT_TRUE(attempts.take(a, link, "proof", start + 2s));
  attempts.store({.parameters = {a}, .address = link, .auth = "proof", .created = start + 4s});
  // One hello more than before: three fill the quota beside the link's attempt, and the fourth
  // pushes that out as the oldest.
  for (int flood = 0; flood < 4; ++flood) {
    attempts.store({.parameters = {a}, .address = link, .auth = "flood", .created = start + 4s});
  }
  EXPECT_FALSE(attempts.take(a, link, "proof", start + 4s));
}

// An address, which for IPv6 is its /64, holds its quota of attempts; past the bound of all, the oldest go.
TEST(ConnectionAttempts, HoldTheirQuotaForEachAddressAndTheirBoundInAll) {
  // At most 3 attempts in all, and 2 from one address.
  ConnectionAttempts attempts(3, 2);
  const ConnectionAttempts::TimePoint start;
  const auto store = [&](char hash, const std::string& address) {
    attempts.store({.parameters = {dsid_of("a", hash)}, .address = address, .created = start});
  };
  // Both addresses share their first 64 bits, 2001:db8:0:1, and so use up one quota together. An
  // address that differs within those bits, as with 0:2 below, has its own.
  store('A', "2001:db8:0:1::1");
  store('B', "2001:db8:0:1::2");
  EXPECT_FALSE(attempts.has_room(dsid_of("a", 'C'), "2001:db8:0:1:ffff::3"));
  EXPECT_TRUE(attempts.has_room(dsid_of("a", 'A'), "2001:db8:0:1::1"));  // a hello again costs its own oldest
  EXPECT_TRUE(attempts.has_room(dsid_of("a", 'C'), "2001:db8:0:2::1"));

  store('C', "::ffff:127.0.0.2");
  // The fourth attempt passes the bound of 3, and "A" goes. All have the same creation time, so
  // the order of storing decides which is oldest.
  store('D', "127.0.0.2");
  EXPECT_FALSE(attempts.contains(dsid_of("a", 'A'), "2001:db8:0:1::1", start));
  EXPECT_TRUE(attempts.contains(dsid_of("a", 'B'), "2001:db8:0:1::2", start));
  EXPECT_FALSE(attempts.has_room(dsid_of("a", 'E'), "::ffff:127.0.0.2"));  // the same address as 127.0.0.2
  // With "A" gone, its /64 holds one attempt and has room for a second.
  EXPECT_TRUE(attempts.has_room(dsid_of("a", 'E'), "2001:db8:0:1::9"));
  EXPECT_TRUE(attempts.take(dsid_of("a", 'D'), "127.0.0.2", "", start));
  EXPECT_TRUE(attempts.has_room(dsid_of("a", 'E'), "127.0.0.2"));
}

// A hello holds a name for its link, and room under the bound, only for as long as its attempt lives.
TEST(LinkRegistry, ReservesNamesWithinTheBoundUntilTheLastAttemptGoes) {
  test::TempDir folder;
  test::TestSystem system;
  const auto registry =
      std::make_shared<LinkRegistry>(*system, folder.path(), nullptr, AdmissionSettings{.max_links = 2});
  // The admission owns the reservation. Stored with an attempt, it keeps the name for as long as
  // the attempt lives; as a temporary, it gives the name back at the end of the statement.
  const auto hello = [&](const DsId& dsid) {
    auto admission = std::make_shared<LinkAdmission>();
    admission->reservation = registry->reserve(dsid, {}).reservation;
    return admission;
  };
  ConnectionAttempts attempts;
  const ConnectionAttempts::TimePoint start;
  attempts.store(
      {.parameters = {dsid_of("a", 'A')}, .address = "x", .created = start, .admission = hello(dsid_of("a", 'A'))});
  // A second hello of the same link, from elsewhere and 10 s later. It shares the link's place
  // under the bound but keeps it longer, until 100 s.
  attempts.store({.parameters = {dsid_of("a", 'A')},
                  .address = "y",
                  .created = start + 10s,
                  .admission = hello(dsid_of("a", 'A'))});
  // The name "a" belongs to another DsId, so this one gets the dash as well. The variable holds
  // the second of the two places to the end of the test, which is why "c" finds none.
  const auto second = hello(dsid_of("a", 'B'));
  EXPECT_EQ(second->reservation->name(), "a-");
  EXPECT_FALSE(hello(dsid_of("c", 'C'))->reservation);

  // The first attempt ends here, but the later one still holds the name, so there is still no
  // room.
  attempts.expire(start + 90s);
  EXPECT_FALSE(hello(dsid_of("c", 'C'))->reservation);
  attempts.expire(start + 100s);
  EXPECT_EQ(hello(dsid_of("a", 'C'))->reservation->name(), "a");
  // A DsId that already has a reservation gets the same one again, not a second place. Having a
  // name reserved does not yet give the link a path.
  EXPECT_EQ(registry->reserve(dsid_of("a", 'B'), {}).reservation, second->reservation);
  EXPECT_FALSE(registry->path_of(dsid_of("a", 'B')));
}

/// Keeps "conns.json" in its folder, but holds up each rewrite until the test lets it go on, or fail.
class HeldWriter final : public FileConnsLoaderWriter {
 public:
  HeldWriter(const std::filesystem::path& folder, std::shared_future<bool> go_on)
      : FileConnsLoaderWriter(folder), go_on_(std::move(go_on)) {}

  // Tells the test that the rewrite has begun, then blocks until go_on is decided. Throwing before
  // the base class writes leaves the file untouched. One writer serves one rewrite, as a promise
  // set a second time throws.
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
    // The links get their nodes under /downstream, so that node has to exist before the registry
    // is initialized.
    system->call_actor("/", &NodeActor::add_nodes, builder, [&](auto&&...) { downstream.set_value(); });
    downstream.get_future().wait();

    std::promise<bool> go_on;
    auto writer = std::make_unique<HeldWriter>(folder.path(), go_on.get_future().share());
    // Taken now, because the writer moves into the registry below and is out of reach from then
    // on.
    std::future<void> writing = writer->writing.get_future();
    const auto registry = std::make_shared<LinkRegistry>(*system, std::move(writer), nullptr, AdmissionSettings{});
    std::promise<void> initialized;
    registry->initialize([&](auto&&...) { initialized.set_value(); });
    initialized.get_future().wait();  // once the links have their nodes

    // Needs a thread of its own, since the call stays inside the held rewrite until go_on is set.
    auto clearing = std::async(std::launch::async, [&] { registry->clear_conns([] {}); });
    writing.wait();
    std::promise<bool> answered;
    // Both questions are put on a network thread while the rewrite is held, so a wait in either
    // shows as a late answer.
    boost::asio::post(system->get_io_network_context(), [&] {
      registry->end_if_peer_left(dsid_of("a", 'A'), [&](bool is_free) {
        answered.set_value(is_free && !registry->path_of(dsid_of("b", 'B')));
      });
    });
    // The wait is bounded, so a blocked thread gives false here and not a test that hangs. The
    // result is checked after go_on is set, which lets the clearing end in either case.
    const bool answered_at_once = answered.get_future().wait_for(test::patience / 4) == std::future_status::ready;
    go_on.set_value(written);
    EXPECT_TRUE(answered_at_once);
    if (written) {
      EXPECT_NO_THROW(clearing.get());
      EXPECT_FALSE(registry->path_of(dsid_of("a", 'A')));
      EXPECT_EQ(test::read_text(folder / "conns.json"), "{}");
    } else {
      // The writer's exception comes out of clear_conns, and both links have their paths as
      // before.
      EXPECT_ANY_THROW(clearing.get());
      EXPECT_EQ(registry->path_of(dsid_of("a", 'A')), NodePath("/downstream/a"));
      EXPECT_EQ(registry->path_of(dsid_of("b", 'B')), NodePath("/downstream/b"));
    }
    system->stop();
  }
}

}  // namespace
}  // namespace drovan
