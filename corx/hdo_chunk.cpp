// HdoCarver and hdo_record_free: the chunks the tree builder carves its
// small records from.
//
// A chunk's count holds one share per record carved from it and the
// carver's share while the chunk is its current one. The carver's share
// starts far above any number of records a chunk can hold and the records
// it carves are paid from it when the carver leaves the chunk, so carving
// costs no atomic operation and a record given back meanwhile never brings
// the count to 0. Shares are dropped with a full barrier: the thread that
// frees the chunk sees every write made to its records by the threads that
// dropped the other shares.
#include <atomic>

#include "corx_mem.h"
#include "hdo_internal.h"

namespace {

constexpr size_t kAlign = HdoCarver::kAlign;
constexpr size_t kHeadBytes = (sizeof(HdoChunk) + kAlign - 1) & ~(kAlign - 1);

static_assert(alignof(corx_hdo_node) <= kAlign && alignof(corx_hdo_value) <= kAlign &&
                  alignof(HdoChunk) <= kAlign,
              "carved records need at most the carving alignment");

constexpr uint32_t kCarverShare = 1u << 31;
static_assert(kHdoChunkBytes / kAlign < kCarverShare, "the carver's share covers every record");

void drop_shares(HdoChunk* chunk, uint32_t shares) {
  if (std::atomic_ref<uint32_t>(chunk->live).fetch_sub(shares) == shares) {
#if HDO_CARVE_REDZONE
    ASAN_UNPOISON_MEMORY_REGION(chunk, kHdoChunkBytes);
#endif
    mem_free(chunk);
  }
}

}  // namespace

void hdo_record_free(void* record, HdoChunk* chunk) {
  if (!chunk) {
    mem_free(record);
  } else {
    drop_shares(chunk, 1);
  }
}

void HdoCarver::leave() {
  if (chunk_) drop_shares(chunk_, kCarverShare - carved_);
  chunk_ = nullptr;
  carved_ = 0;
}

HdoCarver::~HdoCarver() { leave(); }

void* HdoCarver::take_fresh(size_t size, HdoChunk** out_chunk) {
  const size_t rounded = (size + kAlign - 1) & ~(kAlign - 1);
  // A record that would take much of a chunk gets a block of its own: the
  // room a chunk leaves unused stays small, and a fresh chunk surely holds
  // what it is made for.
  if (rounded < size || rounded > (kHdoChunkBytes - kHeadBytes) / 4) {
    void* own = mem_alloc(size);
    if (own) *out_chunk = nullptr;
    return own;
  }
  auto* fresh = static_cast<HdoChunk*>(mem_alloc(kHdoChunkBytes));
  if (!fresh) return nullptr;
  fresh->live = kCarverShare;
  leave();
  chunk_ = fresh;
  next_ = reinterpret_cast<char*>(fresh) + kHeadBytes;
  end_ = reinterpret_cast<char*>(fresh) + kHdoChunkBytes;
  return take(size, out_chunk);
}
