#pragma once

#include <cstddef>
#include <list>
#include <mutex>

namespace drovan {

/// Bounds how many files the redo logs of a process hold open at once, whatever the number of logs: a holder that
/// opens one past the bound closes the file that was used least recently and is not in use at that moment.
/// Thread-safe; every holder registers from its own thread and may be closed from any other.
class OpenFiles {
 public:
  class Holder {
   public:
    /// Closes the file unless it is in use right now; false if it is, or if it cannot be closed cleanly. It is called
    /// under the bound's lock, from the thread of another holder: it must neither open a file nor call `used` or
    /// `closed`, which take that lock again.
    virtual bool try_close() = 0;

   protected:
    ~Holder() = default;

   private:
    friend class OpenFiles;
    std::list<Holder*>::iterator place_;
    bool listed_ = false;
  };

  /// The bound for the whole process; 0 is no bound.
  static void set_limit(std::size_t limit);

  /// Counts `holder`, whose file is about to be opened or has just been used, as the newest; may close others.
  /// `holder` itself is never closed here, so it may be called while the holder has its file in use.
  static void used(Holder& holder);
  /// Stops counting `holder`, whose file has been closed; it must be called before the holder is destroyed.
  static void closed(Holder& holder);

  /// The files counted now.
  static std::size_t count();
};

}  // namespace drovan
