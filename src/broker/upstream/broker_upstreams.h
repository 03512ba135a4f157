#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "broker/upstream/upstream_connection.h"
#include "node/node_service.h"

namespace drovan {

/// The connections to upstream brokers, their files and the nodes under "/sys/upstream" that manage them.
/// It must outlive the System's threads, but not the System.
class BrokerUpstreams {
 public:
  explicit BrokerUpstreams(ISystem& system) : system_(system) {}

  /// Once "/sys" exists.
  void build_sys_upstream_node(Callback done);
  /// `done` runs when their nodes exist. An unusable file is logged and skipped; an unusable folder throws.
  void build_upstream_connections_from_upstream_directory(Done done);

 private:
  struct Entry {
    std::filesystem::path file;
    std::shared_ptr<UpstreamConnection> connection;  // empty once its removal has begun
  };
  enum class Origin { file, action };

  orn_sdk::NodeBuilder build_sys_upstream_editor();

  /// If it throws, nothing has changed and `done` is not called.
  void add_upstream_connection(const UpstreamConfig& config, Origin origin, std::filesystem::path file, Callback done);
  void add_sys_upstream_node(const std::weak_ptr<UpstreamConnection>& connection, const UpstreamConfig& config,
                             Callback done);
  void add_upstream_connection_from_editor(const Invocation& call);

  void remove_upstream_connection(const Invocation& call);
  /// False if there is no such upstream.
  bool remove_upstream_nodes(const std::string& name);
  void remove_upstream_node(const NodePath& path, Done done);
  void remove_persisted_upstream_connection(const std::string& name);

  ISystem& system_;
  std::mutex mutex_;  // guards the map and the files; a name is in the map for as long as its file exists
  std::unordered_map<std::string, Entry> upstream_connections_;
};

}  // namespace drovan
