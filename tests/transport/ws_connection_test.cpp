/*
 * Plays a scripted peer against real connections over loopback, and checks the bytes on the wire,
 * error codes, log lines and charges to accounts. as_server() and as_client() open a connection
 * from either side and hand back both ends. A test then starts reads and writes with recorders as
 * callbacks, lets the peer act, and takes each result from the recorder's next(). Derived fixtures
 * shorten time limits or open an account, so that timeouts and charges show within a short test.
 */
#include "transport/ws_connection.h"

#include <boost/asio/error.hpp>

#include "transport/http_request.h"
#include "transport/transport_fixture.h"

namespace drovan::test {
namespace {

class WebSocket : public TransportTest {
 protected:
  using TransportTest::TransportTest;

  struct Ends {
    ScriptedPeer peer;
    std::shared_ptr<IWSConnection> connection;
  };

  // The accept is requested first and collected last: the peer's side of the opening runs on this
  // same thread, so collecting earlier would wait for a handshake not yet begun.
  Ends as_server() {
    auto accepted = server_.accept_websocket();
    ScriptedPeer peer = ScriptedPeer::connect(server_.port(), tls());
    peer.open_websocket("/ws");
    return {std::move(peer), accepted.get()};
  }

  // Success or failure comes through opened_, not through the returned connection, so the caller
  // can first play the peer's part in the handshake.
  std::shared_ptr<IWSConnection> dial(std::uint16_t port) {
    auto connection = client_factory()->create_ws_connection();
    connection->establish_ws_connection("localhost", port, "/ws", WireFormat::json, opened_);
    return connection;
  }

  Ends as_client() {
    auto connection = dial(listener_.port());
    ScriptedPeer peer = listener_.accept();
    peer.accept_websocket();
    // Takes the opening's result out of opened_, so that a later next() there belongs to a later
    // dial.
    EXPECT_FALSE(opened_.next());
    return {std::move(peer), connection};
  }

  std::string next_message() {
    const auto [message, error, bytes] = read_.next();
    EXPECT_FALSE(error);
    EXPECT_EQ(bytes, message.size());
    return {message.begin(), message.end()};
  }

  std::error_code read_failure() { return std::get<std::error_code>(read_.next()); }

  Recorder<std::error_code> opened_;
  Recorder<std::vector<char>, std::error_code, std::size_t> read_;
  Recorder<std::error_code, std::size_t> written_;
};

/// Closing handshakes, and each step of an opening, that may take only a fraction of the usual time.
class ImpatientWebSocket : public WebSocket {
 protected:
  ImpatientWebSocket() : WebSocket(TimeLimits{.handshake_step = 1s, .closing = 200ms}) {}
};

/// Messages that their peer sends slowly, charged to an account.
class ArrivingMessage : public WebSocket {
 protected:
  using WebSocket::WebSocket;

  std::size_t arriving() const { return account_->held(PeerAccount::Holding::arriving); }

  // Comes from the accounts shared by the whole process, so a connection that still holds a charge
  // may outlive this fixture.
  std::shared_ptr<PeerAccount> account_ = accounts().open("peer");
};

/// Those that may take only a fraction of the usual time.
class LateMessage : public ArrivingMessage {
 protected:
  LateMessage() : ArrivingMessage(TimeLimits{.message_arrival = 300ms}) {}
};

/// The header of a server's text frame that declares `length` bytes, of at least 64 KiB or less than 126.
std::string frame_header(std::uint64_t length, bool final = true, char opcode = 1) {
  // The high bit marks the last fragment: a final text frame starts with 0x81, an unfinished one
  // with 0x01.
  std::string header{static_cast<char>((final ? 0x80 : 0) | opcode)};
  if (length < 126) return header + static_cast<char>(length);
  // 0x7F announces a length of eight bytes, highest first: 15 << 20 becomes 00 00 00 00 00 F0 00
  // 00. The mask bit stays clear, as a server's frames must be unmasked.
  header += '\x7F';
  for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>(length >> shift);
  return header;
}

TEST_P(WebSocket, CarriesEachMessageInOneTextFrameAtBothEnds) {
  Ends both[] = {as_server(), as_client()};
  for (auto& [peer, connection] : both) {
    // An empty write succeeds without a frame: one sent here would be what the first read_frame()
    // below returns, instead of the one-byte message.
    connection->write("", written_);
    EXPECT_EQ(written_.next(), std::tuple(std::error_code(), 0));
    // One size for each way a frame encodes its length: in seven bits, in two further bytes, and
    // in eight.
    for (const std::size_t size : {1, 2000, 300'000}) {
      const std::string message(size, 'm');
      connection->write(std::string(message), written_);
      // The peer reads before the write's result is awaited, since a large write may not finish
      // until someone drains the socket.
      const ScriptedPeer::Frame frame = peer.read_frame();
      EXPECT_TRUE(frame.opcode == ScriptedPeer::text && frame.final && frame.payload == message);
      EXPECT_EQ(written_.next(), std::tuple(std::error_code(), size));

      connection->read(read_);
      peer.send_frame(message, ScriptedPeer::binary);
      EXPECT_TRUE(next_message() == message);
    }
  }
}

TEST_P(WebSocket, JoinsFragmentsAndAnswersPings) {
  auto [peer, connection] = as_client();
  connection->read(read_);
  // An unfinished text frame "ht", a ping "p" between the fragments, and the final continuation
  // "tp". The ping must neither end up in the message nor wait for its end.
  peer.send("\x01\x02ht\x89\x01p\x80\x02tp");
  EXPECT_EQ(next_message(), "http");
  EXPECT_EQ(peer.read_frame().payload, "p");
}

TEST_P(WebSocket, ReadsTheLargestMessageAndDropsThePeerOfALargerOne) {
  auto [peer, connection] = as_client();
  connection->read(read_);
  peer.send_frame(std::string(16'777'216, 'x'));
  EXPECT_EQ(next_message().size(), 16'777'216U);

  connection->read(read_);
  // Declares 0x01000001 bytes, 16,777,217, one more than the limit, and sends none of them: the
  // header alone must bring the refusal. The explicit 10 keeps the zero bytes from ending the
  // literal.
  peer.send(std::string_view("\x81\x7F\0\0\0\0\x01\0\0\x01", 10));
  EXPECT_EQ(peer.read_frame().opcode, ScriptedPeer::close);
  peer.drop();
  EXPECT_EQ(read_failure(), network_error::websocket_read_failed);
  EXPECT_TRUE(log_.contains(", 16777216, (host, localhost"));
}

TEST_P(WebSocket, ReportsAVanishedPeerAsEndOfStreamAndAClosingOneAsClosed) {
  auto [peer, connection] = as_server();
  connection->read(read_);
  peer.drop();
  EXPECT_EQ(read_failure(), std::error_code(make_error_code(boost::asio::error::eof)));

  auto [closing, second] = as_server();
  second->read(read_);
  // 0x03E8 is status 1000, a normal closure, which is why no error line may follow.
  closing.send_frame(std::string_view("\x03\xe8", 2), ScriptedPeer::close);
  EXPECT_EQ(closing.read_frame().opcode, ScriptedPeer::close);
  closing.drop();
  EXPECT_THAT(read_failure().message(), testing::HasSubstr("gracefully closed"));
  EXPECT_FALSE(log_.contains("ERROR"));
}

TEST_P(WebSocket, CancelFailsWhatIsPendingWithoutAnErrorLine) {
  auto [peer, connection] = as_server();
  connection->read(read_);
  // The peer never reads, so a write of this size is still pending when cancel() comes.
  connection->write(std::string(30'000'000, 'x'), written_);
  connection->cancel();
  EXPECT_EQ(read_failure(), network_error::websocket_read_failed);
  EXPECT_EQ(std::get<std::error_code>(written_.next()), network_error::websocket_write_failed);
  EXPECT_FALSE(log_.contains("ERROR"));
}

TEST_P(ImpatientWebSocket, ClosingEndsThePendingReadEvenIfThePeerStaysSilent) {
  auto [peer, connection] = as_client();
  connection->read(read_);
  connection->close();
  connection->close();
  // Gives up the test's reference while the close is under way; the pending read must still get
  // its result.
  connection.reset();
  EXPECT_EQ(read_failure(), network_error::websocket_read_failed);
  const ScriptedPeer::Frame frame = peer.read_frame();
  EXPECT_EQ(frame.opcode, ScriptedPeer::close);
  EXPECT_EQ(frame.payload, "\x03\xE8");
  // Nothing follows the one close frame, so the second close() sent none, and the connection ended
  // without the peer's answer.
  EXPECT_EQ(peer.read_to_end(), "");
}

TEST_P(ImpatientWebSocket, APeerThatSaysGoodbyeAndStaysIsDropped) {
  auto [peer, connection] = as_client();
  connection->read(read_);
  peer.send_frame("", ScriptedPeer::close);
  EXPECT_EQ(read_failure(), network_error::websocket_read_failed);
}

// The connection sends its close itself here, and then must not wait on the peer for longer than after any other. The
// one line says why, as a warning about the peer: its fault is none of this end's.
TEST_P(ImpatientWebSocket, APeerThatBreaksTheProtocolAndStaysIsDroppedWithOneWarningLine) {
  // C1 sets a reserved bit beside the text opcode, 81 01 lacks the mask that a client's frame must
  // have, and 83 carries the unassigned opcode 3. The lengths 8 and 6 keep zero bytes from ending
  // the literals.
  const std::pair<std::string_view, std::string_view> violations[] = {
      {std::string_view("\x81\x82\0\0\0\0\xC3\x28", 8), "payload was not valid utf8"},
      {std::string_view("\xC1\x80\0\0\0\0", 6), "illegal reserved bits"},
      {"\x81\x01x", "frame was unmasked"},
      {std::string_view("\x83\x80\0\0\0\0", 6), "illegal opcode"},
  };
  for (const auto& [frame, reason] : violations) {
    // The log spans all rounds, so each round compares against the count it started with.
    const std::size_t warnings = log_.count("WARNING(1019)");
    auto [peer, connection] = as_server();
    connection->read(read_);
    // A good message first, so that the failure below cannot be the wait for a first message
    // running out.
    peer.send_frame("{}");
    EXPECT_EQ(next_message(), "{}");
    connection->read(read_);
    peer.send(frame);
    EXPECT_EQ(peer.read_frame().opcode, ScriptedPeer::close) << reason;
    EXPECT_EQ(read_failure(), network_error::websocket_read_failed) << reason;
    EXPECT_EQ(log_.count("WARNING(1019)"), warnings + 1) << reason;
    EXPECT_EQ(log_.count(reason), 1) << log_.text();
    EXPECT_EQ(log_.count("ERROR"), 0) << reason;
  }
}

TEST_P(ImpatientWebSocket, AServerWaitsOnlySoLongForTheFirstMessage) {
  auto [peer, connection] = as_server();
  connection->read(read_);
  EXPECT_EQ(read_failure(), network_error::websocket_read_failed);
  // The peer finds the connection ended without even a close frame.
  EXPECT_EQ(peer.read_to_end(), "");
}

TEST_P(ImpatientWebSocket, SaysWhichStepOfTheOpeningFailed) {
  // The temporary listener is gone after this statement and leaves a port where nobody listens.
  dial(ScriptedListener().port());
  EXPECT_EQ(opened_.next(), network_error::websocket_connect_failed);

  dial(listener_.port());
  ScriptedPeer peer = listener_.accept();
  peer.read_http();
  peer.respond("403 Forbidden", "");
  EXPECT_EQ(opened_.next(), network_error::websocket_handshake_failed);

  // The peer never answers this time. With TLS the wait ends in the TLS handshake, which counts as
  // connecting; without it, the connection stands and the WebSocket handshake runs out of time.
  dial(listener_.port());
  EXPECT_EQ(opened_.next(),
            tls() ? network_error::websocket_connect_failed : network_error::websocket_handshake_failed);
}

TEST_P(WebSocket, RefusesMisuseWithoutTouchingThePeer) {
  auto accepted = server_.accept_http();
  ScriptedPeer peer = ScriptedPeer::connect(server_.port(), tls());
  auto connection = server_.factory().upgrade_to_ws_connection(accepted.get());
  connection->read({});
  EXPECT_TRUE(log_.contains("ERROR(1028): Invalid callback provided, BaseWSConnection<SOCKET_TYPE>::read"));
  // No WebSocket is open yet, so closing has no close frame to send; the empty read_to_end() below
  // confirms it.
  connection->close();
  // The connection header does list the upgrade, in capitals and as a second item, but no upgrade
  // header names websocket, so the request is refused.
  connection->upgrade({"GET", "/ws", 11, {{"connection", "keep-alive, UPGRADE"}}}, opened_);
  EXPECT_EQ(opened_.next(), network_error::invalid_websocket_upgrade_request);
  connection.reset();
  EXPECT_EQ(peer.read_to_end(), "");
}

TEST_P(ArrivingMessage, HoldsWhatHasComeOfItChargedToItsPeerUntilItIsHandedOn) {
  auto [peer, connection] = as_client();
  connection->charge_to(account_);
  connection->read(read_);
  // 15,728,640 bytes, below the limit of 16,777,216, so that the size alone does not end the
  // connection.
  const std::size_t declared = 15 << 20;
  peer.send(frame_header(declared));
  // At the bound of a block, one below and one above, and far into the message.
  std::size_t sent = 0;
  // These are running totals; each round sends just the difference, so the third sends a single
  // byte.
  for (const std::size_t total : {1UL, 65'535UL, 65'536UL, 65'537UL, 1UL << 20, 5UL << 20}) {
    peer.send(std::string(total - sent, 'x'));
    sent = total;
    ASSERT_TRUE(eventually([&] { return arriving() >= sent; })) << sent;
    // The charge may run ahead of the data by half or by 64 KiB, whichever is more, plus 4096.
    // After one byte that allows 69,633, so reserving the declared 15 MiB at once would fail.
    EXPECT_LE(arriving(), std::max(sent + sent / 2, sent + 65'536) + 4096) << sent;
  }
  peer.send(std::string(declared - sent, 'x'));
  EXPECT_EQ(next_message().size(), declared);
  EXPECT_EQ(arriving(), 0U);

  // A charge moves with the connection to another account, and ends with the connection.
  connection->read(read_);
  peer.send(frame_header(declared) + std::string(100'000, 'x'));
  ASSERT_TRUE(eventually([&] { return arriving() >= 100'000; }));
  const auto other = accounts().open("other");
  connection->charge_to(other);
  ASSERT_TRUE(eventually([&] { return other->held() >= 100'000; }));
  // Checked without waiting: once the new account holds the charge, the old one must already be
  // free of it.
  EXPECT_EQ(arriving(), 0U);
  peer.drop();
  EXPECT_TRUE(read_failure());
  connection.reset();
  EXPECT_TRUE(eventually([&] { return other->held() == 0; }));
}

TEST_P(LateMessage, EndsItsConnectionWhenItDoesNotArriveInTimeHoweverItTrickles) {
  // One frame that never ends, and fragments that never do.
  for (const auto& [beginning, trickle] : {std::pair(frame_header(15 << 20) + "[", std::string(" ")),
                                           std::pair(frame_header(1, false) + "[", frame_header(1, false, 0) + " ")}) {
    auto [peer, connection] = as_client();
    connection->charge_to(account_);
    connection->read(read_);
    // Taken before the first byte leaves, so the 300 ms of the message's arrival fall wholly
    // within the measured time.
    const auto started = std::chrono::steady_clock::now();
    peer.send(beginning);
    // Until the read fails, as the peer learns at its next write at the latest.
    try {
      while (read_.empty()) {
        std::this_thread::sleep_for(20ms);
        // A byte of payload every 20 ms would keep renewing a limit on silence; only one on the
        // whole message can end this.
        peer.send(trickle);
        // Keeps the loop from running forever should the limit never strike.
        ASSERT_LT(std::chrono::steady_clock::now() - started, 10s);
      }
    } catch (const std::exception&) {
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_EQ(read_failure(), network_error::websocket_read_failed);
    // The part that did arrive is no longer charged once the read has failed.
    EXPECT_EQ(arriving(), 0U);
  }
  EXPECT_TRUE(log_.contains("timed out"));
}

// Each fixture needs its own line, derived ones too: the TEST_P bodies of a suite that is not
// instantiated do not run.
INSTANTIATE_PLAIN_AND_TLS(WebSocket);
INSTANTIATE_PLAIN_AND_TLS(ArrivingMessage);
INSTANTIATE_PLAIN_AND_TLS(LateMessage);
INSTANTIATE_PLAIN_AND_TLS(ImpatientWebSocket);

}  // namespace
}  // namespace drovan::test
