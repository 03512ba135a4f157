#pragma once

namespace drovan {

/// A read-only position in a container that its owner does not want to expose. Valid while the container is unchanged.
template <class Container>
class ConstIteratorBase {
 public:
  using value_type = typename Container::value_type;

  explicit ConstIteratorBase(typename Container::const_iterator position) : position_(position) {}
  virtual ~ConstIteratorBase() = default;

  const value_type& operator*() const { return *position_; }
  const value_type* operator->() const { return &*position_; }
  bool operator==(const ConstIteratorBase& other) const { return position_ == other.position_; }

  /// Overridden by iterators that skip elements.
  virtual ConstIteratorBase& operator++() {
    ++position_;
    return *this;
  }

 protected:
  typename Container::const_iterator position_;
};

}  // namespace drovan
