#include "broker/upstream/upstream_connection.h"

#include <algorithm>

#include "broker/info_code.h"
#include "core/logging.h"
#include "core/secrets.h"
#include "link/link.h"
#include "link/link_actor.h"
#include "node/node_actor.h"
#include "protocol/key.h"
#include "transport/upstream.h"

namespace drovan {

const NodePath& upstream_path() {
  static const NodePath path("/upstream");
  return path;
}

UpstreamConnection::UpstreamConnection(ISystem& system, UpstreamConfig config)
    : system_(system), config_(std::move(config)) {
  SYLVAN_DEBUG(l1, "UpstreamConnection", "Create broker upstream to: " + config_.get_name(),
               secrets::mask_target(config_.get_broker_url()));
}

UpstreamConnection::~UpstreamConnection() {
  SYLVAN_DEBUG(l1, "UpstreamConnection", "Closes broker upstream to: " + config_.get_name(),
               secrets::mask_target(config_.get_broker_url()));
}

// A WebSocket that comes too late is closed by being dropped.
template <class... Args>
auto UpstreamConnection::continuation(void (UpstreamConnection::*step)(Args...)) {
  return [weak = weak_from_this(), mailbox = link_->mailbox(), number = state_number_, step](Args... args) {
    mailbox->post([weak, number, step, args...] {
      const auto self = weak.lock();
      if (self && self->state_number_ == number) std::invoke(step, self, args...);
    });
  };
}

void UpstreamConnection::post(void (UpstreamConnection::*step)()) {
  link_->mailbox()->post(std::bind_front(step, shared_from_this()));
}

void UpstreamConnection::enter(State state) {
  state_ = state;
  ++state_number_;
  upstream_.reset();
}

void UpstreamConnection::initialize(bool enabled, Callback done) {
  const std::string& name = config_.get_name();
  const DsId dsid(name, system_.get_configuration().key->get_public_key_hash());
  orn_sdk::NodeBuilder builder(upstream_path());
  builder.make_node(name, "dsa/broker");

  enabled_ = enabled;
  link_ = std::make_shared<Link>(system_, LinkType::both, LinkNodePath(upstream_path() / name), dsid,
                                 Groups{config_.get_group()}, [weak = weak_from_this()](const std::error_code& error) {
                                   if (const auto self = weak.lock()) self->on_error_handler(error);
                                 });
  system_.add_actor({std::make_shared<LinkActor>(system_, link_)});
  SYLVAN_DEBUG(l1, "UpstreamConnection", "Added link actor", link_->get_link_path());

  const auto on_created = [self = shared_from_this(), done](const auto&, const std::error_code& error) {
    if (error) {
      SYLVAN_LOG(error, node_error::node_creation_failed, error.message());
    } else {
      self->post(&UpstreamConnection::on_mounted);
    }
    notify(done, error);
  };
  if (!system_.call_actor(upstream_path(), &NodeActor::add_remote_nodes, std::move(builder), dsid, nullptr,
                          on_created)) {
    notify(done, orn_error::path_not_found);
  }
}

void UpstreamConnection::enable() { post(&UpstreamConnection::switch_on); }
void UpstreamConnection::disable() { post(&UpstreamConnection::switch_off); }

void UpstreamConnection::close(Done done) {
  link_->mailbox()->post([this, self = shared_from_this(), done = std::move(done)] {
    switch_off();
    announce_departure({});
    enter(State::unmounted);
    SYLVAN_DEBUG(l1, "UpstreamConnection", "Remove link actor", link_->get_link_path());
    system_.remove_actor(link_->get_link_path().get_path());
    notify(done);
  });
}

void UpstreamConnection::on_mounted() {
  enter(State::idle);
  if (enabled_) connect();
}

void UpstreamConnection::switch_on() {
  enabled_ = true;
  if (state_ == State::idle) connect();
}

void UpstreamConnection::switch_off() {
  enabled_ = false;
  if (state_ == State::connecting || state_ == State::waiting) enter(State::idle);
  if (state_ != State::connected) return;
  enter(State::disconnecting);
  link_->disconnect();
}

void UpstreamConnection::connect() {
  enter(State::connecting);
  const std::error_code error = notify([this] {
    upstream_ = std::make_unique<Upstream>(
        system_.get_configuration().key, config_.get_broker_name(), LinkType::both, config_.get_token(), system_,
        continuation(&UpstreamConnection::on_connect_handler), continuation(&UpstreamConnection::on_error_handler));
    upstream_->connect(config_.get_broker_url());
  });
  if (error) on_error_handler(error);
}

void UpstreamConnection::on_connect_handler(const std::shared_ptr<IWSConnection>& connection) {
  SYLVAN_DEBUG(l1, "UpstreamConnection", "on_connect_handler");
  enter(State::connected);
  backoff_.reset();
  announce_arrival();
  link_->try_bind(connection, LinkType::both, {}, {});
}

void UpstreamConnection::on_error_handler(const std::error_code& error) {
  SYLVAN_DEBUG(l1, "UpstreamConnection", "on_disconnect_handler", error.message());
  if (state_ == State::unmounted) return;
  announce_departure(error);
  if (!enabled_) return enter(State::idle);
  if (state_ == State::disconnecting) return connect();  // it has been enabled again meanwhile

  enter(State::waiting);
  const auto wait = backoff_.next();
  SYLVAN_DEBUG(l1, "UpstreamConnection", "waiting " + std::to_string(wait.count()) + "s til re-connect");
  system_.schedule_timed_task(wait, continuation(&UpstreamConnection::reconnect));
}

// The records name the connection by its node, and by the DsId and address under which the other broker knows it.
void UpstreamConnection::announce_arrival() {
  announced_ = Announced{upstream_path() / config_.get_name(),
                         DsId(config_.get_broker_name(), system_.get_configuration().key->get_public_key_hash()),
                         "address " + secrets::mask_target(config_.get_broker_url())};
  SYLVAN_LOG(info, broker_info::upstream_connected, announced_->path, announced_->dsid, announced_->address);
}

void UpstreamConnection::announce_departure(const std::error_code& reason) {
  if (!announced_) return;
  SYLVAN_LOG(info, broker_info::upstream_disconnected, announced_->path, announced_->dsid, announced_->address,
             reason ? reason.message() : "closed");
  announced_.reset();
}

void UpstreamConnection::reconnect() {
  SYLVAN_DEBUG(l1, "UpstreamConnection", "invoking re-connect");
  connect();
}

}  // namespace drovan
