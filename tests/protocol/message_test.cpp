/*
 * Pins the JSON text form of protocol messages and the reading of subscription update rows. The
 * codec tests send a frame through decode and, where it can be read, mostly through encode as
 * well, so that a Message is judged by the text it gives back. Bad input falls into three kinds:
 * what fails the whole frame, what drops or replaces a single request, and what is quietly
 * normalised. The SubscriptionUpdate tests parse single rows, whose errors come back as an error
 * code and a reason.
 */
#include <gmock/gmock.h>

#include "core/json_utils.h"
#include "protocol/message_converter.h"
#include "support/expect_error.h"
#include "support/log_capture.h"

namespace drovan {
namespace {

Message decode(std::string_view frame) { return MessageConverter::to_message(WireFormat::json, frame); }
std::string encode(const Message& message) { return MessageConverter::from_message(WireFormat::json, message); }
std::string with_request(const std::string& request) { return R"({"msg":1,"requests":[)" + request + "]}"; }
std::string with_response(const std::string& response) { return R"({"msg":1,"responses":[)" + response + "]}"; }

TEST(MessageCodec, FramesComeBackByteForByte) {
  // These texts must already have the key order and spacing that the encoder writes. They also go
  // to the limits: 4294967295 is the largest rid that 32 bits hold, 0 is accepted as a sid, and an
  // empty updates array or a null value must not be dropped. Adjacent literals without a comma
  // between them form one frame.
  const std::string frames[] = {
      R"({"msg":12,"ack":7,"requests":[{"method":"list","path":"/data/a","rid":3},)"
      R"({"method":"subscribe","rid":4,"permit":"read","paths":[{"path":"/data/a/x","sid":9,"qos":2}]},)"
      R"({"method":"close","rid":3}]})",
      R"({"msg":8,"ack":12,"responses":[{"rid":5,"stream":"open","meta":{"mode":"append","modify":"replace 0-1"},)"
      R"("updates":[["a",1],["b",2]]},{"rid":0,"updates":[[9,42,"2021-03-04T05:06:07.008+01:00"]]},)"
      R"({"rid":6,"stream":"closed","error":{"type":"permissionDenied"}}]})",
      with_request(R"({"method":"invoke","path":"/a","rid":1,"permit":"never","params":{"x":1}})"),
      with_request(R"({"method":"set","path":"/a","rid":1,"value":null})"),
      with_request(R"({"method":"remove","path":"/a/$x","rid":4294967295})"),
      with_request(R"({"method":"unsubscribe","rid":1,"sids":[0,7]})"),
      with_response(R"({"rid":1,"stream":"initialize","meta":{"modify":"insert 7"},"updates":[],"columns":[{}]})"),
      R"({"msg":5})",
      "{}",
  };
  for (const std::string& frame : frames) EXPECT_EQ(encode(decode(frame)), frame);
}

TEST(MessageCodec, ReadsMoreThanItWrites) {
  // Each pair is the text read and the text expected back. A leading byte order mark and an
  // unknown key are passed over, and of two msg keys the first counts, so 2 wins over 3. The frame
  // without msg comes back empty, its ack and response gone. The path ends at the embedded NUL,
  // and of "replace 2-3, insert  12 rows" only "insert 12" remains.
  const std::pair<std::string, std::string> cases[] = {
      {"\xEF\xBB\xBF{\"other\":1,\"msg\":2,\"msg\":3}", R"({"msg":2})"},
      {R"({"ack":3,"responses":[{"rid":1}]})", "{}"},
      {with_request(R"({"path":"/a\u0000b","rid":1,"permit":"config","method":"invoke"})"),
       with_request(R"({"method":"invoke","path":"/a","rid":1,"params":null})")},
      {with_response(R"({"rid":1,"meta":{}})"), with_response(R"({"rid":1})")},
      // A permit that cannot be read permits nothing; the request is kept, so that it can be refused.
      {with_request(R"({"rid":1,"method":"list","path":"/","permit":"all"})"),
       with_request(R"({"method":"list","path":"/","rid":1,"permit":"none"})")},
      {with_request(R"({"rid":1,"method":"set","path":"/","value":2,"permit":4})"),
       with_request(R"({"method":"set","path":"/","rid":1,"permit":"none","value":2})")},
      {with_response(R"({"rid":1,"meta":{"modify":"replace 2-3, insert  12 rows"}})"),
       with_response(R"({"rid":1,"meta":{"modify":"insert 12"}})")},
  };
  for (const auto& [read, written] : cases) EXPECT_EQ(encode(decode(read)), written);
}

TEST(MessageCodec, BadFramesFailWithTheirReason) {
  const test::LogCapture log;
  const auto bad = broker_error::json_parse_error;
  const auto kind = broker_error::rapidjson_error;
  // Details such as IsObject() are the expressions of assertions inside RapidJSON, so they can
  // change with that library. 4294967296 is one more than 32 bits hold and fails the unsigned
  // check. The "x" before the NUL makes the modifier unknown, although a valid "insert 1" follows
  // it.
  const std::tuple<std::string, broker_error, const char*> cases[] = {
      {"", bad, "0, The document is empty."},
      {"[]", kind, "IsObject()"},
      {R"({"msg":4294967296})", kind, "data_.f.flags & kUintFlag"},
      {R"({"requests":{}})", kind, "IsArray()"},
      {with_response(R"({"rid":1,"stream":"none"})"), bad, "Trying to deserialize unknown stream type"},
      {with_response(R"({"rid":1,"meta":[]})"), bad, "Meta is not an object"},
      {with_response(R"({"rid":1,"meta":{"mode":2}})"), bad, "Streaming mode is not a string"},
      {with_response(R"({"rid":1,"meta":{"modify":"x\u0000insert 1"}})"), bad,
       "Trying to deserialize unknown streaming modifier"},
  };
  for (const auto& [frame, code, detail] : cases) EXPECT_ERROR(decode(frame), code, detail) << frame;
  EXPECT_ERROR(MessageConverter::to_message(WireFormat::msgpack, "{}"), dsa_protocol_error::unknown_message_format,
               "MessagePack format not implemented yet");
  EXPECT_ERROR(MessageConverter::from_message(WireFormat::none, {}), dsa_protocol_error::unknown_message_format, "");
}

// A request that cannot be read becomes one that its responder refuses with the reason, so that its requester is
// answered; without a rid that can be read, or as a close, it goes. The requests beside it stand either way.
TEST(MessageCodec, ARequestThatCannotBeReadIsKeptForItsAnswerWhereItsRidCanBeRead) {
  const auto subscribe = [](const std::string& entry) {
    return R"({"rid":1,"method":"subscribe","paths":[)" + entry + "]}";
  };
  // A null reason marks a request that must vanish; the others are kept under rid 1. The last
  // three differ in how qos fails: 4 is a number out of range, "1" is a string, and 1.0 is held by
  // RapidJSON as a double and so fails its unsigned check.
  const std::pair<std::string, const char*> cases[] = {
      {"1", nullptr},
      {R"({"method":"list","path":"/"})", nullptr},
      {R"({"rid":"x"})", nullptr},
      {R"({"rid":-1,"method":"list","path":"/"})", nullptr},
      {R"({"rid":"1","method":"close"})", nullptr},
      {R"({"rid":1})", "method attribute is missing"},
      {R"({"rid":1,"method":1})", "Method is not a string"},
      {R"({"rid":1,"method":""})", "Trying to deserialize unknown method"},
      {R"({"rid":1,"method":"remove"})", "path attribute is missing"},
      {R"({"rid":1,"method":"list","path":1})", "path is not a string"},
      {R"({"rid":1,"method":"invoke","path":null})", "path is not a string"},
      {R"({"rid":1,"method":"set","path":"/"})", "value attribute is missing"},
      {R"({"rid":1,"method":"unsubscribe"})", "false"},
      {R"({"rid":1,"method":"subscribe","paths":"/a"})", "paths is not an array"},
      {subscribe(R"({"path":"/"})"), "sid attribute is missing"},
      {subscribe(R"({"path":"/","sid":1,"qos":4})"), "Trying to deserialize unknown qos level"},
      {subscribe(R"({"path":"/","sid":1,"qos":"1"})"), "qos is not a number"},
      {subscribe(R"({"path":"/","sid":1,"qos":1.0})"), "data_.f.flags & kUintFlag"},
  };
  for (const auto& [request, reason] : cases) {
    SCOPED_TRACE(request);
    // A readable close with rid 2 follows each bad request. It must survive in every case, which
    // shows that one bad element does not cost its neighbour.
    const Message message = decode(with_request(request + R"(,{"rid":2,"method":"close"})"));
    ASSERT_EQ(message.requests.size(), reason ? 2U : 1U);
    EXPECT_EQ(message.requests.back()->method, MethodType::close);
    if (!reason) continue;
    const auto& refused = dynamic_cast<const UnreadableRequest&>(*message.requests.front());
    EXPECT_EQ(refused.rid, 1U);
    EXPECT_THAT(refused.reason, testing::HasSubstr(reason));
  }
}

TEST(InvokeResponse, KeepsEverythingThatIsRelayed) {
  for (const std::string rest :
       {R"("meta":{"mode":"refresh"},"updates":[[1]],"columns":[])", R"("meta":{"modify":"replace 2-9"})",
        R"("meta":{"mode":"stream","modify":"insert 3"})", R"("error":{"msg":"no"})"}) {
    const std::string frame = with_response(R"({"rid":4,"stream":"closed",)" + rest + "}");
    Message message = decode(frame);
    // The response is moved out of the message, so its slot has to be filled again before
    // encoding. The rid is handed to to_response separately and must repeat the 4 of the frame for
    // the texts to agree.
    InvokeResponse response = to_invoke_response(std::move(message.responses[0]));
    EXPECT_EQ(response.meta.has_value(), rest.starts_with(R"("meta")"));
    message.responses[0] = to_response(4, std::move(response));
    EXPECT_EQ(encode(message), frame);
  }
}

TEST(SubscriptionUpdate, DecodesArraysAndMaps) {
  // The expected text lists sid, value, ts and status in that order. The 99 in fourth place of an
  // array is not taken for a status. In a map the status counts only where no value is given:
  // beside the value 7, "s" is dropped.
  const std::pair<const char*, const char*> cases[] = {
      {R"([5,21.5,"t",99])", R"([5,21.5,"t",null])"},
      {R"({"sid":3,"status":"s","ts":"t"})", R"([3,null,"t","s"])"},
      {R"({"sid":3,"status":"s","ts":"t","value":7})", R"([3,7,"t",null])"},
  };
  for (const auto& [row, fields] : cases) {
    std::error_code ec;
    std::string why;
    const auto update = SubscriptionUpdate::make_subscription_update(json_parse(row), ec, why);
    EXPECT_FALSE(ec);
    EXPECT_EQ(why, "");
    EXPECT_EQ(to_json_string(Variant::array_of(update.sid, update.value, update.ts, update.status)), fields);
  }
}

TEST(SubscriptionUpdate, ReadsTheValueIdOfItsSenderIfAny) {
  // Each row is followed by the expected source_id, where 0 stands for none, and the expected
  // flag. An array holds the id in fourth place and the flag in fifth. The flag counts only as a
  // boolean beside a usable id, so 0 with true yields 0 and false. The largest 64-bit id would not
  // survive a detour through a double.
  const std::tuple<const char*, std::uint64_t, bool> cases[] = {
      {R"([5,1,"t"])", 0, false},
      {R"([5,1,"t",9])", 9, false},
      {R"([5,1,"t",9,true])", 9, true},
      {R"([5,1,"t",18446744073709551615,true])", 18446744073709551615U, true},
      // What a peer of another make may put there means nothing.
      {R"([5,1,"t","9",true])", 0, false},
      {R"([5,1,"t",0,true])", 0, false},
      {R"([5,1,"t",-9,true])", 0, false},
      {R"([5,1,"t",9,1])", 9, false},
      {R"({"sid":5,"value":1,"ts":"t"})", 0, false},
  };
  for (const auto& [row, id, again] : cases) {
    std::error_code ec;
    std::string why;
    const auto update = SubscriptionUpdate::make_subscription_update(json_parse(row), ec, why);
    EXPECT_FALSE(ec) << row;
    EXPECT_EQ(update.source_id, id) << row;
    EXPECT_EQ(update.again, again) << row;
  }
}

TEST(SubscriptionUpdate, SaysWhyARowIsMalformed) {
  // The sid has to be an integer that fits 32 unsigned bits: 5.0 fails by its type, -1 and
  // 4294967296 by their range. The row without ts is refused as well as the one without sid.
  const std::pair<const char*, const char*> cases[] = {
      {"[5,21.5]", "cannot convert update, Illegal Variant operation: index out of bounds"},
      {R"([5.0,1,"t"])", "not an int"},
      {R"([-1,1,"t"])", "bad numeric conversion: negative overflow"},
      {R"([4294967296,1,"t"])", "bad numeric conversion: positive overflow"},
      {R"({"value":1,"ts":"t"})", "no sid found"},
      {R"({"sid":1,"value":1})", "key not found"},
      {"5", "update is neither an array nor a map"},
  };
  for (const auto& [row, reason] : cases) {
    const test::LogCapture log;
    std::error_code ec;
    std::string why;
    SubscriptionUpdate::make_subscription_update(json_parse(row), ec, why);
    EXPECT_EQ(ec, dsa_protocol_error::malformed_subscription_update) << row;
    EXPECT_THAT(why, testing::HasSubstr(reason));
    EXPECT_EQ(log.text(), "") << "a peer's row is the caller's to log";
  }
}

}  // namespace
}  // namespace drovan
