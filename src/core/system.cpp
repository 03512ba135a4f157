/*
 * Runs the engine: one pool of workers, up to four network threads with a context each, and the
 * services that actors share. A call finds its actor in the registry and is posted to that actor's
 * mailbox, while tasks and timers reach the workers' context through the scheduler. Work may be
 * queued before the threads start. Stopping the scheduler turns away new work, and the teardown
 * then joins the threads before it destroys what is left.
 */
#include "core/system.h"

#include <algorithm>
#include <cstdint>
#include <deque>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>

#include "core/actor_registry.h"
#include "core/byte_quota.h"
#include "core/io_context_pool.h"
#include "core/logging.h"
#include "core/memory_ceiling.h"
#include "core/peer_account.h"
#include "core/random.h"
#include "core/scheduler.h"
#include "core/send_ledger.h"
#include "core/ssl_utils.h"

namespace drovan {

namespace asio = boost::asio;

bool ISystem::call_actor(const NodePath& path, std::function<void(const std::shared_ptr<Actor>&)>&& function) {
  const std::shared_ptr<Actor> actor = find_callee(path);
  // The queued call owns the actor, so the actor outlives its removal from the registry until the
  // call has run or been dropped.
  return actor && actor->mailbox()->post([actor, function = std::move(function)] { function(actor); });
}

bool ISystem::report_incorrect_type(const std::shared_ptr<Actor>& actor, const std::type_info& expected,
                                    const std::type_info& member) {
  SYLVAN_LOG(error, broker_error::incorrect_actor_type, actor->get_path(), expected.name(), member.name());
  // True because an actor was there; false is kept for a path without one.
  return true;
}

// Each member may be used by those below it until they are gone.
struct System::Parts {
  explicit Parts(const ImmutableConfiguration& configuration) : configuration(configuration) {
    // The workers must come first: other code takes `front()` for them and index 1 onwards for the
    // network threads.
    pools.emplace_back("worker", configuration.number_of_worker, IoContextPool::Role::worker);
    // Threads that share a context wake each other for every event, so each network thread has its own. Small frames
    // run on the network threads, so their number bounds how many of them the broker handles: one for every four
    // workers, and at most four, since a message between the links of two threads wakes the other.
    const std::size_t network_threads = std::clamp<std::size_t>((configuration.number_of_worker + 3) / 4, 1, 4);
    // Pool and token are added together, so token `i` always belongs to pool `1 + i`.
    while (network_tokens.size() < network_threads) {
      pools.emplace_back("network", 1, IoContextPool::Role::network);
      network_tokens.push_back(std::make_shared<char>());
    }
    scheduler = std::make_shared<Scheduler>(pools.front().context(), configuration.number_of_worker);
  }

  // Stays first, since the initialisers below read their limits from it, and members are built in
  // the order of declaration.
  ImmutableConfiguration configuration;
  Random random;
  SendLedger send_ledger{configuration.max_send_queue_bytes_in_all};
  PeerAccounts peer_accounts;
  ByteQuota saved_values{configuration.serializer_settings.max_saved_bytes};
  MemoryCeiling memory_ceiling{configuration.memory_ceiling_bytes, peer_accounts, configuration.max_send_queue_bytes};
  asio::ssl::context client_context{asio::ssl::context::tlsv12_client};
  asio::ssl::context server_context{asio::ssl::context::tlsv12_server};
  std::atomic<bool> server_context_configured = false;
  // A deque doesn't move its elements when it grows at the end, so references to the pools'
  // contexts stay valid.
  std::deque<IoContextPool> pools;                  // the workers' first
  // The value of a token means nothing; its use count tells how many leases a thread serves.
  std::vector<NetworkLease::Token> network_tokens;  // of each network thread, in the pools' order
  std::shared_ptr<Scheduler> scheduler;
  ActorRegistry registry;
  std::shared_ptr<Actor> root;
};

System::System(std::function<std::shared_ptr<Actor>(ISystem&)>&& init, const ImmutableConfiguration& configuration)
    : parts_(std::make_unique<Parts>(configuration)) {
  if (configuration.number_of_worker == 0) throw exception(broker_error::invalid_worker_count);
  if (!init) throw exception(broker_error::empty_init_system_function);
  ssl_utils::configure_ssl_client_context(parts_->client_context, configuration.ssl_options);
  try {
    parts_->root = init(*this);
  } catch (...) {
    // A constructor that throws gets no destructor call, so whatever `init` has registered or
    // queued before failing must be cleared here.
    tear_down();
    throw;
  }
  // `init` may return null; the system then starts without a root actor.
  if (parts_->root) parts_->registry.add(parts_->root);
}

System::~System() {
  SYLVAN_DEBUG(l5, "System", "Destroying system");
  tear_down();
}

// The order matters: `stop` lets the threads end, and `join` makes sure that no handler still runs
// while calls, actors and handlers are destroyed. The pools themselves still exist during all of
// this, so destructors that reach a context find it alive.
void System::tear_down() {
  stop();
  join();
  parts_->scheduler->drop_calls();
  parts_->registry.clear();
  parts_->root.reset();
  // The handlers of one context own sockets and timers of another, whose destruction completes more handlers.
  for (int pass = 0; pass < 2; ++pass) {
    for (IoContextPool& pool : parts_->pools) pool.drop_handlers();
  }
}

void System::configure_ssl_server_context() {
  ssl_utils::configure_ssl_server_context(parts_->server_context, parts_->configuration.ssl_server_options);
  // Set only after success: if loading throws, `get_ssl_server_context` keeps refusing. A thread
  // that reads true also sees the finished context.
  parts_->server_context_configured = true;
}

void System::add_actor(std::vector<std::shared_ptr<Actor>>&& actors) {
  SYLVAN_DEBUG(l3, "System", "Add actor");
  if (is_stopped()) return;
  for (const auto& actor : actors) {
    SYLVAN_DEBUG(l3, "System", "Add actor", actor->get_path());
    // A path that is taken costs only that actor its place; the rest of the list is still added.
    if (!parts_->registry.add(actor)) SYLVAN_LOG(error, broker_error::actor_already_exists, actor->get_path());
  }
}

void System::remove_actor(const NodePath& path) {
  SYLVAN_DEBUG(l3, "System", "remove actor", path);
  // After a stop this does nothing and logs nothing, so actors may ask for removal during
  // shutdown.
  if (!is_stopped() && !parts_->registry.remove(path)) SYLVAN_LOG(error, broker_error::actor_not_found, path);
}

std::shared_ptr<Actor> System::get_actor(const NodePath& path) const {
  SYLVAN_DEBUG(l3, "System", "Get actor", path);
  return is_stopped() ? nullptr : parts_->registry.find(path);
}

std::shared_ptr<Actor> System::get_nearest_actor(const NodePath& path) const {
  SYLVAN_DEBUG(l3, "System", "Get nearest actor", path);
  return is_stopped() ? nullptr : parts_->registry.find_nearest(path);
}

std::shared_ptr<Actor> System::find_callee(const NodePath& path) const {
  SYLVAN_DEBUG(l4, "System", "Call actor", path);
  if (is_stopped()) return nullptr;
  std::shared_ptr<Actor> actor = parts_->registry.find(path);
  if (!actor) SYLVAN_DEBUG(l2, "System", "Call actor", "actor not found", path, "in ", parts_->registry.describe());
  return actor;
}

std::shared_ptr<Mailbox> System::make_mailbox() { return std::make_shared<Mailbox>(parts_->scheduler); }

void System::schedule_task(std::function<void()>&& task) {
  parts_->scheduler->with_context([&](asio::io_context& context) { asio::post(context, std::move(task)); });
}

void System::schedule_timed_task(const std::chrono::milliseconds& delay, std::function<void()>&& task) {
  // Without `detach` the temporary handle would end with this statement and take the waiting task
  // with it.
  start_timed_task(delay, std::move(task)).detach();
}

TimedTask System::start_timed_task(std::chrono::milliseconds delay, std::function<void()>&& task) {
  TimedTask started;
  // The lambda works on locals by reference, so it relies on being called before `with_context`
  // returns. If it isn't called, the handle stays empty.
  parts_->scheduler->with_context(
      [&](asio::io_context& context) { started = TimedTask::start(context, delay, std::move(task)); });
  return started;
}

void System::schedule_idle_task(std::chrono::milliseconds limit, std::function<void()>&& task) {
  constexpr std::chrono::milliseconds poll{1};
  // With a limit of 3 ms and busy actors, idleness is tested at 3, 2, 1 and 0 ms left, and at 0
  // the task is queued regardless. Late timers add to the limit, which is therefore approximate.
  if (limit < poll || parts_->scheduler->is_idle()) return schedule_task(std::move(task));
  schedule_timed_task(poll, [this, rest = limit - poll, task = std::move(task)]() mutable {
    schedule_idle_task(rest, std::move(task));
  });
}

const ImmutableConfiguration& System::get_configuration() const { return parts_->configuration; }
Random& System::get_random_source() { return parts_->random; }

SendLedger& System::send_ledger() { return parts_->send_ledger; }
MemoryCeiling& System::memory_ceiling() { return parts_->memory_ceiling; }
PeerAccounts& System::peer_accounts() { return parts_->peer_accounts; }
ByteQuota& System::saved_values() { return parts_->saved_values; }

// A sample is a look at the allocator's statistics, on a worker; the level that it sets is all that others read.
void System::sample_memory() {
  parts_->memory_ceiling.sample();
  // The next sample is scheduled only after this one is done, so two never overlap. The chain ends
  // when the system stops.
  schedule_timed_task(std::chrono::milliseconds(MemoryCeiling::sample_period_ms), [this] { sample_memory(); });
}
asio::ssl::context& System::get_ssl_client_context() { return parts_->client_context; }

asio::ssl::context& System::get_ssl_server_context() {
  if (!parts_->server_context_configured) {
    throw exception(broker_error::internal_error, "SSL server context is not yet configured");
  }
  return parts_->server_context;
}

asio::io_context& System::get_io_context() { return parts_->pools.front().context(); }

// Index 1 exists with any configuration, because at least one network thread is created.
asio::io_context& System::get_io_network_context() { return parts_->pools[1].context(); }

NetworkLease System::lease_network_context() {
  // The counts are a snapshot while other threads take and return leases. Two calls at once may
  // pick the same thread, which affects only how evenly connections spread.
  const std::vector<NetworkLease::Token>& tokens = parts_->network_tokens;
  std::size_t chosen = 0;
  std::size_t fewest = SIZE_MAX;
  for (std::size_t thread = 0; thread < tokens.size(); ++thread) {
    // Every holder of the token but the System is a lease.
    const auto count = static_cast<std::size_t>(tokens[thread].use_count() - 1);
    if (count < connections_per_network_thread) {
      chosen = thread;
      break;
    }
    // The strict comparison keeps the lowest index on a tie. With two threads, connections 1 to 4
    // go to the first, 5 to 8 to the second, and the ninth, at 4 against 4, to the first again.
    if (count < fewest) {
      fewest = count;
      chosen = thread;
    }
  }
  // The copy of the token in the lease is what raises the count; it falls again when the lease is
  // gone.
  return {parts_->pools[1 + chosen].context(), tokens[chosen], parts_->configuration.time_limits};
}

void System::non_blocking_run() {
  // Posted before the threads start, so the first sample waits in the workers' context. Without a
  // ceiling no sampling happens at all.
  if (parts_->memory_ceiling.has_ceiling()) schedule_task([this] { sample_memory(); });
  for (IoContextPool& pool : parts_->pools) pool.run();
}

void System::join() {
  for (IoContextPool& pool : parts_->pools) pool.join();
}

void System::stop() {
  // The scheduler goes first, so `is_stopped` holds and no new task enters through it while the
  // contexts are being stopped one by one. Handlers still queued stay in their contexts until the
  // teardown.
  parts_->scheduler->stop();
  for (IoContextPool& pool : parts_->pools) pool.context().stop();
}

bool System::is_stopped() const { return parts_->scheduler->is_stopped(); }

}  // namespace drovan
