#pragma once

#include <cstddef>

#include <malloc.h>

namespace drovan::test {

/// What the C library has handed out: from its heaps, and in blocks mapped apart, which large tables are until the
/// process has freed such a block. Both count, so that a figure does not depend on what ran before it.
inline std::size_t heap_bytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace drovan::test
