#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace DSManagerLink {

/// Threads for work that blocks. Jobs start in the order in which they were posted, as many at once as there are
/// threads, so that one thread runs them strictly one at a time; what they throw is logged. Any thread may post.
class JobQueue {
 public:
  using Job = std::function<void()>;

  explicit JobQueue(std::size_t threads = 1);
  ~JobQueue() { stop(); }

  void post(Job job);
  /// Runs every job that waits, and those that are posted until none is left, and waits for them all. Jobs posted once
  /// it has returned never run. Not for a job to call.
  void stop();

 private:
  void run();
  /// Waits for a job; empty after `stop`.
  Job take();

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Job> m_jobs;
  std::size_t m_running = 0;
  bool m_stopping = false;
  bool m_closed = false;  // to new jobs
  std::vector<std::thread> m_threads;
};

}  // namespace DSManagerLink
