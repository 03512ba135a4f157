/*
 * Tests the server's side of an HTTP connection against a scripted client, plain and over TLS.
 * `accept_and_read` joins the two ends and starts a read, whose request, error and byte count
 * arrive in `requests_`; finished writes arrive in `written_`. The limits on size, memory and time
 * are checked close to their edges.
 */
#include "transport/http_connection.h"

#include <thread>

#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>

#include "core/mailbox.h"
#include "transport/transport_fixture.h"

namespace drovan::test {
namespace {

class HttpServer : public TransportTest {
 protected:
  using TransportTest::TransportTest;

  struct Exchange {
    ScriptedPeer client;
    std::shared_ptr<IHTTPConnection> connection;
  };

  Exchange accept_and_read() {
    // Accepting starts first, since a TLS client blocks in its handshake until the server answers.
    // The braces below are evaluated in order, so the client connects before `get` waits for the
    // connection.
    auto accepted = server_.accept_http();
    Exchange exchange{ScriptedPeer::connect(server_.port(), tls()), accepted.get()};
    exchange.connection->read_request(requests_);
    return exchange;
  }

  std::error_code read_result() { return std::get<std::error_code>(requests_.next()); }

  Recorder<HTTPRequest, std::error_code, std::size_t> requests_;
  Recorder<std::error_code, std::size_t> written_;
};

class ImpatientHttpServer : public HttpServer {
 protected:
  ImpatientHttpServer() : HttpServer(TimeLimits{.handshake_step = 50ms}) {}
};

TEST_P(HttpServer, ReadsTheLargestRequestAndAnswersInItsVersion) {
  auto [client, connection] = accept_and_read();
  // Exactly 1048576 bytes, the largest body that is read; one byte more is refused in
  // `FailsTheReadOfABadRequest`.
  const std::string body(1024 * 1024, 'b');
  client.send("POST /conn?a=1 HTTP/1.0\r\nContent-Length: 1048576\r\n\r\n" + body);
  const auto [request, error, bytes] = requests_.next();
  ASSERT_FALSE(error);
  EXPECT_EQ(request.target, "/conn?a=1");
  EXPECT_TRUE(request.body == body);
  EXPECT_FALSE(request.is_websocket_upgrade());
  // Ten stands for HTTP/1.0, as major version times ten plus minor.
  EXPECT_EQ(connection->get_http_version(), 10U);

  connection->http_response("answer", written_);
  // Waits until the answer is written, so that the shutdown cannot cut it off.
  written_.next();
  connection->shutdown();
  EXPECT_EQ(client.read_to_end(), "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 6\r\n\r\nanswer");
  EXPECT_FALSE(log_.contains("ERROR"));
}

TEST_P(HttpServer, HoldsWhatARequestHasBroughtChargedToItsPeerNotWhatItDeclares) {
  const auto account = accounts().open("peer");
  std::atomic<std::size_t> told = 0;
  std::atomic<std::size_t> most = 0;
  auto accepted = server_.accept_http();
  ScriptedPeer client = ScriptedPeer::connect(server_.port(), tls());
  const auto connection = accepted.get();
  connection->charge_to(account, [&](std::size_t held) {
    told = held;
    most = std::max<std::size_t>(most, held);
  });
  connection->read_request(requests_);

  // One byte of the declared 1000000 is sent, so holding less than 16 KiB shows that memory
  // follows what arrives.
  client.send("POST /conn?a=1 HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n{");
  ASSERT_TRUE(eventually([&] { return told > 0; }));
  EXPECT_LT(account->held(PeerAccount::Holding::arriving), 16U << 10);
  EXPECT_EQ(account->held(), told);

  client.send(std::string(999'999, 'b'));
  const auto [request, error, bytes] = requests_.next();
  ASSERT_FALSE(error);
  EXPECT_EQ(request.body.size(), 1'000'000U);
  // The peak may reach twice the body plus 64 KiB, that is 2065536 bytes.
  EXPECT_LE(most, 2'000'000U + (64U << 10));
  // The charge ends when the request is handed over, even though the test still holds its body.
  EXPECT_EQ(told, 0U);
  EXPECT_EQ(account->held(), 0U);
}

TEST_P(HttpServer, RefusesWithTheErrorInTheBody) {
  auto [client, connection] = accept_and_read();
  client.send("GET / HTTP/1.1\r\n\r\n");
  ASSERT_FALSE(read_result());
  connection->send_http_internal_server_error(network_error::connection_rejected, written_);
  const auto [head, body] = client.read_http();
  EXPECT_THAT(head, testing::StartsWith("HTTP/1.1 500 "));
  EXPECT_EQ(body, "An error occurred: (1029): 'Reject connection'");
}

TEST_P(HttpServer, CutsOffAHeaderOneBytePastItsLimitHoweverItIsSent) {
  for (const std::size_t size : {8192, 8193}) {
    auto [client, connection] = accept_and_read();
    std::string rest = "GET / HTTP/1.1\r\n";
    while (rest.size() < 8100) rest += "Field: value\r\n";
    // The fields bring the head to 8108 bytes. `Last: ` and the two line ends take 10 more, so 74
    // x's give 8192 and 75 give 8193.
    rest += "Last: " + std::string(size - rest.size() - 10, 'x') + "\r\n\r\n";
    // Pieces of 100 bytes show that the limit counts the whole head, not a single read.
    for (; !rest.empty(); rest.erase(0, 100)) client.send(rest.substr(0, 100));
    EXPECT_EQ(read_result(), size == 8192 ? std::error_code() : network_error::http_connection_read_failed);
  }
}

TEST_P(HttpServer, FailsTheReadOfABadRequest) {
  // The first request declares one byte too many but sends only one, so it must be refused on its
  // declared length.
  for (const char* request : {"POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\nb", "\x16\x03\x01 not HTTP\r\n\r\n"}) {
    auto [client, connection] = accept_and_read();
    client.send(request);
    EXPECT_EQ(read_result(), network_error::http_connection_read_failed);
  }
  EXPECT_FALSE(log_.contains("timed out"));
}

TEST_P(ImpatientHttpServer, DropsASilentClient) {
  // Connects without TLS even in the TLS run and stays silent, so there the handshake runs out of
  // time, while in the plain run accepting succeeds and the read does.
  ScriptedPeer client = ScriptedPeer::connect(server_.port());
  const auto connection = server_.accept_socket();
  const Recorder<std::error_code> accepted;
  connection->complete_accept(accepted);
  if (tls()) {
    EXPECT_EQ(accepted.next(), std::errc::timed_out);
  } else {
    EXPECT_FALSE(accepted.next());
    connection->read_request(requests_);
    EXPECT_EQ(read_result(), network_error::http_connection_read_failed);
  }
  EXPECT_EQ(client.read_to_end(), "");
}

using TlsHttpServer = HttpServer;

// A TLS handshake computes keys on the network thread, in steps of its own before the step that ends it. One that
// takes far longer than computing keys does holds up every socket of the thread, and is reported as any other turn
// that does; one of some milliseconds is what a handshake costs, and no stall.
TEST_P(TlsHttpServer, AStepOfAHandshakeThatTakesLongIsReported) {
  // Twice the ordinary limit must pass unreported as long as it is below `key_work_stall`; twice
  // `key_work_stall` must be reported.
  for (const auto took : {2 * Mailbox::NetworkThreadCalls::stall, 2 * Mailbox::NetworkThreadCalls::key_work_stall}) {
    Mailbox::NetworkThreadCalls::forget_stalls();
    // Static, because OpenSSL takes a plain function pointer and a lambda that captures cannot
    // become one.
    static std::chrono::milliseconds sleep;
    sleep = took;
    SSL_CTX_set_cert_cb(
        system_->get_ssl_server_context().native_handle(),
        [](SSL*, void*) {
          std::this_thread::sleep_for(sleep);
          // One lets the handshake go on.
          return 1;
        },
        nullptr);
    auto [client, connection] = accept_and_read();
    const bool reported = took >= Mailbox::NetworkThreadCalls::key_work_stall;
    if (reported) {
      EXPECT_TRUE(
          log_.wait_for("WARNING(3076): A network thread was held up, and with it every socket that it serves"));
      EXPECT_TRUE(log_.contains("a TLS handshake"));
    } else {
      EXPECT_FALSE(log_.contains("(3076)"));
    }
  }
}

INSTANTIATE_PLAIN_AND_TLS(HttpServer);
INSTANTIATE_PLAIN_AND_TLS(ImpatientHttpServer);
// The alias gives the test a suite name of its own, so it can run over TLS alone.
INSTANTIATE_TEST_SUITE_P(, TlsHttpServer, testing::Values(true), [](const auto&) { return "Tls"; });

}  // namespace
}  // namespace drovan::test
