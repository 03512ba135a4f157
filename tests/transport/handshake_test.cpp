/*
 * Tests the client's side of the link handshake, first its JSON bodies alone and then whole
 * attempts of an `Upstream` against a scripted broker. An attempt posts the link's public key to
 * `/conn`, reads the broker's JSON answer, and opens a WebSocket on a second connection at the
 * `wsUri` it names. The outcome arrives in `connected_` or `failed_`, where the test thread waits
 * for it with `next`. An attempt that is replaced or whose `Upstream` is destroyed must report to
 * neither.
 */
#include "transport/handshake.h"

#include "core/base64.h"
#include "protocol/key.h"
#include "protocol/token_hash.h"
#include "support/expect_error.h"
#include "support/log_capture.h"
#include "transport/transport_fixture.h"
#include "transport/upstream.h"
#include "transport/ws_connection.h"

namespace drovan::test {
namespace {

using testing::StartsWith;

TEST(HandshakePayload, ReadsTheRolesThatWereWritten) {
  const auto key = Key::create_key();
  for (const LinkType type : {LinkType::requester, LinkType::responder, LinkType::both, LinkType::none}) {
    const HandshakePayload read(HandshakePayload(key, type).to_str());
    // `none` does not survive the round trip: it is read back as `both`, while the other three
    // roles stay as they were.
    EXPECT_EQ(read.link_type, type == LinkType::none ? LinkType::both : type);
    EXPECT_EQ(Base64Helper::url_decode_base64(read.public_key), key->get_public_key_part());
    EXPECT_TRUE(read.reads_value_ids);
  }
  // A link of another make that does not say so is sent no value ids.
  EXPECT_FALSE(HandshakePayload(R"({"publicKey":"k","isResponder":true,"isRequester":true})").reads_value_ids);
  // A `valueIds` that is not a boolean counts as absent and is no error, unlike a wrongly typed
  // `isRequester`.
  EXPECT_FALSE(
      HandshakePayload(R"({"publicKey":"k","isResponder":true,"isRequester":true,"valueIds":1})").reads_value_ids);
}

TEST(HandshakePayload, SaysWhatIsWrongWithABody) {
  const LogCapture quiet;
  const std::error_code unreadable = network_error::http_payload_read_failed;
  // A body that is no object, or lacks a member, gives the read error, while a member of the wrong
  // type gives the JSON library's error with the check that failed. The second row nests 1048576
  // arrays, which must end in an error and not exhaust the stack.
  const std::tuple<std::string, std::error_code, const char*> cases[] = {
      {"[]", unreadable, "handshake payload is not a valid JSON object"},
      {std::string(1 << 20, '['), unreadable, "handshake payload is not a valid JSON object"},
      {"{}", unreadable, "publicKey attribute is missing"},
      {R"({"publicKey":""})", unreadable, "publicKey is empty"},
      {R"({"publicKey":1})", broker_error::rapidjson_error, "IsString()"},
      {R"({"publicKey":"k"})", unreadable, "isResponder attribute is missing"},
      {R"({"publicKey":"k","isResponder":true,"isRequester":"yes"})", broker_error::rapidjson_error, "IsBool()"},
  };
  for (const auto& row : cases) EXPECT_ERROR(HandshakePayload(std::get<0>(row)), std::get<1>(row), std::get<2>(row));
}

TEST(HandshakeAnswer, HasItsMembersInOrder) {
  // Comparing the text, not parsed JSON, is what pins down the order of the members.
  EXPECT_EQ((HandshakeAnswer{"P", "S", "/downstream/a", "T"}.to_str()),
            R"({"wsUri":"/ws","publicKey":"P","salt":"S","path":"/downstream/a","format":"json","tempKey":"T",)"
            R"("version":"1.1.2","valueIds":true})");
}

class ClientHandshake : public TransportTest {
 protected:
  using TransportTest::TransportTest;

  std::unique_ptr<Upstream> make_upstream(const std::string& name = "link", const std::string& token = "") {
    return std::make_unique<Upstream>(key_, name, LinkType::responder, token, *system_, connected_, failed_);
  }

  /// Starts an attempt and returns the broker's end with the post read.
  ScriptedPeer receive_post(Upstream& upstream) {
    upstream.connect(listener_.url());
    ScriptedPeer broker = listener_.accept();
    // Reading the whole post here means that the client has nothing left to send and is waiting
    // for its answer.
    broker.read_http();
    return broker;
  }

  const std::shared_ptr<const Key> key_ = Key::create_key();
  // Matches only an `Upstream` made with the default name, because the name is part of the id.
  const DsId dsid_{"link", key_->get_public_key_hash()};
  Recorder<std::shared_ptr<IWSConnection>> connected_;
  Recorder<std::error_code> failed_;
};

/// A broker that never answers is given up on within a second.
class ImpatientClientHandshake : public ClientHandshake {
 protected:
  ImpatientClientHandshake() : ClientHandshake(TimeLimits{.handshake_step = 1s}) {}
};

TEST_P(ClientHandshake, PostsProvesItsKeyAndSendsTheFirstMessage) {
  const std::string token = "0123456789abcdefSECRET";
  // The token is sent only as what `TokenHash` makes of it together with the DsId.
  const std::string token_parameter = "&token=" + TokenHash::generate(token, dsid_);
  const std::string public_key = Base64Helper::url_encode_base64(key_->get_public_key_part());
  auto upstream = make_upstream("link", token);
  // The path and query given here must not show up in the request, which goes to `/conn`
  // regardless.
  upstream->connect(listener_.url() + "/ignored?x=1");

  ScriptedPeer http = listener_.accept();
  const auto [head, body] = http.read_http();
  EXPECT_EQ(head, "POST /conn?dsId=" + dsid_.get_id() + token_parameter +
                      " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  EXPECT_EQ(body, R"({"publicKey":")" + public_key +
                      R"(","isRequester":false,"isResponder":true,"linkData":{},"version":"1.1.2",)"
                      R"("formats":["json"],"enableWebSocketCompression":false,"valueIds":true})");
  // The broker keeps the private half of this key and sends the public one. Each end combines its
  // own private key with the other's public key, so the broker can work out the `auth` value that
  // the client has to send, which proves that the client holds its key.
  const auto temp_key = Key::create_key();
  const std::string temp_point = Base64Helper::url_encode_base64(temp_key->get_public_key_part());
  http.respond("200 OK", HandshakeAnswer{public_key, "salt", "/downstream/link", temp_point}.to_str());
  // Returns once the client has closed the first connection, and shows that it sent nothing after
  // the post.
  EXPECT_EQ(http.read_to_end(), "");

  ScriptedPeer websocket = listener_.accept();
  EXPECT_THAT(websocket.accept_websocket(), StartsWith("GET /ws?dsId=" + dsid_.get_id() +
                                                       "&auth=" + temp_key->auth(key_->get_public_key_part(), "salt") +
                                                       token_parameter + " HTTP/1.1\r\nHost: localhost\r\n"));
  EXPECT_EQ(websocket.read_frame().payload, "{}");
  EXPECT_EQ(http.server_name(), tls() ? "localhost" : "");
  EXPECT_EQ(websocket.server_name(), http.server_name());

  const auto connection = connected_.next();
  // The connection that was handed over must keep working after the `Upstream` that made it is
  // gone.
  upstream.reset();
  connection->write("still open", [](auto&&...) {});
  EXPECT_EQ(websocket.read_frame().payload, "still open");
}

TEST_P(ClientHandshake, FollowsAnAnswerWithoutASalt) {
  const auto upstream = make_upstream();
  receive_post(*upstream).respond("200 OK", R"({"wsUri":"/other","format":"msgpack"})");
  ScriptedPeer websocket = listener_.accept();
  // The space after the DsId shows that the target ends there: with no salt in the answer, no
  // `auth` is added.
  EXPECT_THAT(websocket.accept_websocket(), StartsWith("GET /other?dsId=" + dsid_.get_id() + " "));
  EXPECT_EQ(connected_.next()->get_format(), WireFormat::msgpack);
}

TEST_P(ClientHandshake, ReportsEachBadAnswerOnce) {
  // The first row has a usable body, so the status alone must make it fail. In the last, the JSON
  // escapes decode to a real line break, which would add a header to the WebSocket request if it
  // were let through.
  const std::tuple<const char*, const char*, network_error> cases[] = {
      {"500 Internal Server Error", R"({"wsUri":"/ws"})", network_error::http_status_not_ok},
      {"nonsense", "", network_error::http_post_failed},
      {"200 OK", "", network_error::http_response_invalid},
      {"200 OK", "{}", network_error::http_response_invalid},
      {"200 OK", R"({"wsUri":"/ws","format":"xml"})", network_error::http_response_invalid},
      {"200 OK", R"({"wsUri":"/ws","salt":"s","tempKey":"AAAA"})", network_error::http_response_invalid},
      {"200 OK", R"({"wsUri":"/ws\r\nInjected:1"})", network_error::http_response_invalid},
  };
  const auto upstream = make_upstream();
  for (const auto& [status, body, error] : cases) {
    receive_post(*upstream).respond(status, body);
    EXPECT_EQ(failed_.next(), error) << body;
  }
  // Each failure was taken out once in the loop, so anything left would be a second report or an
  // unexpected success.
  EXPECT_TRUE(failed_.empty() && connected_.empty());
}

// A refused link says so once, and again only after a broker has taken it in between.
TEST_P(ClientHandshake, TellsOfARefusalOnceUntilABrokerTakesTheLink) {
  LogCapture log;
  const auto upstream = make_upstream();
  const auto refuse = [&](std::string_view answer) {
    receive_post(*upstream).respond("500 Internal Server Error", answer);
    EXPECT_EQ(failed_.next(), network_error::http_status_not_ok);
  };
  refuse("An error occurred: (1029): 'Reject connection'");
  refuse("the second");
  // Two refusals have come by now, but only the first is logged.
  EXPECT_EQ(log.count("(1038)"), 1);
  EXPECT_TRUE(log.contains("WARNING(1038): The broker refused the connection, " + listener_.url() +
                           ", it answered An error occurred: (1029): 'Reject connection', its log tells why, in a "
                           "line that names the DsId " +
                           dsid_.get_id() + ", trying again with growing waits"));

  ScriptedPeer http = receive_post(*upstream);
  const auto temp_key = Key::create_key();
  http.respond("200 OK", HandshakeAnswer{"", "salt", "/downstream/link",
                                         Base64Helper::url_encode_base64(temp_key->get_public_key_part())}
                             .to_str());
  ScriptedPeer websocket = listener_.accept();
  websocket.accept_websocket();
  EXPECT_EQ(websocket.read_frame().payload, "{}");
  // This connection counts as being taken in, so the next refusal is told again.
  connected_.next();
  refuse(std::string(300, 'x') + "\r\nInjected: line");
  EXPECT_EQ(log.count("(1038)"), 2);
  // The answer is cut to 256 characters, so of the 300 x's 44 are dropped, and with them the line
  // break and the text behind it, which could otherwise pass for a log line of its own.
  EXPECT_TRUE(log.contains(", it answered " + std::string(256, 'x') + "..., its log tells why"));
  EXPECT_FALSE(log.contains("(1015)"));
}

TEST_P(ClientHandshake, RefusesWhatItCannotSend) {
  const auto upstream = make_upstream("two words");
  // An url without a port is refused by `connect` itself with an exception, while the unusable
  // name below is reported later through `failed_`.
  EXPECT_ERROR(upstream->connect("http://localhost/conn"), network_error::upstream_connection_failed,
               "Error parsing URL: No port found");
  upstream->connect(listener_.url());
  // The client does connect, but hangs up without sending a byte, since a DsId with a space cannot
  // stand in a request line.
  EXPECT_EQ(listener_.accept().read_to_end(), "");
  EXPECT_EQ(failed_.next(), network_error::http_response_invalid);
}

TEST_P(ImpatientClientHandshake, GivesUpOnAnAbsentMuteOrUntrustedBroker) {
  const auto upstream = make_upstream();
  // The temporary listener is gone at the end of this statement, so the attempt finds a closed
  // port or is cut off.
  upstream->connect(ScriptedListener().url());
  EXPECT_TRUE(failed_.next());

  // This listener speaks TLS in the plain run too, with a certificate for another host name, so
  // the client must break off the handshake.
  ScriptedListener impostor(certificates_.server_options("DNS:other.test"));
  upstream->connect(impostor.url());
  EXPECT_THROW(impostor.accept(), std::runtime_error);
  EXPECT_TRUE(failed_.next());
  EXPECT_TRUE(log_.contains("ERROR(4006)"));

  // Nobody accepts here. The system still completes the TCP connection, so only the limit of one
  // second ends the attempt.
  upstream->connect(listener_.url());
  EXPECT_TRUE(failed_.next());
  EXPECT_TRUE(connected_.empty());
}

TEST_P(ClientHandshake, AnAttemptGivenUpAtAnyStepHangsUpAndCallsNothing) {
  auto upstream = make_upstream();
  ScriptedPeer replaced = receive_post(*upstream);
  // A second `connect` on the same `Upstream` replaces the first attempt, whose connection must
  // then close.
  ScriptedPeer released = receive_post(*upstream);
  replaced.read_to_end();
  // The assignment destroys the old `Upstream` while its post is unanswered.
  upstream = make_upstream();
  released.read_to_end();

  receive_post(*upstream).respond("200 OK", R"({"wsUri":"/ws"})");
  ScriptedPeer upgrading = listener_.accept();
  // The upgrade request is read but left unanswered, so the next assignment gives up an attempt in
  // the middle of the WebSocket handshake.
  upgrading.read_http();
  upstream = make_upstream();
  upgrading.read_to_end();

  // While resolving, connecting or in the TLS handshake, as the threads happen to fall.
  for (int attempt = 0; attempt < 10; ++attempt) upstream->connect(listener_.url());
  upstream.reset();
  system_->stop();
  // Only when the threads have ended can no late callback arrive, which makes the empty recorders
  // below conclusive.
  system_->join();
  EXPECT_TRUE(failed_.empty() && connected_.empty());
  EXPECT_FALSE(log_.contains("ERROR")) << log_.text();
}

INSTANTIATE_PLAIN_AND_TLS(ClientHandshake);
INSTANTIATE_PLAIN_AND_TLS(ImpatientClientHandshake);

}  // namespace
}  // namespace drovan::test
