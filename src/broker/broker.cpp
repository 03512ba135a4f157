/*
 * Puts a broker together, starts it step by step and runs it until its System stops.
 * `start_broker` builds a `Broker`, whose constructor plans the start, and `run` sets that plan
 * going before it hands control to the System. Listeners come last in the plan; from then on a
 * finished handshake goes through `on_new_dsa_connection_established` to `bind_link`, which ties
 * the connection to its link in the registry or turns it away. `disconnect_link` is what the
 * registry gets to report the end of a link. Both ends share the map of addresses, which has a
 * mutex of its own.
 */
#include "broker/broker.h"

#include <mutex>
#include <unordered_map>

#include <unistd.h>

#include "broker/data/data.h"
#include "broker/data/data_checker.h"
#include "broker/handshake/acceptor.h"
#include "broker/info_code.h"
#include "broker/permissions.h"
#include "broker/start_up.h"
#include "broker/sys_nodes.h"
#include "broker/tokens/token_handler.h"
#include "broker/tokens/tokens.h"
#include "broker/upstream/broker_upstreams.h"
#include "core/base64.h"
#include "core/record_limit.h"
#include "core/ssl_utils.h"
#include "core/time_limits.h"
#include "core/version.h"
#include "node/node_actor.h"
#include "node/path_pattern_callbacks.h"
#include "node/serializer_actor.h"
#include "protocol/crypto_utils.h"
#include "protocol/key_store.h"
#include "qos/redo_log.h"
#include "transport/connection_factory.h"
#include "transport/ws_connection.h"

namespace drovan {
namespace {

// A relative name, so it depends on the working directory. The check and the restore must use the
// same file; the log text in `restore_data` spells the name out and has to change with it.
constexpr const char* data_file = "data.json";

/// The command that makes a self-signed certificate and its key where HTTPS looks for them.
std::string self_signed_pair_command(const ssl_utils::SSLServerOptions& options) {
  // The pair comes certificate first, while the command names the key first: for `c.pem` and
  // `k.pem` it ends in `-keyout k.pem -out c.pem`.
  const auto [certificate, key] = ssl_utils::identity_files(options);
  return "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 -subj /CN=localhost "
         "-addext subjectAltName=DNS:localhost -keyout " +
         key + " -out " + certificate;
}

/// Sets up the TLS server; a missing certificate or key is reported with the way to make a pair.
void configure_tls_server(System& system, const ssl_utils::SSLServerOptions& options) {
  try {
    system.configure_ssl_server_context();
  } catch (const exception& failure) {
    // With both files present the failure has another cause, and advice to make a new pair would
    // mislead, so the exception goes on unchanged.
    if (ssl_utils::missing_identity_files(options).empty()) throw;
    throw exception(failure.code(), failure.detail() +
                                        "; HTTPS needs a certificate and its key: make a self-signed "
                                        "pair with `" +
                                        self_signed_pair_command(options) +
                                        "` (see \"TLS\" in docs/operating.md), or set https.enabled to false");
  }
}

/// For a step that cannot fail once it has begun.
Done always_succeeding(Callback done) { return std::bind_front(std::move(done), std::error_code()); }

/// Owns all that a broker runs.
class Broker {
 public:
  Broker(BrokerOptions&& options, InitHook init, LinkHook link_connected, LinkHook link_disconnected);

  /// Returns when the System has stopped; false if a failed start has stopped it.
  bool run();

 private:
  // Static, because it runs in the constructor's initializer list, when the System and the members
  // after it do not exist yet.
  static Configuration make_configuration(const BrokerOptions& options);
  // Handed to the System's constructor with a bare `this`, so of the members it reads only
  // `options_`, which is built earlier.
  std::shared_ptr<Actor> create_root_actor(ISystem& system) const;

  // The start, and its steps in their order.
  void plan_start_up();
  // Each step that takes `done` passes it on or calls it itself, so that the next step can wait
  // for work that ends later.
  void build_root_nodes(Callback done);
  void build_profiles_node(Callback done);
  void restore_data(Callback done);
  void build_data_node(Callback done);
  void call_init_hook(Callback done);
  void open_listeners();
  void start_acceptor();

  void on_new_dsa_connection_established(const std::shared_ptr<IWSConnection>& connection,
                                         const ConnectionParameters& parameters, const std::vector<char>& first_message,
                                         const std::error_code& error);
  // `may_end_departed` is true for the first try and false for the one after the old connection
  // was checked, which limits a new connection to two tries.
  void bind_link(const std::shared_ptr<IWSConnection>& connection, const ConnectionParameters& parameters,
                 const std::vector<char>& first_message, bool may_end_departed);
  void refuse_second_connection(const DsId& dsid);
  void disconnect_link(const NodePath& path, const DsId& dsid, const std::error_code& error);
  // The address of each connected link, which its departure names.
  void remember_address(const NodePath& path, const DsId& dsid, const std::string& address);
  // Takes the entry out as well as returning its address.
  std::string forget_address(const DsId& dsid);

  // Stays the first member: the initializers of the System, the registry, the token handler and
  // others read it, and members are built in the order of their declaration.
  BrokerOptions options_;
  /// A link that is connected, for the line that its end writes.
  struct Connected {
    // Path and DsId are kept for the closing lines in `run`, which has no caller to supply them as
    // `disconnect_link` has.
    NodePath path;
    DsId dsid;
    std::string address;
  };
  std::mutex addresses_mutex_;
  // Keyed by the id of the DsId, one entry for each id.
  std::unordered_map<std::string, Connected> addresses_;
  RecordLimit second_connections_{"second connections of connected links"};
  const InitHook init_;
  const LinkHook link_connected_;
  const LinkHook link_disconnected_;
  // Declared before the System and so destroyed after it, since the serializer actor that is added
  // to the System is given this object.
  PathPatternCallbacks path_pattern_callbacks_;
  System system_;
  // What follows holds links and sockets, which must go before the System.
  const std::shared_ptr<LinkRegistry> link_registry_ = std::make_shared<LinkRegistry>(
      system_, ".", std::bind_front(&Broker::disconnect_link, this), options_.get_admission_settings());
  const std::shared_ptr<TokenRegistry> token_registry_ = std::make_shared<TokenRegistry>(system_);
  const std::shared_ptr<TokenHandler> token_handler_ =
      std::make_shared<TokenHandler>(link_registry_, token_registry_, options_.get_allow_all_links());
  BrokerUpstreams upstreams_{system_};
  Data data_{system_, path_pattern_callbacks_, options_.get_max_data_nodes()};
  Permissions permissions_{system_, options_};
  Tokens tokens_{system_, token_registry_};
  // Empty until `open_listeners` fills it, with at most two entries: one for HTTP and one for
  // HTTPS.
  std::vector<std::unique_ptr<Acceptor>> acceptors_;
  // Declared last and so destroyed first, because its steps hold `this` and use the members above.
  StartUp start_up_{system_};
};

Broker::Broker(BrokerOptions&& options, InitHook init, LinkHook link_connected, LinkHook link_disconnected)
    : options_(std::move(options)),
      init_(std::move(init)),
      link_connected_(std::move(link_connected)),
      link_disconnected_(std::move(link_disconnected)),
      system_(std::bind_front(&Broker::create_root_actor, this), make_configuration(options_)) {
  // The steps and the bound handlers keep `this`, so a Broker has to stay where it was built; its
  // mutex already rules out a copy or a move.
  plan_start_up();
}

bool Broker::run() {
  start_up_.run();
  system_.run();
  // The links that are still connected end with the broker, and the log says so as for any other end.
  const std::scoped_lock lock(addresses_mutex_);
  // The exchange empties the map and the loop walks the old content. Links that ended earlier were
  // taken out by `forget_address` and do not show up here.
  for (const auto& [id, link] : std::exchange(addresses_, {})) {
    SYLVAN_LOG(info, broker_info::link_disconnected, link.path, link.dsid, "address " + link.address,
               "the broker stopped");
  }
  return !start_up_.has_failed();
}

Configuration Broker::make_configuration(const BrokerOptions& options) {
  Configuration configuration = options.get_engine_configuration();
  // The key store's name is relative too, so the broker keeps its identity only when it starts in
  // the same working directory.
  configuration.key = KeyStore(".key").get_key();
  // Set on the copy, after the engine settings are taken over, so the option given in seconds wins
  // over the limit that they carry.
  configuration.time_limits.message_arrival = std::chrono::seconds(options.get_max_message_seconds());
  return configuration;
}

std::shared_ptr<Actor> Broker::create_root_actor(ISystem& system) const {
  const auto node = NodeFactory::create_root_node("/", "dsa/broker");
  node->configs().add_or_update("$downstream", downstream_path().to_string());
  // This hash comes from a key made here and dropped again, not from the one that
  // `make_configuration` loads.
  node->configs().add_or_update("$uid",
                                Base64Helper::url_encode_base64(bytes_of(Key::create_key()->get_public_key_hash())));
  const auto root = std::make_shared<NodeActor>(system, node);
  root->init();
  // The empty callback means that the outcome is not looked at and nothing waits for it.
  root->set_permission_list({":config"}, options_.get_default_permissions(), false, empty_callback);
  return root;
}

// The children of "/sys" are listed in the order of the steps that add them. No peer gets in before the tree is whole.
void Broker::plan_start_up() {
  // The order carries dependencies. The redo log folder is tested before anything is built. The
  // root nodes precede whatever hangs below `/sys` and `/defs`. `data.json` is checked before it
  // is restored, and `/data` is added after the restore. The init hook thus finds the stored nodes
  // in place, and upstream connections are built once it is done.
  start_up_.then([this] { RedoLog::require_writable(system_.get_configuration().redo_log_settings.path); })
      .then([this](Callback done) { build_root_nodes(std::move(done)); })
      .then([] { SYLVAN_DEBUG(l3, "Broker", "root nodes are created. Going on ..."); })
      .then([this](Callback done) { upstreams_.build_sys_upstream_node(std::move(done)); })
      .then([this](Callback done) { permissions_.add_actions(std::move(done)); })
      .then([this](Callback done) { tokens_.add_actions(std::move(done)); })
      .then([this](Callback done) { tokens_.load_tokens(always_succeeding(std::move(done))); })
      .then([this](Callback done) { add_sys_nodes(system_, *link_registry_, std::move(done)); })
      .then([] { DataChecker(data_file).check(); })
      .then([this](Callback done) { build_profiles_node(std::move(done)); })
      .then([this](Callback done) { restore_data(std::move(done)); })
      .then([this](Callback done) { build_data_node(std::move(done)); })
      .then([this](Callback done) { data_.add_actions(std::move(done)); })
      .then([this](Callback done) { link_registry_->initialize(always_succeeding(std::move(done))); })
      .then([this](Callback done) { call_init_hook(std::move(done)); })
      .then([this](Callback done) {
        // This call takes a callback without an error, so the wrapper reports success to the start
        // whatever became of the single connections.
        upstreams_.build_upstream_connections_from_upstream_directory(always_succeeding(std::move(done)));
      })
      .then([this] { open_listeners(); })
      .then([this] { start_acceptor(); });
}

void Broker::build_root_nodes(Callback done) {
  // `/defs` must exist before `build_profiles_node` runs, and `/sys` before the steps that add its
  // children.
  orn_sdk::NodeBuilder builder("/");
  builder.make_node("defs", "static").hidden();
  builder.make_node("downstream", "node");
  builder.make_node("upstream", "static");
  builder.make_node("sys", "static");
  add_nodes(system_, std::move(builder), std::move(done));
}

void Broker::build_profiles_node(Callback done) {
  orn_sdk::NodeBuilder builder("/defs");
  builder.make_node("profile", "static");
  add_nodes(system_, std::move(builder), std::move(done));
}

// A broker without its stored values can still route, so it starts all the same.
void Broker::restore_data(Callback done) {
  const auto serializer =
      std::make_shared<SerializerActor>(system_, std::make_unique<FileSerializer>(data_file), path_pattern_callbacks_);
  // The System gets the actor because the local pointer ends with this function, while the restore
  // runs later from a posted call.
  system_.add_actor({serializer});
  post_call(serializer, &SerializerActor::initialize, [done = std::move(done)](const std::error_code& error) {
    if (error) SYLVAN_LOG(error, error, "data.json could not be restored");
    done({});
  });
}

void Broker::build_data_node(Callback done) {
  orn_sdk::NodeBuilder builder("/");
  // On a first start no stored tree brings this node, so it is made here. The mode marks both the
  // node and its value for saving.
  builder.make_node("data", "static").serializable(SerializationMode::node_and_value);
  add_nodes(system_, std::move(builder), std::move(done));
}

void Broker::call_init_hook(Callback done) {
  SYLVAN_DEBUG(l1, "Broker", "Going to initialise remaining parts ...");
  // With a hook, the start goes on only when the hook calls `done`, which it may do later; without
  // one it goes on at once.
  init_ ? init_(system_, std::move(done)) : done({});
}

void Broker::open_listeners() {
  // `key` and `option` choose the port, which a failure names so that another can be chosen.
  const auto open = [this](std::shared_ptr<IConnectionFactory> factory, ProtocolType protocol, std::uint16_t port,
                           const char* key, const char* option) {
    try {
      // The acceptor is stored but takes no connections yet; that waits for `start_acceptor`.
      acceptors_.push_back(std::make_unique<Acceptor>(system_, std::move(factory), protocol, port, token_handler_,
                                                      options_.get_admission_settings()));
    } catch (const exception& failure) {
      // The code is kept and only the text grows: a detail `X` for HTTP becomes "X: the port is
      // set by `http.port` in broker.json or by --port".
      throw exception(failure.code(),
                      failure.detail() + ": the port is set by `" + key + "` in broker.json or by " + option);
    }
  };
  if (options_.get_http_enabled()) {
    open(std::make_shared<PlainConnectionFactory>(system_), options_.get_http_protocol(), options_.get_http_port(),
         "http.port", "--port");
  }
  if (options_.get_https_enabled()) {
    // The TLS context comes before the acceptor, so a missing certificate ends the start before
    // the HTTPS port is opened.
    configure_tls_server(system_, options_.get_ssl_server_options());
    open(std::make_shared<TlsServerConnectionFactory>(system_), options_.get_https_protocol(),
         options_.get_https_port(), "https.port", "--port_s");
  }
}

void Broker::start_acceptor() {
  SYLVAN_DEBUG(l1, "Broker", "Creating acceptor...");
  // A step of its own, so that each enabled port is open before the first one accepts: if HTTPS
  // fails to open, HTTP has not let anyone in. With both switched off the loop does nothing.
  for (const auto& acceptor : acceptors_) {
    acceptor->start_accept(std::bind_front(&Broker::on_new_dsa_connection_established, this));
  }
}

void Broker::on_new_dsa_connection_established(const std::shared_ptr<IWSConnection>& connection,
                                               const ConnectionParameters& parameters,
                                               const std::vector<char>& first_message, const std::error_code& error) {
  // Without a usable connection there is no link to bind, and the handler just returns.
  if (error || !connection) return;
  SYLVAN_DEBUG(l1, "Broker", "DsId", parameters.dsid.get_name());
  SYLVAN_DEBUG(l1, "Broker", "Path", parameters.path);
  SYLVAN_DEBUG(l1, "Broker", "Link Type", parameters.link_type);
  SYLVAN_DEBUG(l1, "Broker", "Successfully connected to broker");
  // Set before the binding, since the link may write to the connection as soon as it has it.
  connection->set_peer_reads_value_ids(parameters.reads_value_ids);
  bind_link(connection, parameters, first_message, true);
}

// A link that is behind with its peer reads nothing of it, and so may not have seen it leave: before the new
// connection is taken for a second one of a link still connected, the old one is asked whether its peer is there.
void Broker::bind_link(const std::shared_ptr<IWSConnection>& connection, const ConnectionParameters& parameters,
                       const std::vector<char>& first_message, bool may_end_departed) {
  const DsId& dsid = parameters.dsid;
  // Holds copies of the DsId and the address, so it does not depend on the caller's `parameters`.
  // The address is stored before the hook hears of the link, so a disconnect that follows can name
  // it.
  const auto on_bound = [this, dsid, address = parameters.address](const NodePath& path) {
    SYLVAN_LOG(info, broker_info::link_connected, path, dsid, "address " + address);
    remember_address(path, dsid, address);
    notify(link_connected_, system_, path, dsid);
  };
  // The type is turned round because the peer states its own role: a requester there needs the
  // responder side here. A successful bind needs no branch below, as `on_bound` does the rest.
  const auto bound = link_registry_->bind(dsid, connection, inverse(parameters.link_type), first_message, on_bound);
  if (bound == LinkRegistry::Bound::link_not_found) {
    SYLVAN_LOG(error, broker_error::link_not_found, dsid);
  } else if (bound == LinkRegistry::Bound::already_connected && may_end_departed) {
    // The answer may come after this function has returned, so the lambda copies the connection,
    // the parameters and the first message and keeps them alive. If the old peer is gone, the
    // second try passes false; should another connection have taken the link meanwhile, that try
    // ends in a refusal instead of asking again.
    link_registry_->end_if_peer_left(dsid, [this, connection, parameters, first_message](bool is_free) {
      if (is_free) return bind_link(connection, parameters, first_message, false);
      refuse_second_connection(parameters.dsid);
    });
  } else if (bound == LinkRegistry::Bound::already_connected) {
    refuse_second_connection(dsid);
  }
}

// The new connection is released, and its end tells the peer. It is the peer's doing, which a second later it can
// repeat at the most, having proved its key.
void Broker::refuse_second_connection(const DsId& dsid) {
  SYLVAN_LOG(warning, network_error::connection_refused,
             "Link with DsId '" + dsid.get_id() + "' is already connected - dropping new connection");
}

void Broker::disconnect_link(const NodePath& path, const DsId& dsid, const std::error_code& reason) {
  // An empty error code stands for an orderly end and is written as "closed"; otherwise the line
  // carries the error's message.
  SYLVAN_LOG(info, broker_info::link_disconnected, path, dsid, "address " + forget_address(dsid),
             reason ? reason.message() : "closed");
  notify(link_disconnected_, system_, path, dsid);
}

void Broker::remember_address(const NodePath& path, const DsId& dsid, const std::string& address) {
  const std::scoped_lock lock(addresses_mutex_);
  // Replaces an entry left under the same id, where a plain insert would keep the old address.
  addresses_.insert_or_assign(dsid.get_id(), Connected{path, dsid, address});
}

std::string Broker::forget_address(const DsId& dsid) {
  const std::scoped_lock lock(addresses_mutex_);
  // Finds and removes the entry in one step under the lock. For an unknown id the handle is empty
  // and the result is an empty string, which leaves the log line with no address.
  const auto node = addresses_.extract(dsid.get_id());
  return node ? std::move(node.mapped().address) : std::string();
}

// Said once at the start, since a stranger who comes in this way may be able to run code on this host.
void warn_of_open_admission(PermissionLevel level) {
  // `never` is excluded by name, so its place in the order of levels cannot make it count as
  // `config` or more: `config` gives true, `never` gives false.
  const bool installs = level >= PermissionLevel::config && level != PermissionLevel::never;
  SYLVAN_LOG(warning, config_error::every_host_admitted, "allowAllLinks is true in broker.json",
             "they get the default permission level " + permission_level_to_string(level) +
                 (installs ? ", which lets them install and start programs through /sys/links" : ""),
             "set allowAllLinks to false and give the links of other hosts a token");
}

}  // namespace

// Blocks until the broker has stopped, and returns 0 after a good start or 1 after a failed one,
// ready for use as an exit code.
int start_broker(BrokerOptions&& options, InitHook init, DeinitHook deinit, LinkHook link_connected,
                 LinkHook link_disconnected) {
  SYLVAN_LOG(info, broker_info::starting_broker_version, version::full(version::broker));
  SYLVAN_LOG(info, broker_info::broker_pid, getpid());
  // Has to read the options here, before they are moved into the broker.
  if (options.get_allow_all_links()) warn_of_open_admission(options.get_default_permissions().get_default_permission());
  SYLVAN_DEBUG(l1, "main", "Starting broker");
  Broker broker(std::move(options), std::move(init), std::move(link_connected), std::move(link_disconnected));
  const bool started = broker.run();
  // Runs after a failed start as well, and while the `Broker` still exists, since that is
  // destroyed only on return.
  notify(deinit);
  return started ? 0 : 1;
}

}  // namespace drovan
