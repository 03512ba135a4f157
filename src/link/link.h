#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/actor_interfaces.h"
#include "core/brief_mutex.h"
#include "core/record_limit.h"
#include "core/time_limits.h"
#include "core/timed_task.h"
#include "protocol/dsid.h"
#include "transport/ws_connection.h"

namespace drovan {

class IResponder;
class PeerAccount;
class LinkActor;

/// One DSA endpoint, the same on either side of a connection. It outlives its connections and never reconnects by
/// itself. Any thread may call what does not say otherwise.
///
/// Its owner registers a `LinkActor` for it before binding a connection; requests to the peer go through that actor.
class ILink {
 public:
  virtual ~ILink() = default;

  virtual const DsId& get_dsid() const = 0;
  virtual const LinkNodePath& get_link_path() const = 0;
  /// Shared with the link's actor. The owner's callbacks run there too, in the order of the events.
  virtual const std::shared_ptr<Mailbox>& mailbox() const = 0;
  virtual IResponder* responder() = 0;

  /// The roles decide what is accepted from the peer: requests by a responder, responses by a requester.
  virtual LinkType link_type() const = 0;
  virtual void set_type(LinkType type) = 0;
  bool is_responder() const { return (link_type() & LinkType::responder) != LinkType::none; }
  bool is_requester() const { return (link_type() & LinkType::requester) != LinkType::none; }
  virtual void set_permission_groups(const Groups& groups) = 0;

  /// Takes on `type` and binds `connection`, unless one is bound already: then nothing changes and it returns false.
  ///
  /// `on_bound` runs when requests can be made, before anything is read; `first_bytes`, unless empty, count as the
  /// first frame.
  virtual bool try_bind(const std::shared_ptr<IWSConnection>& connection, LinkType type, std::vector<char> first_bytes,
                        Done on_bound) = 0;
  /// Binds `connection`, first ending any that is bound. With an error it only logs that.
  virtual void on_connected(const std::shared_ptr<IWSConnection>& connection, std::vector<char>&& first_bytes,
                            const std::error_code& error) = 0;
  virtual bool is_connected() const = 0;
  /// Whether the peer of the connection last bound reads the value ids of subscription rows.
  virtual bool peer_reads_value_ids() const { return false; }

  /// Closes the connection in good order; the link stays bound until that has happened.
  virtual void disconnect() = 0;
  /// Cuts and unbinds the connection at once, if there is one, and has the owner told of `error`.
  virtual void on_disconnected(const std::error_code& error) = 0;
  /// Unbinds the connection if its peer has left, which the link cannot see by itself while it reads nothing. Calls
  /// back, on a network thread or at once, with whether the link is free for another connection.
  virtual void end_if_peer_left(std::function<void(bool is_free)> done) = 0;

  // For the link's actor, in the mailbox. They concern the connection that the actor was last told of.

  /// One at a time. Returns the size of the frame, or 0 without calling back when there is no connection. Throws if
  /// it cannot encode, or if the frame would be longer than a peer accepts.
  virtual std::size_t write_message(const Message& message, IWSConnection::WriteCallback callback) = 0;
  /// While held, the peer's requests wait, and so do the frames that bring them; its later frames are still read, up
  /// to a few, since the acknowledgements and answers that they carry are what lets both ends go on.
  virtual void hold_requests(bool held) = 0;
  /// What the peer's requests that have gone on to nodes hold, until their first answers are on their way: the measure
  /// of what those answers will take. Any thread.
  virtual std::size_t requests_owed_bytes() const = 0;
  /// The first answer to the peer's request `rid` is on its way.
  virtual void settle_request(std::uint32_t rid) = 0;
  /// What the link's actor holds for the peer besides; the peer's requests wait while the two exceed its budget.
  virtual void note_held(std::size_t bytes) = 0;
  /// Posts `step` to the mailbox once the frames that have been read by now and those in hand behind them are handled,
  /// or `frames` more have been read meanwhile, whichever comes first.
  virtual void after_frames_in_hand(std::uint32_t frames, std::function<void()> step) = 0;
  /// Runs `task` after `delay` where the link's frames run: on its network thread when they run there, so that a brief
  /// call that `task` posts to the mailbox runs there too, and wakes no worker.
  virtual TimedTask start_timed_task(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  /// Cuts the connection and ends the link's binding to it.
  virtual void cancel_connection() = 0;
  /// Limits the records that the peer causes. For any thread.
  virtual RecordLimit& peer_records() const = 0;
  /// What the peer makes the process hold, over all its connections. For any thread.
  virtual PeerAccount& account() const = 0;
  /// For what outlives the link's connections, such as its queues.
  virtual std::shared_ptr<PeerAccount> share_account() const = 0;
};

/// Owned through `std::shared_ptr`; a bound connection keeps it alive.
class Link final : public ILink, public std::enable_shared_from_this<Link> {
 public:
  /// `on_disconnect` is called once for each connection that was bound, when it has ended.
  Link(ISystem& system, LinkType type, LinkNodePath link_path, DsId dsid, const Groups& permission_groups,
       Callback on_disconnect);
  ~Link() override;

  /// Lets the network thread that reads a small frame handle it too, when the mailbox is idle (see
  /// `Mailbox::NetworkThreadCalls`). Only for an owner none of whose callbacks in the mailbox wait: the frames of its
  /// peer then only queue work for other actors, or run on workers where the mailbox is kept there. Call it before
  /// binding.
  void handle_frames_on_network_threads() { frames_are_brief_ = true; }

  const DsId& get_dsid() const override { return dsid_; }
  const LinkNodePath& get_link_path() const override { return link_path_; }
  const std::shared_ptr<Mailbox>& mailbox() const override { return mailbox_; }
  IResponder* responder() override { return responder_.get(); }

  LinkType link_type() const override { return type_; }
  void set_type(LinkType type) override { type_ = type; }
  void set_permission_groups(const Groups& groups) override;

  bool try_bind(const std::shared_ptr<IWSConnection>& connection, LinkType type, std::vector<char> first_bytes,
                Done on_bound) override;
  void on_connected(const std::shared_ptr<IWSConnection>& connection, std::vector<char>&& first_bytes,
                    const std::error_code& error) override;
  bool is_connected() const override { return bound() != nullptr; }
  bool peer_reads_value_ids() const override { return peer_reads_value_ids_.load(std::memory_order_acquire); }
  void disconnect() override;
  void on_disconnected(const std::error_code& error) override;
  void end_if_peer_left(std::function<void(bool is_free)> done) override;

  std::size_t write_message(const Message& message, IWSConnection::WriteCallback callback) override;
  void hold_requests(bool held) override;
  std::size_t requests_owed_bytes() const override;
  void settle_request(std::uint32_t rid) override;
  void note_held(std::size_t bytes) override;
  void after_frames_in_hand(std::uint32_t frames, std::function<void()> step) override;
  TimedTask start_timed_task(std::chrono::milliseconds delay, std::function<void()> task) override;
  void cancel_connection() override;
  RecordLimit& peer_records() const override { return peer_records_; }
  PeerAccount& account() const override { return *account_; }
  std::shared_ptr<PeerAccount> share_account() const override { return account_; }

 private:
  /// All that belongs to one connection, so that nothing left over from it can touch the next.
  struct Binding;
  using BindingPtr = std::shared_ptr<Binding>;

  BindingPtr bound() const;

  // A binding's life. `start` and `finish` run in the mailbox.
  void start(const BindingPtr& binding, const std::vector<char>& first_bytes, const Done& on_bound);
  void watch_peer(const BindingPtr& binding);
  void arm_peer_watch(const BindingPtr& binding, std::chrono::milliseconds delay);
  void end_if_departed(const BindingPtr& binding, std::function<void(bool is_free)> done);
  void unbind(const BindingPtr& binding, const std::error_code& error);
  /// In the mailbox.
  void shed();
  void finish(const Binding& binding, const std::error_code& error);

  // A frame's way. From `deliver` on, it is in the mailbox.
  void read(BindingPtr binding);
  void on_read(const BindingPtr& binding, std::vector<char> frame, const std::error_code& error);
  void deliver(const BindingPtr& binding, const std::vector<char>& frame);
  void finish_frame(const BindingPtr& binding, std::size_t bytes);
  void await_frames_handled(const BindingPtr& binding, std::uint64_t read, std::uint32_t frames,
                            std::function<void()> step, bool looked);
  void handle_frame(const BindingPtr& binding, const std::vector<char>& frame, Done finished);
  Message decode(const Binding& binding, std::string_view frame) const;
  bool accepts(const Message& message) const;
  void dispatch_requests(const BindingPtr& binding, Message& message, Done finished);

  ISystem& system_;
  const TimeLimits time_limits_;  // the System's, which the link may outlive
  const LinkNodePath link_path_;
  const DsId dsid_;
  const Callback on_disconnect_;
  const std::shared_ptr<Mailbox> mailbox_;
  const std::shared_ptr<PeerAccount> account_;
  const std::shared_ptr<IResponder> responder_;
  std::atomic<LinkType> type_;
  bool frames_are_brief_ = false;
  mutable RecordLimit peer_records_{link_path_.get_path().to_string()};

  mutable BriefMutex mutex_;  // guards the next three, and keeps each `start` and `finish` in order in the mailbox
  std::shared_ptr<const Groups> groups_;
  BindingPtr bound_;
  bool sheds_ = false;  // the account knows how to shed the link

  std::weak_ptr<Binding> started_;                  // the mailbox's view, which lags behind `bound_`
  std::atomic<bool> peer_reads_value_ids_ = false;  // of the connection last started
};

}  // namespace drovan
