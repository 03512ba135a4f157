#include "transport/connector.h"

#include "core/logging.h"
#include "core/secrets.h"
#include "transport/http_connection.h"
#include "transport/ws_connection.h"

namespace drovan {
namespace {

std::string checked(std::string target) {
  if (!fits_request_line(target)) throw exception(network_error::http_target_invalid, secrets::mask_target(target));
  return target;
}

}  // namespace

Connector::Connector(IConnectionFactory& factory, DsId dsid, std::string token, HandshakePayload payload)
    : http_connection_(factory.create_http_connection()),
      ws_connection_(factory.create_ws_connection()),
      dsid_(std::move(dsid)),
      token_(std::move(token)),
      payload_(std::move(payload)) {}

void Connector::connect(const std::string& host, std::uint16_t port, ConnectedCallback on_connected,
                        Callback on_error) {
  if (!on_connected || !on_error) {
    SYLVAN_LOG(error, network_error::invalid_callback, "Connector::connect");
    return;
  }
  host_ = host;
  port_ = port;
  on_connected_ = std::move(on_connected);
  on_error_ = std::move(on_error);
  http_connection_->connect(host, port, std::bind_front(&Connector::on_connect, shared_from_this()));
}

void Connector::cancel() {
  if (ended_.exchange(true)) return;
  http_connection_->cancel();
  ws_connection_->cancel();
}

void Connector::on_connect(const std::error_code& error) {
  if (error) return on_http_request(error);
  SYLVAN_DEBUG(l1, "Connector", "query string", make_conn_target(dsid_, ""));
  guarded([this] {
    http_connection_->http_post(checked(make_conn_target(dsid_, token_)), payload_.to_str(),
                                [self = shared_from_this()](auto& error, auto) { self->on_http_request(error); });
  });
}

void Connector::on_http_request(const std::error_code& error) {
  if (error) {
    http_connection_->shutdown();
    return fail(error);
  }
  http_connection_->read_response(
      [self = shared_from_this()](auto& body, auto& error, auto) { self->on_http_response(body, error); });
}

void Connector::on_http_response(const std::string& body, const std::error_code& error) {
  SYLVAN_DEBUG(l1, "Connector", "Received response", "", body, error, error.message());
  http_connection_->shutdown();
  if (error == network_error::http_status_not_ok && !ended_) notify(on_refused_, body);
  if (error) return fail(error);
  guarded([&] {
    WSConnectPayload answer{dsid_, token_, body};
    answer.parse();
    ws_connection_->set_peer_reads_value_ids(answer.reads_value_ids);
    ws_connection_->establish_ws_connection(
        host_, port_, checked(answer.connection_string(payload_.key)), answer.format,
        std::bind_front(&Connector::on_ws_connection_established, shared_from_this()));
  });
}

void Connector::on_ws_connection_established(const std::error_code& error) {
  if (error) return fail(error);
  ws_connection_->write("{}",
                        [self = shared_from_this()](auto& error, auto) { self->on_initial_message_written(error); });
}

void Connector::on_initial_message_written(const std::error_code& error) {
  if (error) return fail(error);
  if (!ended_.exchange(true)) notify(on_connected_, ws_connection_);
}

void Connector::guarded(const std::function<void()>& build_and_send) {
  try {
    build_and_send();
  } catch (const std::exception& failure) {
    SYLVAN_LOG(error, network_error::http_response_invalid, failure.what());
    fail(network_error::http_response_invalid);
  }
}

void Connector::fail(const std::error_code& error) {
  if (!ended_.exchange(true)) notify(on_error_, error);
}

}  // namespace drovan
