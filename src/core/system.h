#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <typeinfo>
#include <vector>

#include "core/actor.h"
#include "core/callback.h"
#include "core/configuration.h"
#include "core/network_lease.h"
#include "core/timed_task.h"

namespace boost::asio {
class io_context;
namespace ssl {
class context;
}
}  // namespace boost::asio

namespace drovan {

class Random;
class SendLedger;
class MemoryCeiling;
class PeerAccounts;
class ByteQuota;

/// The threads that run the engine, the registry of its actors and the services that they share.
///
/// Any thread may call any operation. After `stop()` nothing is registered, found or queued any more, and the calls,
/// tasks and timers that were waiting are destroyed without running.
class ISystem {
 public:
  virtual ~ISystem() = default;

  /// Registers each actor under its path. Where that is taken, the newcomer is left out and an error is logged.
  virtual void add_actor(std::vector<std::shared_ptr<Actor>>&& actors) = 0;
  /// Calls that are already queued for the actor still run.
  virtual void remove_actor(const NodePath& path) = 0;
  virtual std::shared_ptr<Actor> get_actor(const NodePath& path) const = 0;
  /// The actor at `path`, or else at its nearest ancestor that has one.
  virtual std::shared_ptr<Actor> get_nearest_actor(const NodePath& path) const = 0;

  /// The actor at `path` if it is a `T`.
  template <class T>
  std::shared_ptr<T> get_actor_as(const NodePath& path) const {
    return std::dynamic_pointer_cast<T>(get_actor(path));
  }

  /// Queues a call of `member` for the actor at `path`; rvalue arguments are moved and lvalues copied.
  ///
  /// Returns false when there is no actor. One that is not a `T` only gets an error logged. In neither case is a
  /// callback among the arguments called.
  template <class T, class... Params, class... Args>
  bool call_actor(const NodePath& path, void (T::*member)(Params...), Args&&... args) {
    return call_at<false>(path, member, std::forward<Args>(args)...);
  }
  /// The same for a call that never waits (see `Mailbox::post_nonblocking`).
  template <class T, class... Params, class... Args>
  bool call_actor_nonblocking(const NodePath& path, void (T::*member)(Params...), Args&&... args) {
    return call_at<true>(path, member, std::forward<Args>(args)...);
  }
  bool call_actor(const NodePath& path, std::function<void(const std::shared_ptr<Actor>&)>&& function);

  /// For an actor's own use, or to put steps that belong to no actor in order.
  virtual std::shared_ptr<Mailbox> make_mailbox() = 0;
  /// Tasks run on any worker, in no order.
  virtual void schedule_task(std::function<void()>&& task) = 0;
  virtual void schedule_timed_task(const std::chrono::milliseconds& delay, std::function<void()>&& task) = 0;
  /// Runs `task` on a worker after `delay`, unless the handle goes first: then the task goes at once. A stopped
  /// System returns an empty handle and drops the task.
  [[nodiscard]] virtual TimedTask start_timed_task(std::chrono::milliseconds delay, std::function<void()>&& task) = 0;
  /// Runs `task` as soon as no actor has a call left, or after `limit` if that moment does not come.
  virtual void schedule_idle_task(std::chrono::milliseconds limit, std::function<void()>&& task) = 0;

  virtual const ImmutableConfiguration& get_configuration() const = 0;
  virtual Random& get_random_source() = 0;
  /// What the links hold for their peers, all together.
  virtual SendLedger& send_ledger() = 0;
  /// What the process holds in all, against its ceiling.
  virtual MemoryCeiling& memory_ceiling() = 0;
  /// What each peer makes the process hold.
  virtual PeerAccounts& peer_accounts() = 0;
  /// The bytes of the values that are saved with their nodes, against their bound in all.
  virtual ByteQuota& saved_values() = 0;
  virtual boost::asio::ssl::context& get_ssl_client_context() = 0;
  /// Throws until the server context has been configured.
  virtual boost::asio::ssl::context& get_ssl_server_context() = 0;
  /// The workers' context, for timers.
  virtual boost::asio::io_context& get_io_context() = 0;
  /// The first network thread's context. Its handlers must not block.
  virtual boost::asio::io_context& get_io_network_context() = 0;
  /// A network thread for a new connection, which holds the lease for as long as its socket lives. The first thread
  /// takes connections until it serves `connections_per_network_thread`, then the next, and once each serves that
  /// many the one that serves fewest: the few links of a gateway share one thread, where a message from one to another
  /// wakes no other thread, and the many links of a server spread over all of them.
  virtual NetworkLease lease_network_context() = 0;
  static constexpr std::size_t connections_per_network_thread = 4;

  /// Starts the threads and returns after `stop()`, once they have ended.
  void run() {
    non_blocking_run();
    join();
  }
  virtual void non_blocking_run() = 0;
  /// Not for the System's own threads.
  virtual void join() = 0;
  /// Lets running handlers finish and starts no other. A System does not run again.
  virtual void stop() = 0;
  virtual bool is_stopped() const = 0;

 private:
  virtual std::shared_ptr<Actor> find_callee(const NodePath& path) const = 0;
  static bool report_incorrect_type(const std::shared_ptr<Actor>& actor, const std::type_info& expected,
                                    const std::type_info& member);
  template <bool nonblocking, class T, class... Params, class... Args>
  bool call_at(const NodePath& path, void (T::*member)(Params...), Args&&... args) {
    const std::shared_ptr<Actor> actor = find_callee(path);
    if (!actor) return false;
    T* callee = dynamic_cast<T*>(actor.get());
    if (!callee) return report_incorrect_type(actor, typeid(T), typeid(member));
    const std::shared_ptr<T> target(actor, callee);
    if constexpr (nonblocking) return post_nonblocking_call(target, member, std::forward<Args>(args)...);
    return post_call(target, member, std::forward<Args>(args)...);
  }
};

class System final : public ISystem {
 public:
  /// Calls `init` once, when everything but the threads is ready, and registers the root actor that it returns.
  System(std::function<std::shared_ptr<Actor>(ISystem&)>&& init, const ImmutableConfiguration& configuration);
  /// Stops and joins the threads, so it must not run on one of them.
  ~System() override;

  /// Loads the server's certificate and key; throws when it cannot.
  void configure_ssl_server_context();

  void add_actor(std::vector<std::shared_ptr<Actor>>&& actors) override;
  void remove_actor(const NodePath& path) override;
  std::shared_ptr<Actor> get_actor(const NodePath& path) const override;
  std::shared_ptr<Actor> get_nearest_actor(const NodePath& path) const override;

  std::shared_ptr<Mailbox> make_mailbox() override;
  void schedule_task(std::function<void()>&& task) override;
  void schedule_timed_task(const std::chrono::milliseconds& delay, std::function<void()>&& task) override;
  TimedTask start_timed_task(std::chrono::milliseconds delay, std::function<void()>&& task) override;
  void schedule_idle_task(std::chrono::milliseconds limit, std::function<void()>&& task) override;

  const ImmutableConfiguration& get_configuration() const override;
  Random& get_random_source() override;
  SendLedger& send_ledger() override;
  MemoryCeiling& memory_ceiling() override;
  PeerAccounts& peer_accounts() override;
  ByteQuota& saved_values() override;
  boost::asio::ssl::context& get_ssl_client_context() override;
  boost::asio::ssl::context& get_ssl_server_context() override;
  boost::asio::io_context& get_io_context() override;
  boost::asio::io_context& get_io_network_context() override;
  NetworkLease lease_network_context() override;

  void non_blocking_run() override;
  void join() override;
  void stop() override;
  bool is_stopped() const override;

 private:
  struct Parts;

  std::shared_ptr<Actor> find_callee(const NodePath& path) const override;
  void tear_down();
  void sample_memory();

  std::unique_ptr<Parts> parts_;
};

}  // namespace drovan
