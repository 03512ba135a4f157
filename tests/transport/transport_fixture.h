/*
 * Gives each transport test a system, a listener for scripted peers and a loopback server, plain
 * or TLS by the test's parameter. The factories wrap that system, so both ends of a test share its
 * configuration. Declaration order matters, as each member may be built from those above it.
 */
#pragma once

#include <gmock/gmock.h>

#include "core/peer_account.h"
#include "support/certificates.h"
#include "support/log_capture.h"
#include "support/loopback.h"
#include "support/recorder.h"
#include "support/scripted_peer.h"
#include "support/test_system.h"

namespace drovan::test {

using namespace std::chrono_literals;

/// A System that trusts the test's certificates. The parameter says whether the connections use TLS.
class TransportTest : public testing::TestWithParam<bool> {
 protected:
  TransportTest() : TransportTest(TimeLimits{}) {}
  // The body runs once all members exist, so the server context is set up before a test opens its
  // first connection.
  explicit TransportTest(const TimeLimits& limits) : limits_(limits) { system_->configure_ssl_server_context(); }

  static bool tls() { return GetParam(); }

  /// For the accounts that connections charge, which may outlive the test's System.
  static PeerAccounts& accounts() {
    static PeerAccounts accounts;
    return accounts;
  }

  std::unique_ptr<IConnectionFactory> client_factory() {
    if (tls()) return std::make_unique<TlsClientConnectionFactory>(*system_);
    return std::make_unique<PlainConnectionFactory>(*system_);
  }

  std::unique_ptr<IConnectionFactory> server_factory() {
    if (tls()) return std::make_unique<TlsServerConnectionFactory>(*system_);
    return std::make_unique<PlainConnectionFactory>(*system_);
  }

  Configuration configuration() {
    // Five workers bring a second network thread.
    Configuration configuration = configuration_with(5);
    configuration.time_limits = limits_;
    configuration.ssl_options = certificates_.client_options();
    configuration.ssl_server_options = certificates_.server_options();
    return configuration;
  }

  LogCapture log_;
  const TimeLimits limits_;
  Certificates certificates_;
  // configuration() runs here on a half-built fixture and reads limits_ and certificates_, so both
  // must stay declared above.
  TestSystem system_{configuration()};
  ScriptedListener listener_{tls() ? std::optional(certificates_.server_options()) : std::nullopt};
  LoopbackServer server_{server_factory()};
};

// The empty prefix leaves names such as WebSocket.JoinsFragmentsAndAnswersPings/Tls.
#define INSTANTIATE_PLAIN_AND_TLS(suite) \
  INSTANTIATE_TEST_SUITE_P(, suite, testing::Bool(), [](const auto& info) { return info.param ? "Tls" : "Plain"; })

}  // namespace drovan::test
