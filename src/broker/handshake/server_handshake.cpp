/*
 * Takes one accepted connection through its handshake as a chain of asynchronous steps, each
 * started by the completion of the one before. A request for "/conn" checks the link's identity
 * and admission, stores an attempt and answers with a salt and a temporary key, after which the
 * connection closes. A request for "/ws" takes that attempt by its auth, is admitted, becomes a
 * websocket, exchanges first messages and goes to the acceptor's callback. The two arrive on
 * separate connections, so what they share lives in the acceptor's `attempts_`.
 */
#include "broker/handshake/server_handshake.h"

#include <algorithm>

#include "broker/handshake/acceptor_http.h"
#include "core/base64.h"
#include "core/logging.h"
#include "core/memory_ceiling.h"
#include "core/random.h"
#include "core/secrets.h"
#include "core/string_utils.h"
#include "core/url.h"
#include "protocol/crypto_utils.h"
#include "protocol/key.h"
#include "transport/handshake.h"
#include "transport/http_connection.h"
#include "transport/ws_connection.h"

namespace drovan {
namespace {

constexpr std::uint16_t salt_length = 48;
constexpr std::string_view empty_message = "{}";

/// Throws `absent`.
const std::string& required(const Query& query, const std::string& name, const exception& absent) {
  const auto found = query.find(name);
  if (found == query.end()) throw absent;
  return found->second;
}

DsId read_dsid(const Query& query, const exception& absent) {
  return DsId::parse(string_utils::string_unescape(required(query, "dsId", absent)));
}

}  // namespace

// Wraps a step as a completion callback. The callback holds the handshake, so it lives while an
// operation is pending, and posts the step to the acceptor's mailbox instead of running it on the
// thread that completed the operation. The trailing parameters swallow the byte count that some
// operations report, so a step need not declare it.
template <class... Params>
auto Acceptor::Handshake::continue_with(void (Handshake::*step)(Params...)) {
  return [self = shared_from_this(), step](Params... args, auto... /*byte count*/) {
    self->acceptor_.mailbox_->post([self, call = detail::BoundMember(step, std::move(args)...)]() mutable {
      try {
        // A step may simply throw to refuse the peer: the broker's own exceptions keep their code,
        // and others become `internal_error`.
        call(*self);
      } catch (const exception& failure) {
        self->send_internal_error_and_close_connection(failure);
      } catch (const std::exception& failure) {
        self->send_internal_error_and_close_connection(exception(orn_error::internal_error, failure.what()));
      }
    });
  };
}

void Acceptor::Handshake::start(std::shared_ptr<PendingConnections::Registration> pending) {
  pending_ = std::move(pending);
  http_->limit_records(pending_->records());
  // The callback holds the registration weakly: a strong reference would keep the connection
  // counted for as long as the callback exists, even after the handshake has let go of it.
  http_->charge_to(pending_->account(), [weak = std::weak_ptr(pending_)](std::size_t held) {
    if (const auto pending = weak.lock()) pending->hold(held);
  });
  http_->complete_accept(continue_with(&Handshake::on_accepted));
}

// Either pointer may be null: `websocket_` until the upgrade, and `http_` from then on, since
// `on_admitted` moves it away.
void Acceptor::Handshake::abort() {
  if (http_) http_->cancel();
  if (websocket_) websocket_->cancel();
}

void Acceptor::Handshake::on_accepted(const std::error_code& error) {
  if (error) return acceptor_.report_accept_failure(error, *pending_->records());
  SYLVAN_DEBUG(l1, "Acceptor", "New incoming http connection");
  http_->read_request(continue_with(&Handshake::on_http_payload_read));
}

void Acceptor::Handshake::on_http_payload_read(const HTTPRequest& request, const std::error_code& error) {
  if (error) return fail_transfer(error);
  if (request.version <= 10) {
    SYLVAN_DEBUG(l1, "Acceptor", "Connection attempt rejected, HTTP version is", request.version);
    return fail(network_error::http_payload_read_failed);
  }
  const std::string_view target = request.target;
  SYLVAN_DEBUG(l3, "Acceptor", "Connection target", secrets::mask_target(target));
  SYLVAN_DEBUG(l3, "Acceptor", "Connection payload", secrets::dump_frame(request.body));
  // Exactly one '?' makes the split below sound: in "/ws?dsId=a" the path is the first 3
  // characters and the query starts at 4, while "/ws?" gives an empty query.
  if (std::ranges::count(target, '?') != 1) {
    SYLVAN_LOG_LIMITED(*pending_->records(), "invalid target", warning, network_error::http_target_invalid, address_,
                       secrets::mask_target(target));
    return fail(network_error::http_target_invalid);
  }
  const std::string_view path = target.substr(0, target.find('?'));
  const Query query = url_helper::split_query(target.substr(path.size() + 1));
  if (path == "/ws") {
    SYLVAN_DEBUG(l1, "Acceptor", "Upgrading to websocket");
    upgrade_websocket(query, request);
  } else if (path == "/conn") {
    SYLVAN_DEBUG(l1, "Acceptor", "Initial HTTP request");
    create_http_auth_data(query, request.body);
  } else {
    SYLVAN_DEBUG(l1, "Acceptor", "Connection attempt rejected, invalid target", path);
    // Unlike a step that throws, `fail` closes the connection without an HTTP answer.
    fail(network_error::http_target_invalid);
  }
}

// The check of admission comes last: a new link's name is held for it from then on.
void Acceptor::Handshake::create_http_auth_data(const Query& query, const std::string& body) {
  const DsId& dsid = attempt_.parameters.dsid = read_dsid(query, exception(network_error::dsid_param_missing));
  // Kept apart for the record of a refusal, which says "none" while this is empty.
  dsid_ = dsid.get_id();
  attempt_.parameters.address = address_;
  if (!is_usable_link_name(dsid.get_name())) {
    throw exception(dsa_protocol_error::malformed_dsid, "DsId name is no valid node name");
  }
  try {
    HandshakePayload payload(body);
    public_key_text_ = std::move(payload.public_key);
    attempt_.parameters.link_type = payload.link_type;
    attempt_.parameters.reads_value_ids = payload.reads_value_ids;
  } catch (const std::exception& failure) {
    // Translated here, since a plain `std::exception` that left the step would be reported as
    // `internal_error` although the body is at fault.
    throw exception(network_error::http_target_invalid, failure.what());
  }
  check_public_key();
  auto admission = std::make_shared<LinkAdmission>();
  if (const auto reason = refusal_of_hello(dsid, query, *admission)) {
    // The true reason goes to the record alone, while `has_token_` chooses the record limit that
    // it counts against.
    refusal_ = reason;
    has_token_ = !admission->token_id.empty();
    throw exception(network_error::connection_rejected);  // the peer learns no more
  }
  attempt_.admission = std::move(admission);
  create_http_auth_data_2();
}

// What a hello would cost the broker comes first, then whether its link may come in. A new identity costs the broker
// for as long as it is stored, so at the memory ceiling none is taken but a local one; links that it knows still come
// in.
std::error_code Acceptor::Handshake::refusal_of_hello(const DsId& dsid, const Query& query, LinkAdmission& admission) {
  // Asked before `check`, which fills in the admission, so that a hello without room reserves no
  // name.
  if (!acceptor_.attempts_.has_room(dsid, address_)) return broker_error::too_many_hellos;
  if (const auto refusal = acceptor_.token_handler_->check(dsid, query, is_local_, quota_address_, admission)) {
    return refusal;
  }
  if (admission.reservation && !admission.trusted && acceptor_.system_.memory_ceiling().is_full()) {
    return broker_error::memory_ceiling_reached;
  }
  return {};
}

void Acceptor::Handshake::check_public_key() {
  attempt_.public_key = Base64Helper::url_decode_base64(public_key_text_);
  if (attempt_.public_key.empty()) throw exception(broker_error::base64_error);
  // The DsId carries the hash of its key, so this ties the two together. Without it, a peer could
  // pair another link's DsId with a key of its own and prove that one.
  if (Base64Helper::url_encode_base64(SHA256::hash(attempt_.public_key)) != attempt_.parameters.dsid.get_hash()) {
    throw exception(network_error::connection_rejected);
  }
  Key::check_public_key(attempt_.public_key);
}

// A link is stored only once it has proved its key: until then its attempt holds what it would become.
void Acceptor::Handshake::create_http_auth_data_2() {
  const DsId& dsid = attempt_.parameters.dsid;
  const NodePath& path = attempt_.parameters.path = attempt_.admission->path;
  attempt_.address = address_;
  attempt_.created = ConnectionAttempt::Clock::now();
  // Comes before the random bytes and the key pair, so that a hello sent too soon does not cost
  // them.
  if (acceptor_.attempts_.is_too_soon(dsid, attempt_.created)) {
    throw exception(network_error::connection_attempts_too_frequent, dsid.get_id());
  }
  SYLVAN_DEBUG(l1, "Acceptor", "Generating salt and temp key for", dsid);
  const auto random_bytes = acceptor_.system_.get_random_source().get_bytes(salt_length);
  // 48 random bytes encode to 64 characters, of which the first 48 are kept; at 6 bits each they
  // still carry 288 random bits.
  attempt_.salt = Base64Helper::encode_base64(random_bytes).substr(0, salt_length);
  const auto temp_key = Key::create_key();
  attempt_.auth = temp_key->auth(attempt_.public_key, attempt_.salt);
  // Stored before the answer is sent, so that the "/ws" which follows it finds the attempt. The
  // temporary key itself ends with this function; the attempt keeps just the auth made from it.
  acceptor_.store_attempt(attempt_);

  const HandshakeAnswer answer{.public_key = public_key_text_,
                               .salt = attempt_.salt,
                               .path = path.to_string(),
                               .temp_key = Base64Helper::url_encode_base64(temp_key->get_public_key_part())};
  SYLVAN_DEBUG(l3, "Acceptor", "Writing response", dsid, answer.to_str());
  http_->http_response(answer.to_str(), continue_with(&Handshake::on_http_handshake_completed));
}

void Acceptor::Handshake::on_http_handshake_completed(const std::error_code& error) {
  // The link returns with its "/ws" on a new connection, so this one is done once the answer is
  // written.
  error ? fail_transfer(error) : http_->shutdown();
}

void Acceptor::Handshake::upgrade_websocket(const Query& query, const HTTPRequest& request) {
  if (!request.is_websocket_upgrade()) {
    throw exception(network_error::invalid_websocket_upgrade_request,
                    "Upgrading HTTP connection to Websocket connection failed. Not an upgrade request");
  }
  const DsId dsid = read_dsid(query, exception(network_error::http_target_invalid, "No DsId provided"));
  dsid_ = dsid.get_id();
  SYLVAN_DEBUG(l1, "Acceptor", "Found parameter dsid", dsid);
  // Only the owner of the key uses an attempt up: anybody can learn a DsId, and a wrong guess must not lock it out.
  const auto now = ConnectionAttempt::Clock::now();
  if (!acceptor_.attempts_.contains(dsid, address_, now)) {
    throw exception(network_error::invalid_websocket_upgrade_request,
                    "DsId '" + dsid.get_id() + "' does not exist in connection attempts");
  }
  const std::string& auth = required(query, "auth", exception(network_error::auth_param_missing));
  SYLVAN_DEBUG(l1, "Acceptor", "Found parameter auth");
  auto proved = acceptor_.attempts_.take(dsid, address_, auth, now);
  if (!proved) throw exception(network_error::improper_auth_value);
  attempt_ = std::move(*proved);
  // Copied because the upgrade happens in a later step, after `request` has gone out of scope.
  upgrade_request_ = request;
  // The attempt is used up by now, so being ended to make room would cost the link its whole
  // handshake. `on_admitted` clears the mark.
  pending_->set_admitting(true);
  acceptor_.token_handler_->admit(dsid, *attempt_.admission, continue_with(&Handshake::on_admitted));
}

void Acceptor::Handshake::on_admitted(const NodePath& path, const std::error_code& error) {
  // Cleared before the error is looked at, so that a refused connection can make room again too.
  pending_->set_admitting(false);
  if (error) throw exception(error);
  // The path that admission settled on replaces the one noted at the hello.
  attempt_.parameters.path = path;
  SYLVAN_DEBUG(l1, "Acceptor", "Upgrading HTTP connection to Websocket connection");
  // Leaves `http_` null. From here on no HTTP error can be sent: `fail` and
  // `send_internal_error_and_close_connection` just report.
  websocket_ = acceptor_.listener_->create_ws_connection_for_upgrade(std::move(http_));
  websocket_->upgrade(upgrade_request_, continue_with(&Handshake::on_upgrade_ws));
}

void Acceptor::Handshake::on_upgrade_ws(const std::error_code& error) {
  SYLVAN_DEBUG(l1, "Acceptor", "Incoming WS connection");
  if (error) {
    SYLVAN_DEBUG(l1, "Acceptor", "Error on WS handshake", error, error.message());
    return fail(error);
  }
  websocket_->charge_to(pending_->account());
  websocket_->read(continue_with(&Handshake::read_initial_protocol_message));
}

void Acceptor::Handshake::read_initial_protocol_message(std::vector<char> message, const std::error_code& error) {
  if (error) {
    SYLVAN_DEBUG(l1, "Acceptor", "Error reading initial DSA message handshake", error, error.message());
    return fail(error);
  }
  const std::string_view text(message.data(), message.size());
  SYLVAN_DEBUG(l1, "Acceptor", "Initial message received", secrets::dump_frame(text));
  // An empty message carries nothing to pass on. Any other is kept for the callback, since it has
  // already been read from the socket and the link's later reads would not see it.
  if (text != empty_message) first_message_ = std::move(message);
  websocket_->write(std::string(empty_message), continue_with(&Handshake::hand_over));
}

// A failed write does not go through `fail`: the callback gets the error with the same arguments
// as on success.
void Acceptor::Handshake::hand_over(const std::error_code& error) {
  notify(acceptor_.callback_, websocket_, attempt_.parameters, first_message_, error);
}

void Acceptor::Handshake::fail(const std::error_code& error) {
  if (http_) http_->shutdown();
  acceptor_.report_failure(error);
}

void Acceptor::Handshake::fail_transfer(const std::error_code& cause) {
  // A peer that closes without a request is routine and gets a debug line; other causes get a
  // rate-limited warning. Both are reported with the same code.
  if (cause == std::error_code(boost::system::error_code(boost::asio::error::eof))) {
    SYLVAN_DEBUG(l1, "Acceptor", "A connection ended before its request", address_);
  } else {
    SYLVAN_LOG_LIMITED(*pending_->records(), "unreadable request", warning, network_error::http_payload_read_failed,
                       address_, cause, cause.message());
  }
  fail(network_error::http_payload_read_failed);
}

// The failure is recorded and reported first, as both must happen even when there is no HTTP
// connection left to answer on.
void Acceptor::Handshake::send_internal_error_and_close_connection(const exception& failure) {
  // A refusal is the peer's doing, not a fault of the broker's.
  SYLVAN_LOG_LIMITED(has_token_ ? *pending_->token_records() : *pending_->records(), "refused request", warning,
                     network_error::connection_refused, refusal_ ? refusal_.message() : std::string(failure.what()),
                     "address " + address_, "DsId " + (dsid_.empty() ? "none" : dsid_));
  acceptor_.report_failure(failure.code());
  if (!http_) return;
  // The callback holds the connection itself, not the handshake, so the connection lasts until the
  // answer is written and is then shut down whether or not that worked.
  http_->send_http_internal_server_error(failure.code(), [http = http_](const std::error_code& error, std::size_t) {
    if (error) SYLVAN_DEBUG(l1, "Acceptor", "Error sending HTTP::INVALID_REQUEST");
    http->shutdown();
  });
}

}  // namespace drovan
