#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace DSManagerLink {

/// A thread for work that blocks. It runs jobs one at a time, in the order in which they were posted, and logs what
/// they throw. Any thread may post.
class JobQueue {
 public:
  using Job = std::function<void()>;

  JobQueue();
  ~JobQueue() { stop(); }

  void post(Job job);
  /// Waits for the job that is running. Those that wait, and those posted later, never run. Not for a job to call.
  void stop();

 private:
  void run();
  /// Waits for a job; empty after `stop`.
  Job take();

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Job> m_jobs;
  bool m_stopped = false;
  std::thread m_thread;
};

}  // namespace DSManagerLink
