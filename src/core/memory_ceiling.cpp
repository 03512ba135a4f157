#include "core/memory_ceiling.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>

#include <unistd.h>

#include "core/logging.h"
#include "core/peer_account.h"

// jemalloc's control interface, where the program links jemalloc; elsewhere the address is null.
extern "C" int mallctl(const char* name, void* old_value, std::size_t* old_length, void* new_value,
                       std::size_t new_length) __attribute__((weak));

namespace drovan {
namespace {

std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  std::uint64_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

std::uint64_t allocated_bytes() {
  std::uint64_t epoch = 1;
  std::size_t length = sizeof(epoch);
  // The statistics are a snapshot that a new epoch refreshes.
  if (mallctl("epoch", &epoch, &length, &epoch, length) != 0) return 0;
  std::size_t allocated = 0;
  length = sizeof(allocated);
  return mallctl("stats.allocated", &allocated, &length, nullptr, 0) == 0 ? allocated : 0;
}

/// The first number in `file`, or none; "max" in a control group's file means none too.
std::uint64_t number_in(const std::string& file) {
  std::ifstream in(file);
  std::uint64_t number = 0;
  return in >> number ? number : 0;
}

std::uint64_t control_group_limit() {
  // Version 2 names one group; version 1 has a memory controller of its own.
  std::ifstream groups("/proc/self/cgroup");
  std::uint64_t limit = 0;
  for (std::string line; std::getline(groups, line);) {
    if (line.starts_with("0::")) {
      limit = number_in("/sys/fs/cgroup" + line.substr(3) + "/memory.max");
      if (limit == 0) limit = number_in("/sys/fs/cgroup/memory.max");
    }
  }
  if (limit == 0) limit = number_in("/sys/fs/cgroup/memory/memory.limit_in_bytes");
  return limit;
}

}  // namespace

MemoryCeiling::MemoryCeiling(std::uint64_t ceiling, PeerAccounts& accounts, std::uint64_t link_budget)
    : ceiling_(ceiling), accounts_(accounts), link_budget_(link_budget) {}

std::uint64_t MemoryCeiling::process_bytes() {
  const std::uint64_t allocated = mallctl ? allocated_bytes() : 0;
  return allocated != 0 ? allocated : resident_bytes();
}

std::uint64_t MemoryCeiling::machine_bytes() {
  const auto physical = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
  const std::uint64_t limit = control_group_limit();
  return limit != 0 ? std::min(physical, limit) : physical;
}

// Each level has a margin below it, so that the process does not change its level with every sample near a bound.
void MemoryCeiling::take_sample(std::uint64_t held) {
  if (ceiling_ == 0) return;
  held_.store(held, std::memory_order_relaxed);
  const Level before = level();
  Level now = Level::below;
  if (held >= ceiling_ + ceiling_ / 8 || (before == Level::over && held >= ceiling_ + ceiling_ / 16)) {
    now = Level::over;
  } else if (held >= ceiling_ || (before != Level::below && held >= ceiling_ - ceiling_ / 16)) {
    now = Level::full;
  }
  level_.store(now, std::memory_order_relaxed);
  if (now != Level::below && before == Level::below) {
    say_reached("the process holds");
  } else if (now == Level::below && before != Level::below) {
    SYLVAN_LOG(info, broker_error::memory_ceiling_left, "the process holds", held, "bytes, its ceiling is", ceiling_);
  }
  full_samples_ = now == Level::below ? 0 : full_samples_ + 1;
  if (now == Level::below) has_said_unshed_ = false;
  // A peer that holds more than its budget is the first to go; well above the ceiling, or once the process has stayed
  // at it for long, whoever holds most.
  if (now == Level::over || full_samples_ > patience) {
    shed(PeerAccounts::grain);
  } else if (now == Level::full) {
    accounts_.shed_largest(link_budget_ + 1, reason());
  }
}

std::string MemoryCeiling::reason() const {
  return "the process holds " + std::to_string(held()) + " of its ceiling of " + std::to_string(ceiling_);
}

void MemoryCeiling::shed(std::size_t at_least) {
  if (accounts_.shed_largest(at_least, reason()) || std::exchange(has_said_unshed_, true)) return;
  say_reached("no peer is left to shed: the process holds");
}

void MemoryCeiling::say_reached(const char* opening) const {
  const std::uint64_t held = this->held();
  const std::uint64_t accounted = std::min<std::uint64_t>(accounts_.total(), held);
  SYLVAN_LOG(warning, broker_error::memory_ceiling_reached, opening, held, "bytes, its ceiling is", ceiling_,
             "its peers' accounts hold", accounted, "held for no peer", held - accounted);
}

}  // namespace drovan
