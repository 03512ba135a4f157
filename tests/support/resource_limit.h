#pragma once

#include <csignal>

#include <sys/resource.h>

namespace drovan::test {

/// Lowers one of the process's limits while it lives. Writes beyond `RLIMIT_FSIZE` then fail as on a full disk.
class ResourceLimit {
 public:
  ResourceLimit(decltype(RLIMIT_FSIZE) resource, rlim_t limit) : resource_(resource) {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(resource, &previous_);
    const rlimit lowered{limit, previous_.rlim_max};
    setrlimit(resource, &lowered);
  }
  ~ResourceLimit() { setrlimit(resource_, &previous_); }
  ResourceLimit(const ResourceLimit&) = delete;
  ResourceLimit& operator=(const ResourceLimit&) = delete;

 private:
  decltype(RLIMIT_FSIZE) resource_;
  rlimit previous_{};
};

}  // namespace drovan::test
