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

  Handle budget_of(const LinkNodePath& link) {
    const std::lock_guard lock(mutex_);
    LinkQueueBudget*& entry = budgets_[link];
    // One whose last holder is leaving is replaced: it erases no entry but its own.
    if (entry && entry->try_hold()) return Handle(entry, false);
    entry =
        new LinkQueueBudget(shared_from(this), link, system().get_configuration().qos_settings.max_queue_bytes_per_link,
                            system().memory_ceiling(), system().peer_accounts().open(link.get_base_path().to_string()));
    return Handle(entry);
  }

  void forget(const LinkNodePath& link, const LinkQueueBudget* budget) {
    const std::lock_guard lock(mutex_);
    if (const auto entry = budgets_.find(link); entry != budgets_.end() && entry->second == budget) {
      budgets_.erase(entry);
    }
  }

 private:
  std::mutex mutex_;
  std::unordered_map<LinkNodePath, LinkQueueBudget*, LinkNodePath::Hash> budgets_;
};

LinkQueueBudget::Handle LinkQueueBudget::of(ISystem& system, const LinkNodePath& link) {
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
  registry_->forget(link_, this);
}

bool LinkQueueBudget::try_hold() {
  for (std::uint32_t holders = holders_.load(std::memory_order_relaxed); holders != 0;) {
    if (holders_.compare_exchange_weak(holders, holders + 1, std::memory_order_relaxed)) return true;
  }
  return false;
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
