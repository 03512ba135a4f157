/*
 * Delays a stream's close until the last reference to its request's ticket goes, and matches
 * tickets to map entries by address, so that a ticket whose rid was reopened leaves the newer
 * entry alone.
 */
#include "link/opening_streams.h"

namespace drovan {

class OpeningStreams::Ticket {
 public:
  Ticket(std::shared_ptr<OpeningStreams> owner, std::uint32_t rid) : owner_(std::move(owner)), rid_(rid) {}
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
  ~Ticket() { owner_->arrive(rid_, this); }

 private:
  // Keeps the owner alive for the destructor, which calls into it however late the last reference
  // goes.
  const std::shared_ptr<OpeningStreams> owner_;
  const std::uint32_t rid_;
};

std::shared_ptr<OpeningStreams::Ticket> OpeningStreams::open(std::uint32_t rid) {
  // Made before the lock: if the insertion throws, the mutex is released first, and the ticket's
  // destructor can then take it.
  auto ticket = std::make_shared<Ticket>(shared_from_this(), rid);
  const std::lock_guard lock(mutex_);
  entries_[rid] = {ticket.get(), nullptr};
  return ticket;
}

void OpeningStreams::when_arrived(std::uint32_t rid, Done close) {
  std::unique_lock lock(mutex_);
  if (const auto entry = entries_.find(rid); entry != entries_.end()) {
    entry->second.close = std::move(close);
    return;
  }
  lock.unlock();
  close();
}

void OpeningStreams::clear() {
  const std::lock_guard lock(mutex_);
  // Tickets still out find no entry when they go, and so do nothing.
  entries_.clear();
}

std::size_t OpeningStreams::count() {
  const std::lock_guard lock(mutex_);
  return entries_.size() + registered_.load(std::memory_order_relaxed);
}

void OpeningStreams::arrive(std::uint32_t rid, const Ticket* ticket) {
  // Under the lock, so that the close is ahead of a new request with this rid.
  const std::lock_guard lock(mutex_);
  const auto entry = entries_.find(rid);
  if (entry == entries_.end() || entry->second.ticket != ticket) return;
  notify(entry->second.close);
  entries_.erase(entry);
}

}  // namespace drovan
