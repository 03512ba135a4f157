/*
 * Keeps the tree of proxies below a link's root, where a parent owns its children through the set
 * in its `Details` and a child points back with a plain pointer. `populate_proxies` grows the tree
 * along a path. `prune` and `end_listing` take back what nothing needs, `withdraw` and `remove`
 * what has lost its node or link; a proxy is unregistered first and erased from its parent's set
 * afterwards. `replay` walks what is left to open lists and subscriptions again.
 */
#include "node/remote/remote_child_node_actor.h"

#include <algorithm>

#include "core/logging.h"
#include "core/system.h"
#include "node/remote/remote_link.h"
#include "node/remote/remote_names.h"
#include "protocol/message.h"

namespace drovan {

// A proxy stands for every subscribed path of a link: what it weighs, each of tens of thousands of them weighs.
static_assert(sizeof(RemoteChildNodeActor) <= 176);
static_assert(sizeof(ProxySubscription::Subscriber) <= 32);

// The base is initialised before the members, so `link` is still set when its mailbox is read.
// Sharing that one mailbox lets the proxies of a link call each other directly and hold plain
// pointers to one another.
RemoteChildNodeActor::RemoteChildNodeActor(ISystem& system, NodePath path, std::shared_ptr<Node> node,
                                           std::shared_ptr<RemoteLink> link, RemoteChildNodeActor* parent)
    : NodeActorBase(system, link->mailbox()), path_(std::move(path)), link_(std::move(link)), parent_(parent) {
  SYLVAN_DEBUG(l1, "RemoteChildNodeActor", "Create remote child node actor", path_, link_->root_path());
  if (node) details().node = std::move(node);
}

RemoteChildNodeActor::~RemoteChildNodeActor() = default;

void RemoteChildNodeActor::init() {
  permissions_.keep_own(link_->stored_permissions(path_));
  inherit(parent_ ? parent_->permissions_.effective() : PermissionList());
}

RemoteChildNodeActor::Details& RemoteChildNodeActor::details() {
  if (!details_) details_ = std::make_unique<Details>();
  return *details_;
}

const RemoteChildNodeActor::Children& RemoteChildNodeActor::children() const {
  static const Children none;
  return details_ ? details_->children : none;
}

std::string_view RemoteChildNodeActor::name() const {
  const std::string_view path = path_.to_string();
  // For a path without a slash, `rfind` gives `npos`, and adding 1 wraps to 0: the whole path is
  // the name. The view lasts no longer than the proxy.
  return path.substr(path.rfind('/') + 1);
}

const Node& RemoteChildNodeActor::node() const {
  static const Node untold("", "node");
  return details_ && details_->node ? *details_->node : untold;
}

Node& RemoteChildNodeActor::own_node() {
  std::shared_ptr<Node>& node = details().node;
  if (!node) node = NodeFactory::create_node(path_, std::string(name()), "node");
  return *node;
}

RemoteChildNodeActor* RemoteChildNodeActor::find_child(std::string_view name) const {
  const auto* child = children().find(name);
  return child ? child->get() : nullptr;
}

// The registry is up to date with this mailbox, whereas a request may have been addressed some time ago.
RemoteChildNodeActor* RemoteChildNodeActor::find_proxy(const NodePath& path) {
  if (!removed_ && path == path_) return this;
  const auto proxy = system().get_actor_as<RemoteChildNodeActor>(path);
  return proxy && proxy->link_ == link_ ? proxy.get() : nullptr;
}

RemoteChildNodeActor* RemoteChildNodeActor::populate_proxies(const NodePath& path) {
  // Children made under a removed proxy could not be reached from the root, so the link's present
  // root takes over, if one is registered.
  if (removed_) {
    RemoteChildNodeActor* root = find_proxy(link_->root_path());
    return root ? root->populate_proxies(path) : nullptr;
  }
  // Before the next test, since lists can name children at any depth.
  if (segments_of(path.to_string()) > max_path_segments) return nullptr;
  if (path == path_) return this;

  const NodePath below = path.rebase(path_);
  SYLVAN_DEBUG(l3, "RemoteChildNodeActor", "Populate proxies rebased proxy path", below);
  if (below.empty() || below.to_string().ends_with('/')) return nullptr;
  const std::vector<NodePath> names(below.begin(), below.end());
  // The names are checked together before the first proxy is made, so that a bad last name leaves
  // no ancestors behind.
  if (!std::ranges::all_of(names, is_valid_remote_name, &NodePath::to_string)) return nullptr;

  // The names are valid, so `path` reads as this path joined with them: its proxy shares the text of `path`, which
  // the subscriber's link keeps too.
  RemoteChildNodeActor* proxy = this;
  // For the names a, b and c, the first two get an empty path and build their own, and c takes
  // `path` itself.
  for (std::size_t i = 0; i < names.size(); ++i) {
    proxy = &proxy->add_proxy_node(names[i].to_string(), i + 1 == names.size() ? path : NodePath());
  }
  return proxy;
}

RemoteChildNodeActor& RemoteChildNodeActor::add_proxy_node(const std::string& name, const NodePath& path) {
  SYLVAN_DEBUG(l3, "RemoteChildNodeActor", "Add proxy node", path_, path_);
  if (RemoteChildNodeActor* known = find_child(name)) return *known;
  auto child =
      std::make_shared<RemoteChildNodeActor>(system(), path.empty() ? path_ / name : path, nullptr, link_, this);
  SYLVAN_DEBUG(l3, "RemoteChildNodeActor", "Add next proxy node", path_, path_, child->path_);
  details().children.insert(child);
  // Comes after the parent's own `init`, whose merged list the child inherits, and before the
  // registry lets others find the child.
  child->init();
  system().add_actor({child});
  SYLVAN_DEBUG(l2, "RemoteNodeActor", "Add child node", link_->root_path(), child->path_);
  return *child;
}

bool RemoteChildNodeActor::needed() const {
  if (!children().empty() || subscription_.has_subscribers() || open_requests_ != 0) return true;
  if (details_ && (details_->listing.has_listers() || !details_->invokes.empty())) return true;
  // A list that the link's store keeps comes back with the next proxy of this node.
  if (!permissions_.own().same_as(link_->stored_permissions(path_))) return true;
  return parent_ && parent_->is_listed() && parent_->details_->listing.names(std::string(name()));
}

void RemoteChildNodeActor::prune() {
  // Climbs from the leaf: with c under b under a, the end of c's last request takes c, then b if c
  // was all that kept it, and stops at the first proxy still needed or at the root. `this` may be
  // gone on return.
  for (auto proxy = shared_from(this); proxy->parent_ && !proxy->needed();) {
    // `unregister` clears `parent_`, so the parent is held before it.
    auto parent = shared_from(proxy->parent_);
    proxy->unregister();
    parent->details_->children.erase(proxy->name());
    proxy = std::move(parent);
  }
}

void RemoteChildNodeActor::end_listing() {
  if (is_listed()) return;
  const auto self = shared_from(this);
  if (details_) {
    details_->listing.forget_children();
    // A child that is not needed has no children of its own, so erasing it orphans none. `needed`
    // reads the child's `parent_` and so must run before `unregister`.
    details_->children.erase_if([](const auto& child) {
      if (child->needed()) return false;
      child->unregister();
      return true;
    });
  }
  if (details_ && details_->invokes.empty() && !details_->listing.is_open() && !details_->node &&
      details_->children.empty()) {
    details_.reset();
  }
  prune();
}

void RemoteChildNodeActor::remove_child_node(const std::string& name) {
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Remove child node", path_, name);
  details().listing.forget_child(name);
  RemoteChildNodeActor* child = find_child(name);
  // When `withdraw` returns false, the child has unregistered itself but still sits in the set;
  // erasing it is left to the caller.
  if (child && !child->withdraw(orn_error::path_not_found)) details_->children.erase(name);
}

bool RemoteChildNodeActor::withdraw(const std::error_code& reason) {
  // A subscriber was told that its subscription was made, and it lasts until the subscriber ends it or the node goes.
  if (reason == broker_error::link_disconnected) {
    forget_present_value();
  } else {
    subscription_.drop_volatile_subscribers(*this, *link_);
  }
  // Children go first, so that the test below sees which of them stayed: a durable subscriber two
  // levels down keeps each proxy above it. Unlike `needed`, that test lets neither open requests
  // nor an own permission list hold the proxy.
  withdraw_children(reason);
  if (children().empty() && !subscription_.has_subscribers() && (!details_ || !details_->listing.has_listers())) {
    unregister();
    return false;
  }
  if (details_) details_->node.reset();
  described_ = false;
  return true;
}

// Also ends what this proxy itself has open at the link. Losing the upstream flag is what lets a
// later `replay` subscribe again.
void RemoteChildNodeActor::withdraw_children(const std::error_code& reason) {
  subscription_.lose_upstream();
  if (details_) {
    details_->invokes.end(system(), *link_, reason);
    details_->listing.close_upstream(*link_);
    details_->listing.forget_children();
    details_->children.erase_if([&reason](const auto& child) { return !child->withdraw(reason); });
  }
}

void RemoteChildNodeActor::remove_all_children() {
  SYLVAN_DEBUG(l2, "RemoteNodeActor", "Remove all children", path_);
  withdraw_children(broker_error::link_disconnected);
}

// Leaves the parent's set alone: the caller erases the proxy from it. Clearing `parent_` keeps a
// proxy that outlives its place in the tree from following a stale pointer.
void RemoteChildNodeActor::unregister() {
  removed_ = true;
  parent_ = nullptr;
  system().remove_actor(path_);
  subscription_.close();
}

void RemoteChildNodeActor::remove(Callback callback) {
  SYLVAN_DEBUG(l2, "RemoteChildNodeActor", "Remove node", path_);
  if (removed_) {
    notify(callback, orn_error::invalid_remove_operation);
    return;
  }
  std::vector<RemoteChildNodeActor*> proxies;
  collect(proxies);
  RemoteChildNodeActor* parent = parent_;
  for (RemoteChildNodeActor* proxy : proxies) {
    proxy->subscription_.drop_volatile_subscribers(*proxy, *link_);
    if (proxy->details_) {
      proxy->details_->invokes.end(system(), *link_, orn_error::path_not_found);
      proxy->details_->listing.close_upstream(*link_);
      proxy->details_->listing.end(system(), {.stream = StreamStatus::closed});
    }
    proxy->unregister();
  }
  // The sets stay whole during the loop, which keeps the plain pointers in `proxies` valid;
  // emptying this one then lets go of the subtree.
  if (details_) details_->children = {};
  if (parent) {
    parent->details().listing.forget_child(std::string(name()));
    parent->details_->children.erase(name());
  }
  notify(callback, std::error_code());
}

void RemoteChildNodeActor::collect(std::vector<RemoteChildNodeActor*>& proxies) {
  proxies.push_back(this);
  for (const auto& child : children()) child->collect(proxies);
}

void RemoteChildNodeActor::replay() {
  if (removed_) return;
  std::vector<RemoteChildNodeActor*> proxies;
  collect(proxies);
  std::ranges::sort(proxies, {},
                    [](const auto* proxy) { return proxy->details_ ? proxy->details_->listing.ticket() : 0; });
  for (RemoteChildNodeActor* proxy : proxies) proxy->replay_list();
  // A node's list and its subscription have separate tickets, hence the second sort. With ticket 7
  // at a and 3 at b, b subscribes before a, wherever they stand in the tree.
  std::ranges::sort(proxies, {}, [](const auto* proxy) { return proxy->subscription_.ticket(); });
  for (RemoteChildNodeActor* proxy : proxies) proxy->subscription_.replay(*proxy, *link_, proxy->permissions_);
}

}  // namespace drovan
