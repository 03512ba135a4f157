#pragma once

#include <cstddef>

namespace drovan {

/// Whether a level that rises and falls is high: it becomes high above a mark and stays so until it is back at half
/// of that mark or below, so that what it stops does not stop and start again with every message that comes or goes.
/// The mark may differ from one look to the next. Not thread-safe: its owner's lock or mailbox guards it.
class Watermark {
 public:
  /// Returns whether `level` is high against `mark`.
  bool update(std::size_t level, std::size_t mark) {
    is_high_ = level > (is_high_ ? mark / 2 : mark);
    return is_high_;
  }
  /// Makes it high until a look finds the level low, as when a bound beside this one has been passed.
  void raise() { is_high_ = true; }
  bool is_high() const { return is_high_; }

 private:
  bool is_high_ = false;
};

}  // namespace drovan
