#include "lcm/link.h"

#include <fcntl.h>
#include <gmock/gmock.h>

#include "archives.h"
#include "core/file_descriptor.h"
#include "lcm/global.h"
#include "lcm/process_options.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_system.h"
#include "support/wait.h"

namespace drovan::test {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

struct InstalledLink : testing::Test {
  InstalledLink() {
    DSManagerLink::s_system = &*system;
    fs::create_directory("demo");
    link.setStatusCallback([this](const std::string& state, const auto&) { states.push_back(state); });
  }
  ~InstalledLink() override { link.StopProcess(false); }

  bool load(const std::string& manifest) {
    if (!fs::exists("demo/run")) write_text("demo/run", "");
    write_text("demo/dslink.json", manifest);
    return link.LoadFromDirectory("demo");
  }

  void load_script(const std::string& script) {
    write_text("demo/run", script);
    ASSERT_TRUE(load(manifest_of("dslink-java-demo")));
  }

  std::string command() {
    const auto options = determineProcessOptions("demo", *link.getManifest(), settings);
    std::string text = options.runtime;
    for (const auto& argument : options.arguments) text += " " + argument;
    return text;
  }

  WorkingDir folder;
  LogCapture log;
  TestSystem system;
  DSUtil::Configuration settings;
  std::vector<std::string> states;
  DSManager::DSLink link{"demo", ".", settings};
};

TEST_F(InstalledLink, ABadManifestBreaksItUntilAGoodOneIsLoaded) {
  const std::pair<std::string, std::string> cases[] = {
      {"{} x", "is invalid, error : The document root must not be followed by other values. at offset 3"},
      {std::string(100'000, '['), "is invalid, error : Arrays and objects are nested too deeply."},
      {"[]", "does not specify a name."},
      {R"({"name": "n", "configs": {}})", "has no section config"},
      {R"({"name": "n", "configs": {"log": {}}})", "has no section name in the section config"},
      {R"({"name": "n", "configs": {"name": {"default": ""}}})", "does not specify a default for name"},
      {R"({"name": "n", "configs": {"name": {"default": "n"}}})", "does not specify a description."},
      {manifest_of("n", R"("main": 5)"), "has a main that is not a text."},
      {manifest_of("n", R"("main": "../../../bin/true")"),
       "has a main, '../../../bin/true', outside the link's folder."},
      {manifest_of("n", R"("main": "/bin/true")"), "has a main, '/bin/true', outside the link's folder."},
      {manifest_of("n", R"("main": "absent")"), "has a main, 'absent', that is no file in the link's folder."},
      {manifest_of("n", R"("main": ".")"), "has a main, '.', that is no file in the link's folder."},
  };
  for (const auto& [manifest, problem] : cases) {
    EXPECT_FALSE(load(manifest));
    EXPECT_TRUE(log.contains("Failed to load DSLink from \"demo\": dslink.json " + problem)) << problem;
  }
  link.disconnect();
  EXPECT_EQ(link.StartProcess(true, settings), 0);
  EXPECT_THAT(states, ElementsAre("broken"));
  EXPECT_TRUE(load(manifest_of("n")));
  EXPECT_THAT(states, ElementsAre("broken", "stopped"));
}

TEST_F(InstalledLink, TheManifestChoosesTheRuntime) {
  const std::pair<std::string, std::string> cases[] = {
      {manifest_of("a-dart-b"), "dart run"},
      {manifest_of("a-java-b"), "sh run"},
      {manifest_of("a-c-b"), "./run"},
      {manifest_of("a-cpp-b"), "./run --ssl-ca-file " + fs::absolute("server.ca-bundle").string()},
      {manifest_of("a-java-b", R"("main": "run", "engines": {"z": 1, "dart": 2})"), "dart run"},
      {manifest_of("a-java-b", R"("main": "run", "engines": {})"), "sh run"},
  };
  for (const auto& [manifest, start] : cases) {
    ASSERT_TRUE(load(manifest));
    EXPECT_EQ(command(), start + " --name Demo --broker " + settings.GetBroker());
  }
}

TEST_F(InstalledLink, StoredOptionsOverrideTheManifestInItsOrder) {
  ASSERT_TRUE(load(manifest_of("n", R"("main": "run")", R"("z": {"default": 1, "value": [1, true]}, "token": {},
      "log": {}, "handler_class": {"value": "x"}, "a": {"default": "old"}, "broker": {})")));
  settings.SetLinkConfig("demo", "extra", 5);
  settings.SetLinkConfig("demo", "a", "new");
  EXPECT_EQ(command(),
            "./run --name Demo --z [1,true] --log info --a new --broker " + settings.GetBroker() + " --extra 5");
}

TEST_F(InstalledLink, AProgramThatCannotRunReportsWhy) {
  ASSERT_TRUE(load(manifest_of("n")));  // its program may not be run
  link.StartProcess(false, settings);
  EXPECT_EQ(link.getState(), "started");
  ASSERT_TRUE(eventually([&] { return !link.checkChildProcess(); }));
  EXPECT_THAT(log.text(), testing::ContainsRegex("Process  EXITED: , demo, [0-9]+, 13\n"));
  EXPECT_EQ(link.getState(), "stopped");
}

TEST_F(InstalledLink, AChildGetsNoDescriptorIsStartedOnceAndIsReaped) {
  const FileDescriptor inheritable(::fcntl(STDIN_FILENO, F_DUPFD, 70));
  load_script("ls /proc/self/fd | xargs; exec sleep 600");
  const int pid = link.StartProcess(false, settings);
  ASSERT_NE(pid, 0);
  EXPECT_EQ(settings.getLinkProcessId("demo"), pid);
  EXPECT_EQ(link.StartProcess(false, settings), pid);
  ASSERT_TRUE(eventually([&] { return !link.ReadNLogLines(1).empty(); }));
  EXPECT_EQ(link.ReadNLogLines(1), "0 1 2 3\n");

  const int second = link.StartProcess(true, settings);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
  ASSERT_GT(second, 0);
  ::kill(second, SIGKILL);
  ASSERT_TRUE(eventually([&] { return !link.checkChildProcess(); }));
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(second)));
  EXPECT_THAT(states, ElementsAre("started", "stopped", "started", "stopped"));
}

// A link that has left its broker, but whose process has yet to be seen ending, is started again at once when asked.
TEST_F(InstalledLink, AStartRightAfterItsProcessEndedRunsAgain) {
  load_script("exec sleep 600");
  const int first = link.StartProcess(false, settings);
  ASSERT_NE(first, 0);
  link.connect();
  ::kill(first, SIGKILL);
  link.disconnect();  // its connection ends before the process is reaped
  EXPECT_EQ(link.getState(), "started");
  ASSERT_TRUE(eventually([&] {
    return fs::exists("/proc/" + std::to_string(first) + "/stat") &&
           read_text("/proc/" + std::to_string(first) + "/stat").find(") Z") != std::string::npos;
  }));
  const int second = link.StartProcess(false, settings);
  EXPECT_NE(second, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(link.getState(), "started");
  EXPECT_TRUE(log.contains("Starting DSLink demo."));
}

TEST_F(InstalledLink, AStopEndsWhatTheLinkStarted) {
  load_script("sleep 1234 & echo $! > p; mv p child; exec sleep 600");
  ASSERT_NE(link.StartProcess(false, settings), 0);
  ASSERT_TRUE(eventually([] { return fs::exists("demo/child"); }));
  const std::string child = "/proc/" + read_text("demo/child").substr(0, read_text("demo/child").find('\n'));
  ASSERT_TRUE(fs::exists(child));
  link.StopProcess(true);
  EXPECT_TRUE(eventually([&] { return !fs::exists(child); }));
  EXPECT_FALSE(log.contains("ignored SIGTERM"));
}

TEST_F(InstalledLink, AnAdoptedProcessGetsTimeToSave) {
  // Its name would read as the state "zombie" to a careless parser.
  load_script(R"(printf 'a) Z b' > /proc/$$/comm; trap 'sleep 0.2; touch saved; exit' TERM; echo $$ > p; mv p pid
                 while :; do sleep 0.05; done)");
  ASSERT_EQ(std::system("cd demo; sh run > /dev/null 2>&1 &"), 0);
  ASSERT_TRUE(eventually([] { return fs::exists("demo/pid"); }));
  for (const int stranger : {::getpid(), -1}) EXPECT_FALSE(link.checkChildProcessId(stranger));
  ASSERT_TRUE(link.checkChildProcessId(std::stoi(read_text("demo/pid"))));
  link.StopProcess(true);
  EXPECT_TRUE(fs::exists("demo/saved"));
}

TEST_F(InstalledLink, AFailedWriteKeepsTheNodes) {
  ASSERT_TRUE(load(manifest_of("n")));
  EXPECT_FALSE(link.getNodesJson().second);
  ASSERT_TRUE(link.setNodesJson("{}"));
  fs::create_directories("demo/nodes.json.new/in-the-way");
  EXPECT_FALSE(link.setNodesJson("[]"));
  EXPECT_EQ(link.getNodesJson().first, "{}");
}

TEST_F(InstalledLink, AJavaBuildReplacesTheSourcesOnlyIfItSucceeds) {
  write_text("demo/gradlew", "#!/bin/sh\nexit 1");
  EXPECT_FALSE(DSManager::DSLink::BuildJavaDslink("demo"));
  EXPECT_THAT(log.text(), HasSubstr("Run gradle error"));

  write_text("demo/built", zip_of({{"x-1.0/bin/run", "binary"}}));
  write_text("demo/gradlew", "#!/bin/sh\n[ $1 = distZip ] && install -D built build/distributions/x-1.0.zip");
  EXPECT_TRUE(DSManager::DSLink::BuildJavaDslink("demo"));
  EXPECT_EQ(read_text("demo/bin/run"), "binary");
  EXPECT_FALSE(fs::exists("demo/gradlew"));
}

}  // namespace
}  // namespace drovan::test
