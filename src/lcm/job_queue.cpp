#include "lcm/job_queue.h"

#include "core/callback.h"
#include "core/network_thread.h"

namespace DSManagerLink {

JobQueue::JobQueue(std::size_t threads) {
  m_threads.reserve(threads);
  while (m_threads.size() < threads) m_threads.emplace_back([this] { run(); });
}

void JobQueue::post(Job job) {
  const std::lock_guard lock(m_mutex);
  if (m_closed) return;
  m_jobs.push_back(std::move(job));
  m_changed.notify_one();
}

void JobQueue::stop() {
  {
    const std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_changed.notify_all();
  }
  SYLVAN_MAY_WAIT("Waiting for the jobs of the link manager");
  for (std::thread& thread : m_threads) {
    if (thread.joinable()) thread.join();
  }
  const std::lock_guard lock(m_mutex);
  m_closed = true;
}

void JobQueue::run() {
  for (Job job; (job = take());) {
    drovan::notify(job);
    job = nullptr;  // what it holds goes before the next one begins
    const std::lock_guard lock(m_mutex);
    if (--m_running == 0 && m_stopping) m_changed.notify_all();
  }
}

// While it stops, a job that runs may still post another, and so the threads end together, once none runs and none is
// left.
JobQueue::Job JobQueue::take() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return !m_jobs.empty() || (m_stopping && m_running == 0); });
  if (m_jobs.empty()) {
    m_closed = true;
    return {};
  }
  Job job = std::move(m_jobs.front());
  m_jobs.pop_front();
  ++m_running;
  return job;
}

}  // namespace DSManagerLink
