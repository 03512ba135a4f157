/*
 * Puts the SDK's Link on top of the engine: it owns the actor system, connects to the broker and
 * tries again with a growing or reset backoff whenever the connection fails or ends. Construction
 * connects nothing. Initializing starts the work, and a responder first adds hidden nodes and
 * restores its saved ones before it connects. Upstream events are posted to the engine link's
 * mailbox, which is why the connection state needs no lock of its own.
 */
#include "sdk/orn_link.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "core/secrets.h"
#include "core/timed_task.h"
#include "core/version.h"
#include "link/link.h"
#include "link/link_actor.h"
#include "link/responder.h"
#include "node/path_pattern_callbacks.h"
#include "node/serializer_actor.h"
#include "protocol/key_store.h"
#include "transport/reconnect_backoff.h"
#include "transport/upstream.h"

namespace veltra::orn_sdk {
namespace {

using drovan::notify;

drovan::Configuration make_configuration(const LinkOptions& options) {
  drovan::Configuration configuration;
  configuration.key = drovan::KeyStore(options.key_file_name()).get_key();
  configuration.number_of_worker = options.num_workers();
  configuration.ssl_options = options.ssl_options();
  configuration.redo_log_settings = options.redo_log_settings();
  configuration.qos_settings = options.qos_settings();
  configuration.serializer_settings = options.serializer_settings();
  configuration.max_send_queue_length = options.max_send_queue_length();
  configuration.max_send_queue_bytes = options.max_send_queue_bytes();
  return configuration;
}

std::shared_ptr<drovan::Actor> init_system(drovan::ISystem& system) { return drovan::NodeActor::create_root(system); }

}  // namespace

/// Connecting, losing the connection and waiting all happen in the engine link's mailbox, one step at a time.
class Link::Impl {
 public:
  Impl(LinkOptions&& options, LinkType type);

  void initialize();
  void stop();

  // The order of these members matters, as they are initialized from top to bottom: system is
  // configured from options, link is built on system, and upstream_ further down needs all of
  // that.
  const LinkOptions options;
  LifecycleHandler on_initialized;
  LifecycleHandler on_deinitialized;
  ConnectionHandler on_connected;
  ConnectionHandler on_disconnected;
  drovan::PathPatternCallbacks path_pattern_callbacks;
  drovan::System system;
  const std::shared_ptr<drovan::Link> link;
  // Which of the two is filled depends on the link type. An empty one makes the matching accessor
  // of Link throw.
  std::optional<Requester> requester;
  std::optional<Responder> responder;

 private:
  template <class... Args>
  auto step(void (Impl::*member)(Args...)) {
    // Calling the result only posts the work. Args may be const references, but bind_front stores
    // copies, so the caller's objects need not live until the mailbox gets to them. `this` is a
    // bare pointer and must outlive the posted task.
    return [this, member](Args... args) { link->mailbox()->post(std::bind_front(member, this, args...)); };
  }

  void add_hidden_node(const NodePath& path, drovan::Done then);
  void restore();
  void on_restored(const std::error_code& error);
  void connect();
  void on_connect_handler(const std::shared_ptr<drovan::IWSConnection>& connection);
  void on_disconnect_handler(const std::error_code& error);
  /// A connection that the broker ends as soon as it has taken it is a refusal too, as of a second one of this link.
  void tell_of_a_connection_ended_at_once();

  /// Shorter than this, a connection was ended at once.
  static constexpr std::chrono::seconds held_connection{1};

  drovan::Upstream upstream_;
  drovan::ReconnectBackoff backoff_;
  std::optional<std::chrono::steady_clock::time_point> connected_at_;  // in the mailbox
  bool told_of_ended_at_once_ = false;                                 // since a connection last held
  std::atomic<bool> started_ = false;
  std::atomic<bool> stopping_ = false;
  // Last, so that it goes first: its task never runs once the handle has gone.
  std::mutex reconnect_mutex_;
  drovan::TimedTask reconnect_;
};

// link_options is moved from by the first initializer, so the later ones read the member instead.
// The upstream gets its handlers through step, so they run in the mailbox whichever thread raises
// the event.
Link::Impl::Impl(LinkOptions&& link_options, LinkType type)
    : options(std::move(link_options)),
      system(init_system, make_configuration(options)),
      link(std::make_shared<drovan::Link>(
          system, type, drovan::LinkNodePath("/"),
          drovan::DsId(options.link_name(), system.get_configuration().key->get_public_key_hash()),
          drovan::Groups{":trustedLink"}, std::bind_front(&Impl::on_disconnect_handler, this))),
      upstream_(system.get_configuration().key, options.link_name(), type, options.token(), system,
                step(&Impl::on_connect_handler), step(&Impl::on_disconnect_handler)) {
  if (link->is_requester()) requester.emplace(system, link->get_link_path());
  if (link->is_responder()) responder.emplace(*link->responder(), path_pattern_callbacks);
}

void Link::Impl::stop() {
  // Before initialize there is no connection to close and no serializer actor to save with.
  if (!started_) return system.stop();
  // A closing handshake, which the save below leaves time for, tells the broker that the link has ended on purpose.
  stopping_ = true;
  // stopping_ is already set, so the disconnect that follows still reaches on_disconnected but
  // schedules no new attempt.
  link->disconnect();
  drovan::save_and_stop(system);
}

void Link::Impl::initialize() {
  // Comes before started_ is set: if it throws, the link counts as not started and stop takes its
  // short way out.
  drovan::Upstream::check_url(options.broker_url());
  // The exchange lets one call through, even if several threads arrive together.
  if (started_.exchange(true)) return;

  system.add_actor({std::make_shared<drovan::LinkActor>(system, link)});
  SYLVAN_DEBUG(l1, "Link", "Initializing link");
  // Without a responder there are no nodes to restore, so connecting can begin at once.
  if (!responder) return step(&Impl::connect)();

  SYLVAN_DEBUG(l1, "Link", "Link is responder, adding stream actor");
  // The actor must be there before restore calls it by its address.
  system.add_actor({std::make_shared<drovan::SerializerActor>(
      system, std::make_unique<drovan::FileSerializer>("nodes.json"), path_pattern_callbacks)});
  // Each step starts from the callback of the one before: first node, second node, restore,
  // connect.
  add_hidden_node("/defs", [this] { add_hidden_node(drovan::profiles_path(), [this] { restore(); }); });
}

void Link::Impl::add_hidden_node(const NodePath& path, drovan::Done then) {
  if (!responder) throw exception(drovan::network_error::link_not_responder);
  NodeBuilder builder(path.get_parent_path());
  builder.make_node(path.get_name(), "static").hidden();
  // Both results are ignored, so the chain goes on to connecting even if a node could not be
  // added.
  responder->add_node(std::move(builder), [then = std::move(then)](const auto&, const auto&) { then(); });
}

void Link::Impl::restore() {
  // Lets the path pattern callbacks tell nodes being restored from those created later.
  path_pattern_callbacks.set_context(NodeCreationContext::initialization);
  system.call_actor(drovan::ISerializerActor::address(), &drovan::ISerializerActor::initialize,
                    std::bind_front(&Impl::on_restored, this));
}

void Link::Impl::on_restored(const std::error_code& error) {
  // An error from restoring is only passed on to the handler; the link connects all the same. The
  // context still says initialization while the handler is told.
  notify(on_initialized, options.link_name(), error);
  path_pattern_callbacks.set_context(NodeCreationContext::runtime);
  step (&Impl::connect)();
}

void Link::Impl::connect() {
  // An exception from connecting comes back as an error code and is treated like a lost
  // connection, so it leads to the same wait and retry.
  if (const std::error_code error = notify([this] { upstream_.connect(options.broker_url()); }))
    on_disconnect_handler(error);
}

void Link::Impl::on_connect_handler(const std::shared_ptr<drovan::IWSConnection>& connection) {
  SYLVAN_DEBUG(l1, "Link", "on_connect_handler");
  backoff_.reset();
  // Taken before the binding, so a connection that ends while it is being bound is measured too.
  connected_at_ = std::chrono::steady_clock::now();
  // on_connected waits for the callback of try_bind, not just for the transport to be connected.
  link->try_bind(connection, link->link_type(), {}, [this] {
    SYLVAN_DEBUG(l1, "Link", "calling link_connected_handler_");
    notify(on_connected, std::error_code());
  });
}

void Link::Impl::on_disconnect_handler(const std::error_code& error) {
  SYLVAN_DEBUG(l1, "Link", "on_disconnect_handler", error.message());
  notify(on_disconnected, error);
  if (stopping_) return;
  // Empty when an attempt failed before any connection was made; such a failure leaves the warning
  // flag as it is.
  if (connected_at_) {
    // A connection that ends after 300 ms leads to the warning. One that ends after 5 s clears the
    // flag, so that the next short one is reported again.
    if (std::chrono::steady_clock::now() - *connected_at_ < held_connection) {
      tell_of_a_connection_ended_at_once();
    } else {
      told_of_ended_at_once_ = false;
    }
    // Otherwise a later failed attempt would be measured against this old connection.
    connected_at_.reset();
  }
  const auto wait = backoff_.next();
  SYLVAN_DEBUG(l1, "Link", "waiting " + std::to_string(wait.count()) + "s til re-connect");
  const std::lock_guard lock(reconnect_mutex_);
  // The attempt before may still be on its way out of its task; the System's threads end before this does.
  reconnect_.replace(system.start_timed_task(wait, [this] {
    SYLVAN_DEBUG(l1, "Link", "invoking re-connect");
    // The timer only posts; the connecting itself takes place in the mailbox.
    step (&Impl::connect)();
  }));
}

void Link::Impl::tell_of_a_connection_ended_at_once() {
  // The exchange returns the old value, so the first short connection is logged and later ones
  // stay silent until the flag is cleared.
  if (std::exchange(told_of_ended_at_once_, true)) return;
  SYLVAN_LOG(warning, drovan::network_error::refused_by_broker, drovan::secrets::mask_target(options.broker_url()),
             "it ended the connection as soon as it had taken it, as it does while another connection of this link "
             "(the same key) is there",
             "its log tells why, in a line that names the DsId " + link->get_dsid().get_id(),
             "trying again, and saying nothing more of it until a connection holds");
}

Link::Link(LinkOptions&& options, LinkType type) {
  // Refused before logging is set up or any engine object exists.
  if (type == LinkType::none) throw exception(orn_error::invalid_link_type);
  drovan::init_logging();
  drovan::set_logging_options(
      drovan::orn_log_level_to_log_options(drovan::orn_log_level_to_string(options.log_level())));
  // Comes last because the log level is read from options before they are moved, and so that
  // logging is configured before the Impl is built.
  impl_ = std::make_unique<Impl>(std::move(options), type);
}

Link::~Link() {
  // Also runs after an explicit stop(). Unlike that one it does not call on_deinitialized. The
  // join then makes sure that the system's threads have ended before impl_ is destroyed.
  impl_->stop();
  join();
}

void Link::run() {
  non_blocking_run();
  join();
}

void Link::non_blocking_run() {
  // Runs first so that an exception, such as one about the broker URL, reaches the caller before
  // the system is started.
  impl_->initialize();
  impl_->system.non_blocking_run();
}

void Link::join() { impl_->system.join(); }

void Link::stop() {
  // The handler is told before anything is stopped, whether or not the link was ever started.
  notify(impl_->on_deinitialized, impl_->options.link_name(), std::error_code());
  impl_->stop();
}

void Link::schedule_task(std::function<void()> task) { impl_->system.schedule_task(std::move(task)); }

void Link::do_schedule_timed_task(const std::chrono::milliseconds& delay, std::function<void()> task) {
  impl_->system.schedule_timed_task(delay, std::move(task));
}

Requester& Link::requester() {
  // The reference points into impl_, so it is valid only as long as this Link.
  if (auto& requester = impl_->requester) return *requester;
  throw exception(drovan::network_error::link_not_requester);
}

Responder& Link::responder() {
  if (auto& responder = impl_->responder) return *responder;
  throw exception(drovan::network_error::link_not_responder);
}

// The handlers are stored without a lock, so they have to be set before the link runs.
void Link::set_on_initialized_handler(LifecycleHandler handler) { impl_->on_initialized = std::move(handler); }
void Link::set_on_deinitialized_handler(LifecycleHandler handler) { impl_->on_deinitialized = std::move(handler); }
void Link::set_on_connected_handler(ConnectionHandler handler) { impl_->on_connected = std::move(handler); }
void Link::set_on_disconnected_handler(ConnectionHandler handler) { impl_->on_disconnected = std::move(handler); }

const std::string& Link::get_version_info() const {
  // Built on the first call and shared by all links, so the returned reference stays valid after a
  // Link is gone.
  static const std::string text = drovan::version::full(drovan::version::sdk);
  return text;
}

LinkType Link::link_type() const { return impl_->link->link_type(); }

}  // namespace veltra::orn_sdk
