#include "qos/link_queue_budget.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "core/actor.h"
#include "core/configuration.h"
#include "core/error.h"
#include "core/logging.h"
#include "core/system.h"

namespace drovan {

/// The budgets of one System by link, held only while a queue holds them. It is an actor only so that each System
/// keeps one, at "/@queues".
class LinkQueueBudget::Registry final : public Actor {
 public:
  explicit Registry(ISystem& system) : Actor(system) {}

  const NodePath& get_path() const override { return address(); }

  static const NodePath& address() {
    static const NodePath path("/@queues");
    return path;
  }

  std::shared_ptr<LinkQueueBudget> budget_of(const LinkNodePath& link) {
    const std::lock_guard lock(mutex_);
    std::weak_ptr<LinkQueueBudget>& entry = budgets_[link];
    auto budget = entry.lock();
    if (!budget) {
      budget = std::make_shared<LinkQueueBudget>(
          shared_from(this), link, system().get_configuration().qos_settings.max_queue_bytes_per_link,
          system().memory_ceiling(), system().peer_accounts().open(link.get_base_path().to_string()));
      entry = budget;
    }
    return budget;
  }

  /// A budget that is replaced already keeps the entry of its successor.
  void forget(const LinkNodePath& link) {
    const std::lock_guard lock(mutex_);
    if (const auto entry = budgets_.find(link); entry != budgets_.end() && entry->second.expired()) {
      budgets_.erase(entry);
    }
  }

 private:
  std::mutex mutex_;
  std::unordered_map<LinkNodePath, std::weak_ptr<LinkQueueBudget>, LinkNodePath::Hash> budgets_;
};

std::shared_ptr<LinkQueueBudget> LinkQueueBudget::of(ISystem& system, const LinkNodePath& link) {
  static std::mutex creation;
  std::shared_ptr<Registry> registry;
  {
    const std::lock_guard lock(creation);
    registry = system.get_actor_as<Registry>(Registry::address());
    if (!registry) {
      registry = std::make_shared<Registry>(system);
      system.add_actor({registry});
    }
  }
  return registry->budget_of(link);
}

LinkQueueBudget::LinkQueueBudget(std::shared_ptr<Registry> registry, LinkNodePath link, std::uint64_t limit,
                                 const MemoryCeiling& ceiling, std::shared_ptr<PeerAccount> account)
    : registry_(std::move(registry)),
      link_(std::move(link)),
      limit_(limit),
      ceiling_(ceiling),
      account_(std::move(account)) {}

LinkQueueBudget::~LinkQueueBudget() {
  account_->set(PeerAccount::Holding::queued, 0);
  registry_->forget(link_);
}

// The figure is read again here, so that of two threads that pass a grain at once, neither leaves the account behind
// for longer than the next grain.
void LinkQueueBudget::tell_account() {
  account_->set(PeerAccount::Holding::queued, static_cast<std::size_t>(std::max<std::int64_t>(held(), 0)));
}

void LinkQueueBudget::report_drop() {
  if (reported_.exchange(true, std::memory_order_relaxed)) return;
  SYLVAN_LOG(warning, broker_error::queue_bound_reached, "link", link_.get_base_path(), "queued bytes", held(), "bound",
             limit_);
}

}  // namespace drovan
