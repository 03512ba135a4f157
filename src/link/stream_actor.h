#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "core/actor_interfaces.h"
#include "link/opening_streams.h"

namespace drovan {

/// The registry of a link's open streams. It shares the mailbox of the link's actor, which owns it.
class StreamActor final : public IStreamActor {
 public:
  /// Makes and registers one. A registry that a removed link actor has not yet taken with it makes way.
  /// `count` learns how many streams it holds.
  static std::shared_ptr<StreamActor> install(ISystem& system, const LinkNodePath& link,
                                              std::shared_ptr<Mailbox> mailbox,
                                              std::shared_ptr<OpeningStreams> count = {});
  /// Unregisters this one, but not a successor. For any thread.
  void uninstall();

  StreamActor(ISystem& system, const LinkNodePath& link, std::shared_ptr<Mailbox> mailbox,
              std::shared_ptr<OpeningStreams> count = {})
      : IStreamActor(system, std::move(mailbox)), path_(link.get_stream_path()), count_(std::move(count)) {}

  const NodePath& get_path() const override { return path_; }

  /// While the link is down, which it is at first, no stream stays open.
  void set_connected(bool connected);

  void add_stream(const std::shared_ptr<ForwardStream>& stream, Callback callback) override;
  void close_stream(std::uint32_t rid, Callback callback) override;
  void close_all_streams(Callback callback) override;
  void remove_stream(const std::shared_ptr<ForwardStream>& stream, Callback callback) override;

  /// Forgets a stream whose owner has ended it, without telling the owner. A newer stream with the same rid stays.
  /// Returns whether it was registered.
  bool forget(const std::shared_ptr<ForwardStream>& stream);

  /// The node that serves the open stream `rid`, or an empty path.
  NodePath path_of(std::uint32_t rid) const;

 private:
  void close(const std::shared_ptr<ForwardStream>& stream) const;
  void close_later(std::shared_ptr<ForwardStream> stream);
  void tell_owner(const std::shared_ptr<ForwardStream>& stream) const;
  void recount() const;

  const NodePath path_;
  const std::shared_ptr<OpeningStreams> count_;
  std::unordered_map<std::uint32_t, std::shared_ptr<ForwardStream>> streams_;
  bool connected_ = false;
};

}  // namespace drovan
