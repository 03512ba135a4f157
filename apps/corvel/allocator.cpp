// The broker's allocator is jemalloc, which hands memory back to the system after a burst: within a tenth of a second
// after pages become free, a background thread purges them, where the C library would keep what many threads had
// freed. A burst (a large subscription, a batch of values) frees as much as the broker keeps for its nodes, and a
// second would count it twice in what the broker holds. Asleep while nothing is to be purged, so an idle broker stays
// idle; pages that are soon used again are seldom purged at that pace, so a busy one does no more work. Blocks of a
// megabyte and more (large messages and frames) come from an arena of their own that returns them as soon as they are
// freed: a peer that reads all the broker writes makes a stream of them, and a second's worth of such blocks can hold a
// hundred megabytes.
extern "C" {
// Read by jemalloc at its start; the MALLOC_CONF environment variable still overrides it.
extern const char* const malloc_conf;
const char* const malloc_conf = "background_thread:true,dirty_decay_ms:100,muzzy_decay_ms:0,oversize_threshold:1048576";
}
