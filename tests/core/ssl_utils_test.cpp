/*
 * Runs real TLS handshakes over a local socket pair to check which server certificates a client
 * accepts, and how bad or absent settings are reported. The fixture holds both contexts and the
 * last session, so a test configures the server and then calls `connect` as often as it needs.
 * Verification goes through `verify_certificate`, whose verdict shows in the outcome. A death test
 * covers the warning that is given once in a process.
 */
#include "core/ssl_utils.h"

#include <future>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/ssl.hpp>

#include "support/certificates.h"
#include "support/expect_error.h"
#include "support/log_capture.h"

namespace drovan::ssl_utils {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;

class Tls : public testing::Test {
 protected:
  enum class Outcome { refused, connected, resumed };

  Tls() { configure_ssl_client_context(client_context_, certificates_.client_options()); }

  /// Runs one handshake, offering the session of the last one that succeeded.
  Outcome connect(const std::string& host, bool self_signed_allowed = false) {
    asio::io_context io;
    ssl::stream<asio::local::stream_protocol::socket> client(io, client_context_), server(io, server_context_);
    asio::local::connect_pair(client.next_layer(), server.next_layer());
    client.set_verify_callback([&](bool preverified, ssl::verify_context& context) {
      return verify_certificate(preverified, context, self_signed_allowed, host);
    });
    // Before the first success the session is null, which offers none, so that handshake is a full
    // one.
    SSL_set_session(client.native_handle(), session_.get());

    // Both handshakes block and need each other's bytes, so the server's side runs on a thread of
    // its own.
    auto served = std::async(std::launch::async, [&] {
      boost::system::error_code ignored;
      server.handshake(ssl::stream_base::server, ignored);
      // Once the server is done, the client sees the end of the stream instead of waiting for
      // bytes that will not come.
      server.next_layer().shutdown(asio::socket_base::shutdown_send, ignored);
    });
    boost::system::error_code error;
    client.handshake(ssl::stream_base::client, error);
    // Closing before waiting for the server matters: a server still reading after a refusal then
    // gets an end of stream, and `get` returns.
    client.next_layer().close();
    served.get();
    if (error) return Outcome::refused;
    // OpenSSL makes a session unfit for resumption if its connection is freed without a shutdown.
    // Marking the shutdown as sent keeps the session usable without exchanging any more bytes.
    SSL_set_shutdown(client.native_handle(), SSL_SENT_SHUTDOWN);
    // `SSL_get1_session` adds a reference, which the deleter gives back, so the session outlives
    // this stream.
    session_.reset(SSL_get1_session(client.native_handle()), SSL_SESSION_free);
    return SSL_session_reused(client.native_handle()) ? Outcome::resumed : Outcome::connected;
  }

  test::LogCapture log_;
  test::Certificates certificates_;
  // With TLS 1.2 the session is complete when the handshake ends. In TLS 1.3 tickets arrive after
  // it, and `connect` reads nothing after it.
  ssl::context client_context_{ssl::context::tlsv12_client};
  ssl::context server_context_{ssl::context::tlsv12_server};
  std::shared_ptr<SSL_SESSION> session_;
};

TEST_F(Tls, OnlyTheRightHostConnectsAndItsSessionResumes) {
  configure_ssl_server_context(server_context_, certificates_.server_options("DNS:right.test"));
  // Allowing self-signed certificates does not waive the host check for an issued one. The flag of
  // 1 in the log shows that the chain itself had passed.
  EXPECT_EQ(connect("wrong.test", true), Outcome::refused);
  EXPECT_TRUE(
      log_.contains("ERROR(4006): Validation of certificate failed, Verifying ' CN = test server' for host "
                    "wrong.test with preverified flag=1 and fingerprint < "));
  EXPECT_EQ(connect("right.test"), Outcome::connected);
  // The refused attempt stored no session, so the first success was a full handshake and only this
  // one can resume.
  EXPECT_EQ(connect("right.test"), Outcome::resumed);
}

TEST_F(Tls, ASelfSignedServerPassesOnlyWhenAllowed) {
  configure_ssl_server_context(server_context_, certificates_.self_signed_server_options());
  EXPECT_EQ(connect("lone.invalid", false), Outcome::refused);
  EXPECT_EQ(connect("any.test", true), Outcome::connected);
}

TEST_F(Tls, AnUnknownAuthorityIsNotSelfSigned) {
  // A second set of certificates brings an authority that the client context was not given.
  configure_ssl_server_context(server_context_, test::Certificates().server_options());
  EXPECT_EQ(connect("localhost", true), Outcome::refused);
}

TEST_F(Tls, FindsBareNamesUnderCertsAndReportsBadSettings) {
  const test::WorkingDir folder;
  const std::string here = std::filesystem::current_path().string();
  EXPECT_ERROR(configure_ssl_server_context(server_context_, {}), crypto_error::ssl_configuration_error,
               "use_certificate_file - " + here + "/server.pem and " + here + "/key.pem - No such file or directory");

  const SSLServerOptions issued = certificates_.server_options();
  std::filesystem::create_directory("certs");
  std::filesystem::copy(issued.cert_name, "certs/server.pem");
  // The certificate is found in "certs", so only the key is still missing. The key is then put in
  // the working directory itself, to show that the two files may lie in different places.
  EXPECT_EQ(missing_identity_files({}), std::vector{here + "/key.pem"});
  std::filesystem::copy(issued.cert_key_name, "key.pem");
  // Unreadable DH parameters cost only a warning: the handshake below still succeeds.
  test::write_text("dhparams.pem", "nonsense");
  configure_ssl_server_context(server_context_, {});
  EXPECT_TRUE(log_.contains("WARNING(4007): SSL configuration error, use_tmp_dh_file, dhparams.pem"));
  EXPECT_EQ(connect("127.0.0.1"), Outcome::connected);

  EXPECT_ERROR(configure_ssl_client_context(client_context_, {.cipher_list = "NONE"}),
               crypto_error::ssl_configuration_error, "SSL_CTX_set_cipher_list - NONE");
}

// Setting up a client context needs no CA source: only a connection over TLS does, and the first of those says what to
// set. It is said once in the life of a process, so a process of its own shows it.
TEST(TlsDeathTest, AMissingAuthorityIsNamedOnceWithWhatToSet) {
  // This style starts the test binary anew for the child, so a warning already given in this
  // process does not count there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs the test again from the start: the names must be the same there.
  const SSLOptions present{.certs_path = "."};
  const SSLOptions missing{.certs_path = "absent-ca-folder", .ca_file = "absent-ca-bundle.crt"};
  // Only the first call with `missing` may print. Configuring the context, a folder that exists
  // and a client that does not verify its peer all stay silent, and since the whole error output
  // is compared, one extra line fails the test.
  EXPECT_EXIT(
      {
        const test::LogCapture log;
        ssl::context context(ssl::context::tlsv12_client);
        configure_ssl_client_context(context, missing);
        note_missing_authorities(present);
        note_missing_authorities({.certs_path = "absent-ca-folder", .ca_file = "absent", .verify_peer = false});
        note_missing_authorities(missing);
        note_missing_authorities(missing);
        for (const auto& line : log.lines()) std::fprintf(stderr, "%s\n", line.c_str());
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      testing::Eq("WARNING(4007): SSL configuration error, no CA certificate source available, neither the file " +
                  missing.ca_file + " nor the folder " + missing.certs_path +
                  " exists, so no server certificate can be trusted: set \"ca_file\" or \"certs_path\" under "
                  "\"ssl\"\n"));
}

}  // namespace
}  // namespace drovan::ssl_utils
