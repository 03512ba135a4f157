#pragma once

#include <memory>

#include "broker/tokens/token_registry.h"
#include "node/node_service.h"

namespace drovan {

/// "/sys/tokens/root": the action that makes a token, and a node for each token, with its own actions.
/// It must outlive the System's threads.
class Tokens {
 public:
  /// Shows the uses left of each token in its node's "$$count" as they change.
  Tokens(ISystem& system, std::shared_ptr<TokenRegistry> token_registry);

  /// Builds the tree, once "/sys" exists.
  void add_actions(Callback done);
  /// Then fills the registry, and the tree from it. Throws what `TokenRegistry::init` throws.
  void load_tokens(Done done);

 private:
  void create_token_node(const TokenData& data, Callback done);
  void show_count(const std::string& id, std::int64_t left);

  void add_token(const Invocation& call);
  void remove_token(const Invocation& call);
  void update_token_group(const Invocation& call);

  ISystem& system_;
  const std::shared_ptr<TokenRegistry> token_registry_;
};

}  // namespace drovan
