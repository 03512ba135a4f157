#pragma once

// The one header that a link program needs.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "sdk/orn_link_options.h"
#include "sdk/orn_requester.h"
#include "sdk/orn_responder.h"

namespace veltra::orn_sdk {

/// A link: it keeps its identity in a key file and its nodes in "nodes.json", connects to a broker, and connects again
/// after 1, 2, 3 ... up to 60 seconds whenever that fails or the connection is lost.
///
/// Set the handlers before running it. They and all other callbacks run on the link's own threads; what they throw
/// is logged. Destroy the link before anything that its callbacks use, and never from one of them.
class Link {
 public:
  using LifecycleHandler = std::function<void(const std::string& link_name, const std::error_code&)>;
  using ConnectionHandler = std::function<void(const std::error_code&)>;

  /// Sets logging up and loads or creates the key. Throws `orn_error::invalid_link_type` for `LinkType::none`.
  Link(LinkOptions&& options, LinkType type);
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  /// Stops the link if it still runs, and waits for its threads.
  ~Link();

  /// Runs the link until it is stopped. Throws `network_error::upstream_connection_failed` for an unusable broker URL.
  void run();
  /// The same, but returns at once.
  void non_blocking_run();
  /// Waits until the link has stopped.
  void join();
  /// Has the link save its nodes and stop for good. For any thread, but not for a signal handler.
  void stop();

  /// Tasks run once, on any worker thread.
  void schedule_task(std::function<void()> task);
  void schedule_timed_task(const std::chrono::milliseconds& delay, std::function<void()> task) {
    do_schedule_timed_task(delay, std::move(task));
  }

  /// Throws `network_error::link_not_requester` without that role.
  Requester& requester();
  /// Throws `network_error::link_not_responder` without that role.
  Responder& responder();

  /// Only for a responder: the stored nodes are back, or the code says why not, and the link is about to connect.
  /// This is the place to add nodes.
  void set_on_initialized_handler(LifecycleHandler handler);
  /// Called by `stop`, on its caller's thread.
  void set_on_deinitialized_handler(LifecycleHandler handler);
  /// Called for every connection. This is the place to list and subscribe: nothing is requested again by itself.
  void set_on_connected_handler(ConnectionHandler handler);
  /// Called for every lost connection and every failed attempt.
  void set_on_disconnected_handler(ConnectionHandler handler);

  const std::string& get_version_info() const;
  LinkType link_type() const;
  bool is_requester() const { return (link_type() & LinkType::requester) != LinkType::none; }
  bool is_responder() const { return (link_type() & LinkType::responder) != LinkType::none; }

 private:
  void do_schedule_timed_task(const std::chrono::milliseconds& delay, std::function<void()> task);

  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace veltra::orn_sdk
