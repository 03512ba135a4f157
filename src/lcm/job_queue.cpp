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
  if (m_stopped) return;
  m_jobs.push_back(std::move(job));
  m_changed.notify_one();
}

void JobQueue::stop() {
  std::deque<Job> dropped;
  {
    const std::lock_guard lock(m_mutex);
    m_stopped = true;
    dropped.swap(m_jobs);
    m_changed.notify_all();
  }
  SYLVAN_MAY_WAIT("Waiting for the jobs of the link manager");
  for (std::thread& thread : m_threads) {
    if (thread.joinable()) thread.join();
  }
}

void JobQueue::run() {
  while (const Job job = take()) drovan::notify(job);
}

JobQueue::Job JobQueue::take() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return m_stopped || !m_jobs.empty(); });
  if (m_stopped) return {};
  Job job = std::move(m_jobs.front());
  m_jobs.pop_front();
  return job;
}

}  // namespace DSManagerLink
