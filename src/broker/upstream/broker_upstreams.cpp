#include "broker/upstream/broker_upstreams.h"

#include "broker/upstream/upstream_files.h"
#include "core/json_utils.h"
#include "core/logging.h"
#include "core/secrets.h"

namespace drovan {
namespace {

const NodePath sys_upstream_path = "/sys/upstream";
constexpr auto upstream_error = network_error::upstream_connection_failed;

/// A parameter of "add_connection", and the member of the configuration that it fills.
struct Field {
  const char* member;
  const char* parameter;
  const char* placeholder = "";
  const char* description = "";
};

constexpr Field fields[] = {
    {"name", "Name", "UpstreamBroker", "Upstream Broker Name"},
    {"url", "Url", "http://upstream.example.com:8100/conn", "Url to the Upstream Broker"},
    {"brokerName", "Broker Name", "ThisBroker", "The name of the link when connected to the Upstream Broker"},
    {"token", "Token", "OptionalAuthToken", "Broker Token (if needed)"},
    {"group", "Group"}};

std::error_code code_of(const std::exception& failure) {
  const auto* ours = dynamic_cast<const exception*>(&failure);
  return ours ? ours->code() : upstream_error;
}

Callback logging_failure(Callback done) {
  return [done = std::move(done)](const std::error_code& error) {
    if (error) SYLVAN_LOG(fatal, node_error::node_creation_failed, error.message());
    notify(done, error);
  };
}

}  // namespace

void BrokerUpstreams::build_sys_upstream_node(Callback done) {
  add_levels(system_, {plain_node(sys_upstream_path), build_sys_upstream_editor()}, logging_failure(std::move(done)));
}

orn_sdk::NodeBuilder BrokerUpstreams::build_sys_upstream_editor() {
  SYLVAN_DEBUG(l1, "BrokerUpstreams", "Build 'Add Upstream Connection' Editor");
  ActionNode add{"add_connection", "Add Upstream Connection", PermissionLevel::write,
                 std::bind_front(&BrokerUpstreams::add_upstream_connection_from_editor, this)};
  for (const Field& field : fields) {
    add.params.push_back(parameter(field.parameter, ValueType::string, field.description));
    add.params.back().placeholder = field.placeholder;
  }
  add.params.back().editor(editor::Enum(":config,:read,:trustedLink,:user,:write,default"));
  return action_nodes(sys_upstream_path, {add});
}

void BrokerUpstreams::build_upstream_connections_from_upstream_directory(Done done) {
  const auto files = upstream_files::list();
  const Countdown added(files.size(), std::move(done));
  for (const std::filesystem::path& file : files) {
    SYLVAN_DEBUG(l1, "BrokerUpstreams", "Reading upstream configuration file", file);
    try {
      FileUpstreamConfigLoader loader(file);
      add_upstream_connection(UpstreamConfig(loader, system_), Origin::file, file, added);
    } catch (const std::exception& failure) {
      SYLVAN_LOG(error, code_of(failure), "Error on creating upstream connection:", failure.what());
      added();
    }
  }
}

void BrokerUpstreams::add_upstream_connection(const UpstreamConfig& config, Origin origin, std::filesystem::path file,
                                              Callback done) {
  config.validate();
  const std::string& name = config.get_name();
  std::unique_lock lock(mutex_);
  if (upstream_connections_.contains(name)) throw exception(upstream_error, "Upstream '" + name + "' already exists");
  SYLVAN_DEBUG(l1, "BrokerUpstreams", "Adding upstream to:", name);
  SYLVAN_DEBUG(l3, "BrokerUpstreams", "Adding upstream connection: ", config.get_broker_name());
  if (origin == Origin::action) upstream_files::create(file, config.to_json(system_));
  const auto connection = std::make_shared<UpstreamConnection>(system_, config);
  upstream_connections_[name] = {std::move(file), connection};
  lock.unlock();

  // The action that removes the upstream comes last, and also if the mount of one from a file has failed. One that
  // an action adds is all or nothing: its refusal leaves no file, no entry and no node.
  connection->initialize(
      config.get_enabled(), [this, connection, config, origin, done](const std::error_code& unmounted) {
        if (unmounted && origin == Origin::action) {
          return connection->close([this, name = config.get_name(), done, unmounted] {
            remove_persisted_upstream_connection(name);
            done(unmounted);
          });
        }
        add_sys_upstream_node(connection, config,
                              [done, unmounted](const std::error_code& error) { done(unmounted ? unmounted : error); });
      });
}

void BrokerUpstreams::add_sys_upstream_node(const std::weak_ptr<UpstreamConnection>& connection,
                                            const UpstreamConfig& config, Callback done) {
  const NodePath path = sys_upstream_path / config.get_name();
  orn_sdk::NodeBuilder builder(path);
  describe_text(builder, "name", "Name", config.get_name());
  describe_text(builder, "brokerName", "Broker Name", config.get_broker_name());
  describe_text(builder, "url", "Url", config.get_broker_url());
  describe_text(builder, "token", "Token", config.get_token().empty() ? "" : secrets::mask);
  describe_text(builder, "group", "Group", config.get_group());
  builder.make_node("enabled").display_name("Enabled").type(ValueType::bool_).value(config.get_enabled());
  builder.writable(Writable::config, [connection](const Variant& enabled) {
    if (const auto target = connection.lock()) enabled.as_bool() ? target->enable() : target->disable();
  });
  describe_actions(builder, {{"delete", "Remove", PermissionLevel::write,
                              std::bind_front(&BrokerUpstreams::remove_upstream_connection, this)}});

  SYLVAN_DEBUG(l1, "BrokerUpstreams", "Add upstream parameters for node: " + path.to_string());
  add_levels(system_, {plain_node(path), std::move(builder)}, logging_failure(std::move(done)));
}

void BrokerUpstreams::add_upstream_connection_from_editor(const Invocation& call) {
  Variant::MapType members{{"enabled", true}};
  for (const Field& field : fields) {
    const Variant* value = call.params.get(field.parameter);
    members[field.member] = value ? *value : "";
  }
  const Variant& broker_name = members["brokerName"];
  const auto refuse = [reply = call.reply,
                       whom = broker_name.is_string() ? broker_name.as_string() : to_json_string(broker_name)](
                          const std::error_code& code, const std::string& reason) {
    const std::string text = "Error creating upstream connection to:" + whom + ", " + reason;
    SYLVAN_LOG(error, code, text);
    reply.succeed({false, text});
  };
  try {
    const UpstreamConfig config(members);
    add_upstream_connection(config, Origin::action, upstream_files::path_for(config.get_name()),
                            [reply = call.reply, refuse](const std::error_code& error) {
                              error ? refuse(error, error.message()) : reply.succeed();
                            });
  } catch (const std::exception& failure) {
    refuse(code_of(failure), failure.what());
  }
}

// The removal ends this invocation, but cannot reach its node before the handler has returned.
void BrokerUpstreams::remove_upstream_connection(const Invocation& call) {
  const std::string name = call.path.get_name();
  if (remove_upstream_nodes(name)) return call.reply.succeed();
  const std::string text = "Can not remove upstream. Upstream '" + name + "' does not exist";
  SYLVAN_LOG(fatal, upstream_error, text);
  call.reply.fail(text);
}

bool BrokerUpstreams::remove_upstream_nodes(const std::string& name) {
  std::unique_lock lock(mutex_);
  const auto found = upstream_connections_.find(name);
  const auto connection = found == upstream_connections_.end() ? nullptr : std::move(found->second.connection);
  lock.unlock();
  if (!connection) return false;

  // The proxies use the link's actor to their end.
  const Done close = [this, name, connection] {
    SYLVAN_DEBUG(l1, "BrokerUpstreams", "Remove upstream connection '" + name);
    connection->close([this, name] { remove_persisted_upstream_connection(name); });
  };
  remove_upstream_node(upstream_path() / name,
                       [this, name, close] { remove_upstream_node(sys_upstream_path / name, close); });
  return true;
}

void BrokerUpstreams::remove_upstream_node(const NodePath& path, Done done) {
  SYLVAN_DEBUG(l1, "BrokerUpstreams", "Remove upstream '" + path.to_string());
  remove_node(system_, path, [path, done = std::move(done)](const std::error_code& error) {
    if (error == broker_error::child_not_found) {
      SYLVAN_LOG(error, upstream_error, "Can not remove upstream. Upstream node '" + path.get_name() + "' not found");
    } else if (error == orn_error::path_not_found) {
      SYLVAN_LOG(error, upstream_error, "Can not remove upstream. Upstream '" + path.to_string() + "' not found");
    } else if (error) {
      SYLVAN_LOG(error, upstream_error, "Can not remove upstream. ", error);
    }
    done();
  });
}

void BrokerUpstreams::remove_persisted_upstream_connection(const std::string& name) {
  const std::lock_guard lock(mutex_);
  upstream_files::remove(upstream_connections_.extract(name).mapped().file);
}

}  // namespace drovan
