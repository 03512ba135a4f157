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
  /// Waits for the jobs that are running. Those that wait, and those posted later, never run. Not for a job to call.
  void stop();

 private:
  void run();
  /// Waits for a job; empty after `stop`.
  Job take();

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Job> m_jobs;
  bool m_stopped = false;
  std::vector<std::thread> m_threads;
};

}  // namespace DSManagerLink
