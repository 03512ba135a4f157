/*
 * Checks how streams hand results to a requester and how they end. A ListStreamWrapper passes one
 * remote rid to the listers that share it. In the ActionStream tests a result is set on a stream,
 * rows gather in it, and commit or close turns them into responses that the test requester
 * collects. Whichever side closes first, the peer must see one closed response at the end.
 */
#include <atomic>
#include <thread>

#include <gmock/gmock.h>

#include "core/json_utils.h"
#include "protocol/action_result_stream.h"
#include "protocol/list_stream.h"
#include "support/expect_error.h"
#include "support/log_capture.h"
#include "support/test_requester.h"
#include "support/test_system.h"
#include "support/wait.h"

namespace drovan {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(ListStreamWrapper, ListersShareTheRemoteRidAndLeaveOneByOne) {
  test::TestSystem system;
  const auto lister = [&](const char* link) {
    return std::make_shared<ListStream>(*system, "/x", 1, LinkNodePath(link));
  };
  const auto a = lister("/a"), b = lister("/b");
  ListStreamWrapper wrapper(*system, "/x");
  wrapper.add_stream(a);
  wrapper.set_rrid(17);
  wrapper.add_stream(b);
  EXPECT_EQ(a->get_rrid(), 17U);
  EXPECT_EQ(b->get_rrid(), 17U);

  // Removal reports true only once the last lister has gone. The second call passes a new object
  // with the link path of a, which must not remove a itself: a still receives 18 afterwards, while
  // the departed b stays at 17.
  EXPECT_FALSE(wrapper.remove_stream(b));
  EXPECT_FALSE(wrapper.remove_stream(lister("/a")));
  wrapper.set_rrid(18);
  EXPECT_EQ(a->get_rrid(), 18U);
  EXPECT_EQ(b->get_rrid(), 17U);
  EXPECT_TRUE(wrapper.remove_stream(a));
}

class ActionStream : public testing::Test {
 protected:
  std::shared_ptr<ActionResultStream> open(const char* columns = R"([{"type":"number"}])") {
    auto stream = std::make_shared<ActionResultStream>(*system, "/action", 7, peer.path());
    stream->set_result_columns(json_parse(columns));
    stream->set_close_handler([this](const NodePath&, const std::error_code&) { ++closes; });
    system->call_actor(peer.path().get_stream_path(), &IStreamActor::add_stream, stream, empty_callback);
    EXPECT_EQ(peer.open_streams(), 1U);
    return stream;
  }

  // The close handler captures the fixture and increments this counter. Declared before the system
  // and the peer, it is destroyed after both.
  std::atomic<int> closes = 0;
  test::TestSystem system;
  test::TestRequester peer{*system, "/peer"};
};

TEST_F(ActionStream, ValuesEndTheInvocationWithoutTheCloseHandler) {
  const auto stream = open();
  // Without a result there is nothing to commit. The first result is accepted and ends the stream
  // at once, so the second result is refused and the later close adds no response.
  EXPECT_FALSE(stream->commit());
  EXPECT_TRUE(stream->set_result(std::make_unique<ActionValuesResult>(std::vector<Variant>{1, "a"})));
  EXPECT_FALSE(stream->set_result(std::make_unique<ActionValuesResult>()));
  stream->close(true);
  EXPECT_EQ(peer.response(), R"({"rid":7,"stream":"closed","updates":[[1,"a"]]})");
  EXPECT_EQ(peer.open_streams(), 0U);
  EXPECT_EQ(closes, 0);
  EXPECT_ERROR(stream->get_result_stream(), orn_error::invalid_stream);
}

TEST_F(ActionStream, AnErrorResultEndsIt) {
  open()->set_result(ActionValuesResult::failure("no"));
  EXPECT_EQ(peer.response(), R"({"rid":7,"stream":"closed","error":{"type":"no"}})");
  EXPECT_EQ(peer.open_streams(), 0U);
  EXPECT_EQ(closes, 1);
}

TEST_F(ActionStream, ATableSendsEachRowOnceWithItsModeAndModifier) {
  const auto stream = open();
  stream->set_result(std::make_unique<ActionTableResult>());
  auto* table = stream->get_result_table();
  table->add_row({1});
  // This row never reaches the peer: the updates of the next response are [[1]].
  table->add_row({});
  table->set_replace_modifier(2, 3);
  // A refused range leaves the earlier modifier in force, so the commit still sends "replace 2-3".
  EXPECT_ERROR(table->set_replace_modifier(3, 2), orn_error::replace_end_before_start);
  stream->commit();
  table->clear_modifier();
  table->set_mode(ActionResultMode::refresh);
  table->add_row({2});
  // Closing also sends what was not yet committed: row 2 travels in the closed response itself.
  stream->close(true);
  EXPECT_THAT(peer.responses(3),
              ElementsAre(R"({"rid":7,"stream":"initialize","meta":{"mode":"append"},"updates":[]})",
                          R"({"rid":7,"meta":{"mode":"append","modify":"replace 2-3"},"updates":[[1]]})",
                          R"({"rid":7,"stream":"closed","meta":{"mode":"refresh"},"updates":[[2]]})"));
  EXPECT_EQ(peer.open_streams(), 0U);
}

TEST_F(ActionStream, ALateResultSendsNothing) {
  const auto stream = open();
  peer.close(7);
  // The result is accepted although the peer has gone, but it neither adds a response nor calls
  // the close handler a second time.
  EXPECT_TRUE(stream->set_result(ActionValuesResult::failure("late")));
  EXPECT_EQ(peer.response(), R"({"rid":7,"stream":"closed"})");
  EXPECT_EQ(closes, 1);
}

TEST_F(ActionStream, TheCloseHandlerMayUseTheStreamAndThrow) {
  struct Nothing : ActionResult {
    ActionResultType get_result_type() const override { return ActionResultType::none; }
  };
  const test::LogCapture log;
  const auto stream = open();
  stream->set_result(std::make_unique<Nothing>());
  // Closing again from inside the handler must not call the handler once more, and what it throws
  // is logged instead of reaching the caller of close.
  stream->set_close_handler([stream](const NodePath&, const std::error_code&) {
    stream->close(true);
    throw std::runtime_error("from the handler");
  });
  stream->close(true);
  EXPECT_EQ(peer.response(), R"({"rid":7,"stream":"closed"})");
  EXPECT_EQ(log.count("from the handler"), 1U);
}

TEST_F(ActionStream, RowsThatDoNotFitTheColumnsAreLoggedAndSent) {
  const test::LogCapture log;
  const auto stream = open(R"([{"type":"enum[a,b]"},{"type":"bool[off,on]"},{"type":"time"},{"name":"any"}])");
  stream->set_result(std::make_unique<ActionStreamResult>());
  stream->get_result_stream()->add_row({"a", true, "noon", Variant()});
  stream->commit();
  EXPECT_THAT(log.lines(), IsEmpty());
  // The row breaks three rules at once, an unknown enum value, a number for a bool and two columns
  // instead of four, yet it is only reported and still sent.
  stream->get_result_stream()->add_row({"c", 1});
  stream->commit();
  EXPECT_THAT(log.lines(), ElementsAre("ERROR(5004): Unknown enum value, c",
                                       "ERROR(5003): Stream action result has the wrong type, bool[off,on], number",
                                       "ERROR(5002): Unexpected number of stream action result columns, 4, 2"));
  EXPECT_EQ(peer.responses(3).back(), R"({"rid":7,"stream":"open","meta":{"mode":"append"},"updates":[["c",1]]})");
}

TEST_F(ActionStream, ThePeerMayCloseWhileAThreadAddsRows) {
  const auto stream = open();
  stream->set_result(std::make_unique<ActionStreamResult>());
  std::atomic<int> added = 0;
  std::jthread producer([&, rows = stream->get_result_stream()] {
    // Every third row is followed by a commit, and the loop ends when a commit returns false
    // because the stream is closed. Once added exceeds 300, the commit of rows 0 to 299 has
    // succeeded, hence the lower bound checked at the end.
    do {
      rows->add_row({added++});
    } while (added % 3 != 0 || stream->commit());
  });
  ASSERT_TRUE(test::eventually([&] { return added > 300; }));
  peer.close(7);
  producer.join();

  test::run_in(*peer->mailbox());
  const auto responses = peer->take_responses();
  int next = 0;
  for (const auto& response : responses) {
    // Only the last response may be the closed one, and the row numbers must run on from 0 without
    // a gap or a repeat.
    ASSERT_EQ(response.stream == StreamStatus::closed, &response == &responses.back());
    for (const auto& row : response.updates.as_array()) ASSERT_EQ(row[0], next++);
  }
  EXPECT_GE(next, 300);
  EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace drovan
