/*
 * Turns a broker URL into one connection attempt at a time. `connect` parses the URL, gives up the
 * attempt before it and starts a new `Connector`. Only a weak pointer to that connector is kept,
 * and the callbacks it gets hold copies and a shared flag, so they can run after this object is
 * gone. That flag makes a row of refusals give one warning.
 */
#include "transport/upstream.h"

#include "core/logging.h"
#include "core/secrets.h"
#include "core/url.h"
#include "protocol/key.h"

namespace drovan {
namespace {

url_helper::UrlInfo parse_broker_url(const std::string& url) {
  try {
    return url_helper::parse_url(url, false);
  } catch (const exception& failure) {
    throw exception(network_error::upstream_connection_failed, failure.what());
  }
}

std::unique_ptr<IConnectionFactory> make_factory(ISystem& system, const std::string& protocol) {
  if (protocol != "https") return std::make_unique<PlainConnectionFactory>(system);
  SYLVAN_DEBUG(l1, "Upstream", "Using TLS");
  return std::make_unique<TlsClientConnectionFactory>(system);
}

/// What a broker's answer says, as much of it as a line can show.
std::string excerpt(const std::string& answer) {
  constexpr std::size_t longest = 256;
  if (answer.empty()) return "no text";
  return answer.size() <= longest ? answer : answer.substr(0, longest) + "...";
}

}  // namespace

Upstream::Upstream(const std::shared_ptr<const Key>& key, const std::string& name, LinkType type,
                   const std::string& token, ISystem& system, ConnectedCallback on_connected, Callback on_error)
    : system_(system),
      dsid_(name, key->get_public_key_hash()),
      token_(token),
      payload_(key, type),
      on_connected_(std::move(on_connected)),
      on_error_(std::move(on_error)) {
  SYLVAN_DEBUG(l1, "Upstream", "Constructor: ", this);
}

Upstream::~Upstream() {
  SYLVAN_DEBUG(l1, "Upstream", "Destructor: ", this);
  cancel();
}

void Upstream::check_url(const std::string& url) { parse_broker_url(url); }

void Upstream::connect(const std::string& url) {
  SYLVAN_DEBUG(l1, "Upstream", "connecting to host", secrets::mask_target(url));
  // Parsed before `cancel`, so a URL that throws leaves the pending attempt running.
  const url_helper::UrlInfo broker = parse_broker_url(url);
  cancel();
  const auto connector = std::make_shared<Connector>(*make_factory(system_, broker.protocol), dsid_, token_, payload_);
  connector_ = connector;
  connector->set_on_refused(
      [told = refusal_told_, url = secrets::mask_target(url), dsid = dsid_.get_id()](const std::string& answer) {
        // `exchange` tests and sets in one step: of two attempts refused at the same moment, one
        // logs.
        if (told->exchange(true)) return;
        SYLVAN_LOG(warning, network_error::refused_by_broker, url, "it answered " + excerpt(answer),
                   "its log tells why, in a line that names the DsId " + dsid,
                   "trying again with growing waits, and saying nothing more of it until the broker takes the link");
      });
  ConnectedCallback on_connected = on_connected_;
  // An empty callback stays empty, as a wrapper around it would look callable and then throw when
  // called.
  if (on_connected) {
    on_connected = [told = refusal_told_, on_connected](std::shared_ptr<IWSConnection> connection) {
      // Cleared before the owner is told, so a refusal after this connection is logged again.
      told->store(false);
      on_connected(std::move(connection));
    };
  }
  connector->connect(broker.host, broker.port, std::move(on_connected), on_error_);
}

void Upstream::cancel() {
  if (const auto connector = connector_.lock()) connector->cancel();
}

}  // namespace drovan
