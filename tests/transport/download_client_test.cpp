/*
 * Runs the download client against a scripted TLS server and checks what reaches the caller's
 * stream and which error comes out. Because `download_sync` blocks, `start` runs it on a thread of
 * its own while the test thread plays the server. The future then brings its end, or its
 * exception, back to the test.
 */
#include "transport/download_client.h"

#include <fstream>
#include <sstream>

#include "support/expect_error.h"
#include "transport/transport_fixture.h"

namespace drovan::test {
namespace {

class Download : public testing::Test {
 protected:
  explicit Download(const TimeLimits& limits = {}) : limits_(limits) {}

  std::future<void> start(const std::string& url, std::ostream& out) {
    // The url is copied, but `out` and the fixture are referred to, so both must outlive the
    // download.
    return std::async(std::launch::async,
                      [=, this, &out] { download_client::download_sync(*system_, url, options_, out); });
  }

  /// Answers one download with `response` and leaves without a TLS goodbye.
  void download(const std::string& response, std::ostream& out) {
    auto done = start(listener_.url(), out);
    ScriptedPeer server = listener_.accept();
    EXPECT_EQ(server.read_http().head, "GET / HTTP/1.1\r\nHost: localhost\r\nUser-Agent: Boost.Beast/189\r\n\r\n");
    EXPECT_EQ(server.server_name(), "localhost");
    server.send(response);
    server.drop();
    done.get();
  }

  Configuration allowing_self_signed() const {
    Configuration configuration;
    configuration.time_limits = limits_;
    // The system allows self-signed servers, so a refusal can only come from the options given to
    // the single call.
    configuration.ssl_options.self_signed_tls_certificate_allowed = true;
    return configuration;
  }

  LogCapture log_;
  // The order counts: `system_` reads `limits_`, and `options_` and `listener_` are made from
  // `certificates_`.
  const TimeLimits limits_;
  Certificates certificates_;
  SSLOptions options_ = certificates_.client_options();
  TestSystem system_{allowing_self_signed()};
  ScriptedListener listener_{certificates_.server_options()};
  std::ostringstream out_;
};

class StalledDownload : public Download {
 protected:
  StalledDownload() : Download(TimeLimits{.download_stall = 50ms}) {}
};

TEST_F(Download, DeliversALargeChunkedBody) {
  std::string body;
  std::string response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Each chunk is 0x1ABCD = 109517 bytes of one letter, so 46 chunks make 5037782 bytes, and a
  // lost or swapped chunk shows.
  for (char fill = 'A'; body.size() < 5'000'000; ++fill) {
    const std::string chunk(0x1ABCD, fill);
    body += chunk;
    response += "1ABCD\r\n" + chunk + "\r\n";
  }
  download(response + "0\r\n\r\n", out_);
  EXPECT_TRUE(out_.str() == body);
}

TEST_F(Download, WritesNothingOfAnotherStatus) {
  for (const std::string status : {"404 Not Found", "302 Found"}) {
    EXPECT_ERROR(download("HTTP/1.1 " + status + "\r\nContent-Length: 4\r\n\r\npage", out_),
                 network_error::http_status_not_ok);
  }
  EXPECT_EQ(out_.str(), "");
}

TEST_F(Download, FailsWhenTheBodyDoesNotArriveOrCannotBeStored) {
  const std::string status = "HTTP/1.1 200 OK\r\n";
  // Five bytes are declared, but the connection ends after four.
  EXPECT_THROW(download(status + "Content-Length: 5\r\n\r\nfour", out_), exception);
  std::string fields;
  while (fields.size() < 9000) fields += "Field: value\r\n";
  EXPECT_THROW(download(status + fields + "Content-Length: 0\r\n\r\n", out_), exception);
  // This device opens normally and fails every write as if the disk were full.
  std::ofstream full_disk("/dev/full");
  EXPECT_ERROR(download(status + "Content-Length: 4\r\n\r\nfour", full_disk), broker_error::file_write_failed);
}

TEST_F(StalledDownload, GivesUpOnAStalledServerAndRefusesAnInjectedHeader) {
  // Nobody calls `accept`, so the client's TLS handshake gets no answer until the limit of 50 ms
  // ends it.
  EXPECT_THAT([&] { start(listener_.url(), out_).get(); },
              testing::ThrowsMessage<std::exception>(testing::HasSubstr("timed out")));
  EXPECT_ERROR(start(listener_.url() + "/a\r\nInjected:1", out_).get(), broker_error::url_parse_error);
}

TEST_F(Download, TheCallerCanRefuseASelfSignedServer) {
  listener_ = ScriptedListener(certificates_.self_signed_server_options());
  auto refused = start(listener_.url(), out_);
  EXPECT_THROW(listener_.accept(), std::runtime_error);
  EXPECT_THAT([&] { refused.get(); }, testing::ThrowsMessage<std::exception>(testing::StartsWith("handshake")));

  options_.self_signed_tls_certificate_allowed = true;
  download("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfour", out_);
  EXPECT_EQ(out_.str(), "four");
}

}  // namespace
}  // namespace drovan::test
