#pragma once

#include <cstddef>

namespace drovan {

/// Gives back the room of a hash table that holds less than an eighth of what it has room for. A table only grows on
/// its own, so one that once held a peer's hundred thousand entries would keep their room for as long as it lives.
/// Called after erasing, it costs a constant amortised over the erasures that emptied the room.
template <class Table>
void release_spare_capacity(Table& table) {
  constexpr std::size_t kept_buckets = 64;
  if (table.bucket_count() > kept_buckets && table.size() < table.bucket_count() / 8) table.rehash(0);
}

}  // namespace drovan
