#pragma once

#include <memory>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/mailbox.h"
#include "core/node_path.h"

namespace drovan {

class ISystem;

/// An object whose state is only touched by calls in its mailbox, so that it needs no lock.
///
/// Actors are owned through `std::shared_ptr`. Those that share a mailbox never run at the same time and may call
/// each other directly.
class Actor : public std::enable_shared_from_this<Actor> {
 public:
  explicit Actor(ISystem& system);
  Actor(ISystem& system, std::shared_ptr<Mailbox> mailbox) : system_(system), mailbox_(std::move(mailbox)) {}
  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;
  virtual ~Actor();

  /// Where the actor is registered. It never changes, so any thread may ask.
  virtual const NodePath& get_path() const = 0;

  ISystem& system() const { return system_; }
  const std::shared_ptr<Mailbox>& mailbox() const { return mailbox_; }

 private:
  ISystem& system_;
  const std::shared_ptr<Mailbox> mailbox_;
};

/// Shared ownership of `actor` under its own type.
template <class T>
std::shared_ptr<T> shared_from(T* actor) {
  return std::static_pointer_cast<T>(actor->shared_from_this());
}

template <class T>
std::weak_ptr<T> weak_from(T* actor) {
  return shared_from(actor);
}

namespace detail {

/// A member function with arguments of its own: rvalues are moved in and lvalues copied.
template <class T, class... Params>
class BoundMember {
  static_assert(!(std::is_same_v<std::decay_t<Params>, std::string_view> || ...), "a queued call owns its arguments");

 public:
  template <class... Args>
  explicit BoundMember(void (T::*member)(Params...), Args&&... args)
      : member_(member), args_(std::forward<Args>(args)...) {
    static_assert(sizeof...(Args) == sizeof...(Params));
  }

  void operator()(T& actor) {
    std::apply([&](auto&... args) { (actor.*member_)(std::move(args)...); }, args_);
  }

 private:
  void (T::*member_)(Params...);
  std::tuple<std::decay_t<Params>...> args_;
};

template <class Target, class T, class... Params, class... Args>
auto bind_call(const std::shared_ptr<Target>& actor, void (T::*member)(Params...), Args&&... args) {
  return [actor, call = BoundMember<T, Params...>(member, std::forward<Args>(args)...)]() mutable { call(*actor); };
}

}  // namespace detail

/// Queues a call for an actor that is at hand, registered or not, and keeps the actor alive until it has run.
/// Returns false once the System has stopped.
template <class Target, class T, class... Params, class... Args>
bool post_call(const std::shared_ptr<Target>& actor, void (T::*member)(Params...), Args&&... args) {
  return actor->mailbox()->post(detail::bind_call(actor, member, std::forward<Args>(args)...));
}
/// The same for a call that never waits (see `Mailbox::post_nonblocking`).
template <class Target, class T, class... Params, class... Args>
bool post_nonblocking_call(const std::shared_ptr<Target>& actor, void (T::*member)(Params...), Args&&... args) {
  return actor->mailbox()->post_nonblocking(detail::bind_call(actor, member, std::forward<Args>(args)...));
}

}  // namespace drovan
