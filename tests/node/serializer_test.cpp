/*
 * Checks that a tree of local nodes is written to a file and comes back from it. start() ends the
 * running tree, builds a new one on the same file and returns the result of the restore, so two
 * starts in one test play a restart. The period decides when changes reach the file: with 0 the
 * tests look right after a change, while with an hour the write has to come from the stop. Later
 * tests turn to files that cannot be written or read and to changes made during a restore.
 */
#include <gmock/gmock.h>

#include "core/json_utils.h"
#include "node/local_tree.h"
#include "node/path_pattern_callbacks.h"
#include "node/serializer_actor.h"
#include "protocol/key.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace drovan::test {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr int at_once = 0;
constexpr int hourly = 3'600'000;

Builder stored(const NodePath& path) {
  return Builder(path.get_parent_path()).make_node(path.get_name()).serializable(SerializationMode::node_and_value);
}

class Serializer : public testing::Test {
 protected:
  // Made once per test, since a second start has to decrypt what the first one wrote.
  Serializer() { configuration.key = Key::create_key(); }

  /// Ends the running tree, if any, and restores a new one from the file.
  std::error_code start(int period) {
    // The old tree has to be gone first, as its end may still write the file that the new one
    // reads.
    tree.reset();
    configuration.serializer_settings.serialization_frequency = period;
    tree.emplace(configuration);
    auto& system = *tree->system;
    system.add_actor({std::make_shared<SerializerActor>(system, std::make_unique<FileSerializer>(file), callbacks)});
    return call(&ISerializerActor::initialize);
  }

  std::error_code call(void (ISerializerActor::*member)(Callback)) {
    return outcome_of([&](auto callback) { tree->system->call_actor(ISerializerActor::address(), member, callback); });
  }

  /// Waits until the serializer has dealt with what it has been told.
  void settle() { run_in(*tree->system->get_actor(ISerializerActor::address())->mailbox()); }

  std::string text() {
    settle();
    return read_text(file);
  }

  LogCapture log{DebugLevel::no, LoggingLevel::error};
  TempDir dir;
  fs::path file = dir / "nodes.json";
  fs::path copy = dir / "nodes.json.unread";
  Configuration configuration = configuration_with(2);
  PathPatternCallbacks callbacks;
  // Last, so that the tree ends while the folder, the callbacks and the log capture still exist.
  std::optional<LocalTree> tree;
};

TEST_F(Serializer, ATreeThatIsStoppedAtOnceComesBack) {
  ASSERT_EQ(start(hourly), ok);
  tree->add(stored("/a")
                .display_name("A")
                .hidden()
                .attribute("map", json_parse(R"({"k":1})"))
                .config("$$password", "hunter2"));
  tree->add(stored("/a/mode").type(ValueType::enum_).enum_values("on,off").value("on").writable(Writable::config));
  tree->add(stored("/a/run").action(Action(PermissionLevel::read, {})).make_node("fleeting"));
  tree->set("/a/mode", "off");
  const auto a = tree->info("/a"), run = tree->info("/a/run");
  save_and_stop(*tree->system);
  tree->system->join();
  EXPECT_THAT(read_text(file), testing::Not(HasSubstr("hunter2")));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms{0640});

  std::vector<std::string> created;
  // Records each node as the restore makes it: parents come before children, and fleeting, which
  // was made without serializable(), is absent.
  callbacks.add_pattern_callback("*", [&](const NodePath& path, auto, auto) { created.push_back(path.to_string()); });
  ASSERT_EQ(start(hourly), ok);
  EXPECT_THAT(created, ElementsAre("/a", "/a/mode", "/a/run"));
  EXPECT_EQ(tree->info("/a").configs, a.configs);
  EXPECT_EQ(tree->info("/a").attributes, a.attributes);
  EXPECT_EQ(tree->info("/a").display_name, "A");
  EXPECT_TRUE(tree->info("/a").hidden);
  EXPECT_EQ(tree->info("/a/run").configs, run.configs);
  const auto mode = tree->info("/a/mode");
  EXPECT_EQ(mode.value, "off");
  EXPECT_EQ(mode.enum_values, "on,off");
  EXPECT_EQ(mode.writable, Writable::config);
  tree.reset();
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_THAT(log.lines(), testing::IsEmpty());
}

TEST_F(Serializer, TheDeepestTreeThatCanBeMadeComesBack) {
  ASSERT_EQ(start(hourly), ok);
  NodePath deepest("/");
  for (std::size_t level = 0; level < max_path_segments; ++level) {
    deepest = deepest / "a";
    ASSERT_EQ(tree->add(stored(deepest).type(ValueType::number)), ok);
  }
  EXPECT_EQ(tree->add(stored(deepest / "a")), broker_error::path_too_deep);
  ASSERT_EQ(tree->set(deepest, 5), ok);
  save_and_stop(*tree->system);
  tree->system->join();

  ASSERT_EQ(start(hourly), ok);
  EXPECT_EQ(tree->info(deepest).value, 5);
  EXPECT_FALSE(fs::exists(copy));
}

TEST_F(Serializer, TheFileFollowsEachChange) {
  start(at_once);
  tree->add(stored("/a").type(ValueType::time).value("noon"));
  tree->add(stored("/a/b"));
  EXPECT_EQ(text(), R"({"a":{"$is":"node","$type":"time","?value":"noon","b":{"$is":"node"}}})");
  tree->set("/a", Variant());
  EXPECT_EQ(text(), R"({"a":{"$is":"node","$type":"time","b":{"$is":"node"}}})");
  // The changed settings of the node are written anew behind its child b, which is why the order
  // of the keys differs from before.
  tree->update(Updater("/a").config("c", 1));
  EXPECT_EQ(text(), R"({"a":{"b":{"$is":"node"},"$is":"node","$type":"time","$c":1}})");
  tree->remove("/a");
  tree->add(Builder("/").make_node("unstored"));
  // Its parent is not in the file, so there is no place to put x, and it is logged and left out.
  tree->add(stored("/unstored/x"));
  // In the file a name with $ stands for a config, so a node of that name is refused.
  tree->system->call_actor(ISerializerActor::address(), &ISerializerActor::add_node_update, "/$name",
                           NodeListDescription{.name = "$name"}, Variant(), Configs(), Attributes());
  EXPECT_EQ(text(), "{}");
  EXPECT_THAT(log.lines(),
              ElementsAre(HasSubstr("(6001): invalid serialization path, /unstored/x"), HasSubstr("/$name")));
}

TEST_F(Serializer, SettingsDecideWhatIsWritten) {
  // A negative period turns writing off altogether: neither the flush nor the end of this tree
  // makes a file.
  start(-1);
  tree->add(stored("/a"));
  EXPECT_EQ(call(&ISerializerActor::flush), ok);
  configuration.serializer_settings.serialize_values = false;
  start(hourly);
  EXPECT_FALSE(fs::exists(file));

  tree->add(stored("/a").type(ValueType::number).value(1));
  // With serialize_values off a later value is not stored; the 1 in the file came with the node
  // itself.
  tree->set("/a", 2);
  settle();
  EXPECT_FALSE(fs::exists(file));
  tree.reset();
  EXPECT_EQ(read_text(file), R"({"a":{"$is":"node","$type":"number","?value":1}})");
}

TEST_F(Serializer, AFailedWriteIsTriedAgain) {
  for (const int period : {at_once, 5}) {
    file = dir / std::to_string(period) / "nodes.json";
    const LogCapture failures;
    start(period);
    tree->add(stored("/a"));
    ASSERT_TRUE(failures.wait_for("(3034)"));
    // The missing folder made the write fail. No further change is made here, so the file can only
    // come from a retry.
    fs::create_directory(file.parent_path());
    EXPECT_TRUE(eventually([&] { return fs::exists(file); }));
  }
}

TEST_F(Serializer, AFileThatCannotBeReadSurvivesInACopy) {
  write_text(file, R"({"a":{"$is":"no)");
  EXPECT_EQ(start(at_once), broker_error::json_parse_error);
  tree->add(stored("/b"));
  EXPECT_EQ(text(), R"({"b":{"$is":"node"}})");

  write_text(file, "[]");
  // Readable JSON, but no object, which gives another error. The earlier copy is kept, and this
  // one gets the ending .2.
  EXPECT_EQ(start(at_once), node_error::invalid_serialization_file);
  tree->add(stored("/b"));
  settle();
  EXPECT_EQ(read_text(copy), R"({"a":{"$is":"no)");
  EXPECT_EQ(read_text(dir / "nodes.json.unread.2"), "[]");
}

TEST_F(Serializer, WhatCannotBeRestoredIsSkippedAndSurvivesInACopy) {
  const std::string damaged = R"({"a":{"$name":{},"$$password":"plain","$a:b":1,"$hidden":false,"x|y":{},"b":{}}})";
  write_text(file, damaged);
  EXPECT_EQ(start(at_once), ok);
  // Five entries of a are gone, though four errors are logged. The texts are compared as JSON, so
  // key order does not count, and a missing $is is filled in as node.
  EXPECT_EQ(json_parse(text()), json_parse(R"({"a":{"$is":"node","b":{"$is":"node"}}})"));
  EXPECT_EQ(read_text(copy), damaged);
  EXPECT_EQ(log.lines().size(), 4U);
}

TEST_F(Serializer, ChangesMadeDuringTheRestoreAreKept) {
  write_text(file, R"({"gone":{"x":{"y":{}}},"kept":{"$type":"number","?value":1,"x":{}}})");
  // Removes the node as soon as it exists, while the restore still has x and y to place below it.
  callbacks.add_pattern_callback(
      "/gone", [&](const NodePath& path, auto, auto) { tree->nearest("/")->remove_child_node(path, {}); });
  callbacks.add_pattern_callback("/kept", [&](const NodePath& path, auto, auto) {
    post_call(tree->nearest(path), &NodeActor::set_value, 2, Node::TimePoint(), empty_callback);
  });
  EXPECT_EQ(start(at_once), ok);
  const auto expected = json_parse(R"({"kept":{"$is":"node","$type":"number","?value":2,"x":{"$is":"node"}}})");
  EXPECT_TRUE(eventually([&] { return json_parse(text()) == expected; })) << text();
}

TEST_F(Serializer, AfterAFailedRestoreNothingIsWritten) {
  const std::string needs_profiles = R"({"a":{"$is":"pump"},"b":{}})";
  write_text(file, needs_profiles);
  // The profile pump is not there, so the restore fails as a whole. From then on neither a new
  // node, a flush nor the end writes, or the data of the unread file would be lost.
  EXPECT_EQ(start(at_once), orn_error::path_not_found);
  tree->add(stored("/c"));
  call(&ISerializerActor::flush);
  tree.reset();
  EXPECT_EQ(read_text(file), needs_profiles);
}

}  // namespace
}  // namespace drovan::test
