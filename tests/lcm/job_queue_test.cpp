#include "lcm/job_queue.h"

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/recorder.h"

namespace DSManagerLink {
namespace {

// Downloads hand what they fetched to the queue of operations, which installs it and answers: a download that ends
// while both stop is still installed and answered, as is what waited behind it; what comes after the stop is not.
TEST(JobQueue, AStopRunsWhatItHoldsAndWhatItsJobsPostMeanwhile) {
  const drovan::test::Recorder<std::string> done;
  std::atomic<bool> stopping = false;
  JobQueue operations;
  JobQueue downloads(2);
  downloads.post([&] {
    while (!stopping) std::this_thread::yield();
    operations.post([&] { done("installed the slow one"); });
  });
  downloads.post([&] {
    while (!stopping) std::this_thread::yield();
    operations.post([&] {
      done("installed the other one");
      operations.post([&] { done("answered the other one"); });
    });
  });
  downloads.post([&] { operations.post([&] { done("installed the waiting one"); }); });
  operations.post([&] {
    while (!stopping) std::this_thread::yield();
    done("answered an earlier request");
  });
  stopping = true;
  downloads.stop();
  operations.stop();
  operations.post([&] { done("too late"); });
  downloads.post([&] { done("too late"); });

  std::set<std::string> seen;
  while (!done.empty()) seen.insert(done.next());
  EXPECT_EQ(seen, (std::set<std::string>{"installed the slow one", "installed the other one", "answered the other one",
                                         "installed the waiting one", "answered an earlier request"}));
}

}  // namespace
}  // namespace DSManagerLink
