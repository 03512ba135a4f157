#include "broker/handshake/acceptor.h"

#include <string>

#include "broker/handshake/acceptor_http.h"
#include "broker/handshake/quota_address.h"
#include "broker/handshake/server_handshake.h"
#include "core/logging.h"
#include "core/system.h"
#include "transport/http_connection.h"

namespace drovan {
namespace {

/// An accept fails when there are no descriptors left, and then would again at once.
constexpr std::chrono::milliseconds accept_retry_delay{250};

}  // namespace

Acceptor::Acceptor(ISystem& system, std::shared_ptr<IConnectionFactory> factory, ProtocolType protocol,
                   std::uint16_t port, std::shared_ptr<TokenHandler> token_handler, AdmissionSettings admission)
    : system_(system),
      listener_(std::make_unique<AcceptorHTTP>(system, std::move(factory))),
      token_handler_(std::move(token_handler)),
      mailbox_(system.make_mailbox()),
      attempts_(admission.max_hellos, admission.max_hellos_per_address),
      pending_(admission, system.peer_accounts()),
      accept_records_("the listener of port " + std::to_string(port), RecordLimit::default_interval,
                      RecordLimit::burst) {
  listener_->listen(protocol, port);
}

Acceptor::~Acceptor() = default;

void Acceptor::start_accept(Completion callback) {
  callback_ = std::move(callback);
  accept_next();
}

void Acceptor::accept_next() {
  std::error_code error;
  listener_->accept(std::bind_front(&Acceptor::on_accept_http, this), error);
  if (error) report_failure(error);
}

void Acceptor::on_accept_http(const std::shared_ptr<IHTTPConnection>& connection, const std::error_code& error) {
  if (error) {
    // The retry before may still be on its way out of `accept_next`, which led here.
    accept_retry_.replace(system_.start_timed_task(accept_retry_delay, [this] { accept_next(); }));
    return report_accept_failure(error, accept_records_);
  }
  accept_next();
  boost::system::error_code unknown;
  const auto remote = connection->socket().remote_endpoint(unknown).address();
  const bool is_known = !unknown;
  const auto own = connection->socket().local_endpoint(unknown).address();
  const bool local = is_known && !unknown && remote == own;
  const std::string address = remote.to_string();
  SYLVAN_DEBUG(l1, "Acceptor", "Incoming connection from", address, local ? "(local)" : "");
  const auto handshake = std::make_shared<Handshake>(*this, connection, address, local);
  auto added = pending_.add(quota_address(address), local, [this, weak = std::weak_ptr(handshake)] {
    mailbox_->post([weak] {
      if (const auto evicted = weak.lock()) evicted->abort();
    });
  });
  if (added.registration) return handshake->start(std::move(added.registration));
  SYLVAN_LOG_LIMITED(*added.records, "no room", warning, network_error::connection_rejected, address,
                     "all connections that could make room are being admitted");
  connection->shutdown();
}

void Acceptor::store_attempt(ConnectionAttempt attempt) {
  attempts_.store(std::move(attempt));
  if (!expiry_scheduled_) expire_attempts();
}

// An attempt holds what its link would become, such as a name, which must be free again when it ends.
void Acceptor::expire_attempts() {
  const auto now = ConnectionAttempt::Clock::now();
  attempts_.expire(now);
  const auto next = attempts_.next_expiry();
  expiry_scheduled_ = next.has_value();
  if (!next) return;
  const auto delay = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
  expiry_.replace(system_.start_timed_task(delay, [this] { mailbox_->post([this] { expire_attempts(); }); }));
}

void Acceptor::report_accept_failure(const std::error_code& cause, RecordLimit& records) {
  SYLVAN_LOG_LIMITED(records, "failed accept", error, network_error::http_accept_failed, cause, cause.message());
  report_failure(network_error::http_accept_failed);
}

void Acceptor::report_failure(const std::error_code& error) {
  mailbox_->post([this, error] { notify(callback_, nullptr, ConnectionParameters(), std::vector<char>(), error); });
}

}  // namespace drovan
