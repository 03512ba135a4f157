#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/brief_mutex.h"
#include "core/send_ledger.h"
#include "link/request_sequencer.h"

namespace drovan {

class PeerAccount;

/// Decides when the next frame is read, and when the requests of frames read may go on. Reading stops while many
/// frames wait in the mailbox, so that a flood backs up into the peer's socket. While the link's actor holds the
/// peer because it is behind, its requests wait, since each adds to what it is behind with, and the frames that hold
/// them wait with them; the frames after them are still read, up to the same count, since the acknowledgements and
/// answers that they may carry are what lets both ends go on. Any thread may use it.
///
/// A request that has gone on counts against the budget from then on, with what it holds, until its first answer
/// comes: a peer that asks for many large answers at once is held back before they come, not once they have. So what
/// it is owed and what it has yet to be answered stay within its budget together, and within what the ledger lets
/// all links hold, but for the one request that always goes when nothing else is owed.
class ReadGate final : public DispatchGate {
 public:
  static constexpr int max_waiting_frames = 16;
  /// Frames are read ahead while their requests wait. Once all links together hold more than they may, a link that
  /// holds its share reads ahead only small ones, and a large frame is the last read until it has gone on.
  static constexpr std::size_t max_waiting_bytes = 1 << 20;

  ReadGate(std::size_t budget, SendLedger& ledger, PeerAccount& account)
      : budget_(budget), ledger_(ledger), account_(account) {}

  /// These return whether to read on. A frame counts, and is charged to the peer, from its reading until its requests
  /// have all gone on.
  bool on_frame_read(std::size_t bytes);
  bool on_frame_delivered(std::size_t bytes);
  /// While the peer is held, its requests wait.
  bool hold(bool held);
  bool is_reading();
  /// Once the connection has ended, requests wait no more: those that need it are dropped, the others go on.
  void end();

  bool pass_or_wait(const Request& request, Done resume) override;
  /// What the requests that have gone on are owed, until their first answers.
  std::size_t owed() const { return owed_.load(std::memory_order_relaxed); }
  void on_answer(std::uint32_t rid);
  /// What the link's actor holds for the peer besides.
  void note_held(std::size_t bytes) { held_.store(bytes, std::memory_order_relaxed); }

 private:
  bool is_open() const;
  bool unpark();
  /// The ledger's bound holds what the peer's requests hold too, from their reading until their first answer.
  void report();
  bool is_over_budget(std::size_t more) const;
  void settle(std::uint32_t rid);

  const std::size_t budget_;
  SendLedger& ledger_;
  PeerAccount& account_;
  BriefMutex mutex_;         // guards what follows, and changes of the atomics
  SendLedger::Share share_;  // what is owed, until the connection ends
  int waiting_frames_ = 0;
  std::size_t waiting_bytes_ = 0;
  bool is_held_ = false;
  bool is_parked_ = false;  // a frame was read, and no read followed it
  bool has_ended_ = false;
  std::vector<Done> waiting_requests_;
  boost::unordered_flat_map<std::uint32_t, std::size_t> owed_by_rid_;  // of requests that await their first answer
  std::atomic<std::size_t> owed_ = 0;
  std::atomic<std::size_t> held_ = 0;
};

}  // namespace drovan
