/*
 * hdo_internal.h - record layouts of the data tree and the helpers its
 * sources share.
 *
 * Tree bookkeeping: a node that never received a child counts its handles
 * alone. Once a node has children, every node of its tree points at one
 * shared counter holding the sum of the handles of all nodes of the tree;
 * the counter is changed only atomically and belongs to the top node. When
 * it reaches 0 the top node is destroyed with everything below it.
 *
 * Table entries are told apart by their size and tag: a child entry has the
 * size of a node record, a value entry the size of a value record, and the
 * record behind it must carry the matching tag.
 *
 * Locks live inside the records they guard, so a record is one allocation.
 * Attributes are held either by a corx_stringmap (set through the public
 * operations) or, as the tree builder leaves them, by a packed block of
 * NUL-terminated name and value texts ending with an empty name; the block
 * reads like the map would (names fold ASCII letters, a name set again keeps
 * its first place and takes the last value). At most one of the two is set.
 *
 * The small records the tree builder makes (its values, as a rule; a node
 * record is too large for a chunk's share) are carved from chunks
 * (HdoCarver) instead of taking a block each. A chunk belongs jointly to
 * the records carved from it and to the carver while it carves there: it
 * counts them and is freed with the last, so a value or a subtree that
 * outlives the rest of its tree keeps its chunk and nothing else of it.
 */
#ifndef CORX_HDO_INTERNAL_H
#define CORX_HDO_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>

#include "corx_hashtable.h"
#include "corx_hdo.h"
#include "corx_lock.h"
#include "corx_stringmap.h"
#include "hashtable_internal.h"
#include "lock_internal.h"
#include "quelt_host.h"

#if defined(__SANITIZE_ADDRESS__)
#define HDO_CARVE_REDZONE 8
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HDO_CARVE_REDZONE 8
#endif
#endif
#ifndef HDO_CARVE_REDZONE
#define HDO_CARVE_REDZONE 0
#endif
#if HDO_CARVE_REDZONE
#include <sanitizer/asan_interface.h>
#endif

/* Head of a chunk of carved records; the records follow it. */
struct alignas(8) HdoChunk {
  uint32_t live; /* records carved from it plus the carver's share; only atomic */
};

struct corx_hdo_node {
  uint32_t tag;
  corx_critsec* lock;
  uint32_t refcount;
  uint32_t* tree_counter;      /* shared by the tree; null until the first child */
  corx_stringmap* attributes;  /* null until attached */
  corx_hashtable* values;      /* MULTI_VALUE, entries are corx_hdo_value* */
  corx_hashtable* children;    /* MULTI_VALUE, entries are corx_hdo_node* */
  uint32_t flags;              /* as a child: HIDDEN...; as a node: READ_ONLY, UNIQUE, REPLACE */
  uint32_t hidden_values;
  uint32_t hidden_children;
  corx_hdo_node* parent;
  char* attribute_pairs;       /* packed attributes, own allocation or after the record; or null */
  HdoChunk* chunk;             /* the chunk the record was carved from; null: a block of its own */
  corx_critsec lock_storage;   /* what `lock` points at */
  /* Where the values table is made at the first value, so that a node with
   * values takes no allocation for the table itself. Not zeroed with the
   * rest of the record. */
  alignas(8) unsigned char values_storage[kCorxHashtableInPlaceBytes];
};

typedef void (*corx_hdo_data_release_fn)(void* data, uint64_t size);

struct corx_hdo_value {
  uint32_t tag;
  corx_critsec* lock;
  uint32_t refcount;
  corx_stringmap* attributes;
  uint32_t kind;
  uint8_t data_in_block; /* `data` lies in the record's block and goes with it */
  const char* name; /* the bytes after the record */
  uint64_t size;    /* for text: length + 1 */
  void* data;
  uint32_t flags;
  corx_hdo_data_release_fn release;
  const char* attribute_pairs; /* packed attributes inside the record's block, or null */
  HdoChunk* chunk;             /* as for nodes */
  corx_critsec lock_storage;   /* what `lock` points at */
  /* the name's bytes and NUL follow */
};

/* Sizes stored with table entries: the mark of the entry's record kind. */
constexpr uint64_t kHdoNodeEntrySize = sizeof(corx_hdo_node);
constexpr uint64_t kHdoValueEntrySize = sizeof(corx_hdo_value) + 1;

constexpr quelt_error_t kHdoInvalidArg = QUELT_ERR(QUELT_PKG_HDO, QUELT_CODE_INVALID_ARG);
constexpr quelt_error_t kHdoNoMemory = QUELT_ERR(QUELT_PKG_HDO, QUELT_CODE_NO_MEMORY);
constexpr quelt_error_t kHdoNotFound = QUELT_WARN(QUELT_PKG_HDO, QUELT_CODE_NOT_FOUND);
constexpr quelt_error_t kHdoNotFoundError = QUELT_ERR(QUELT_PKG_HDO, QUELT_CODE_NOT_FOUND);
constexpr quelt_error_t kHdoReadOnly = QUELT_ERR(QUELT_PKG_HDO, QUELT_CODE_READ_ONLY);
constexpr quelt_error_t kHdoNotInited = QUELT_ERR(QUELT_PKG_HDO, QUELT_CODE_NOT_INITED);
constexpr quelt_error_t kHdoHandleMismatch = QUELT_ERR(QUELT_PKG_HDO, QUELT_CODE_HANDLE_MISMATCH);
constexpr quelt_error_t kHdoTypeMismatch = QUELT_ERR(QUELT_PKG_HDO, QUELT_CODE_TYPE_MISMATCH);
constexpr quelt_error_t kHdoPathSyntax = QUELT_ERR(QUELT_PKG_HDO, QUELT_CODE_PATH_SYNTAX);
constexpr quelt_error_t kHdoValueExists = QUELT_WARN(QUELT_PKG_HDO, QUELT_CODE_VALUE_EXISTS);

/* Makes the node's values table in place if it has none yet. */
quelt_error_t hdo_values_table(corx_hdo_node* node);

/* Whether the corx_hdo package is started. */
bool hdo_started();

/* Logs an error-class code under `source` when error logging is enabled for
 * its package; returns the code. */
quelt_error_t hdo_log(quelt_error_t code, uint32_t line, const char* source);

/* Carries a container result into the tree's package: NOT_FOUND and the
 * enumeration's OUT_OF_RANGE become 0x10110003, NO_MEMORY 0x90110002; other
 * codes pass through. */
quelt_error_t hdo_map_container(quelt_error_t rc);

inline bool hdo_is_node(const corx_hdo_node* node) { return node && node->tag == CORX_HDO_NODE_TAG; }
inline bool hdo_is_value(const corx_hdo_value* value) {
  return value && value->tag == CORX_HDO_VALUE_TAG;
}

/* Prepares the lock embedded in a record; on failure nothing is left to
 * undo. hdo_lock_destroy undoes a prepared one. */
quelt_error_t hdo_lock_init(corx_critsec* lock);
inline void hdo_lock_destroy(corx_critsec* lock) { lock->semaphore.destroy(); }

/* Bytes of a packed attribute block, its closing empty name included. */
size_t hdo_pairs_size(const char* pairs);

/* Reads attribute `name` from a record holding `map` or `pairs` (either may
 * be null). Absent: 0x10110003. The text belongs to the record. */
quelt_error_t hdo_attribute_find(corx_stringmap* map, const char* pairs, const char* name,
                                 const char** out_text);

/* The attribute at position `index` in the order of first setting, like
 * corx_stringmap_value_enum (out-parameters optional). Past the end:
 * 0x10110003. */
quelt_error_t hdo_attribute_enum(corx_stringmap* map, const char* pairs, uint32_t index,
                                 const char** out_name, const char** out_text);

/* Carves record blocks from chunks of kHdoChunkBytes for one builder;
 * records too large for a good share of a chunk get blocks of their own.
 * Used by one thread at a time. Its destruction gives up its share of the
 * chunk it carves from; the records carved keep theirs. */
class HdoCarver {
 public:
  HdoCarver() = default;
  ~HdoCarver();
  HdoCarver(const HdoCarver&) = delete;
  HdoCarver& operator=(const HdoCarver&) = delete;

  /* `size` bytes aligned for any record, or null when no memory is left.
   * `*out_chunk` receives the chunk that now counts the block (null: the
   * block is its own allocation); hdo_record_free gives it back. */
  void* take(size_t size, HdoChunk** out_chunk) {
    const size_t rounded = ((size + kAlign - 1) & ~(kAlign - 1)) + kRedzone;
    if (rounded < size || static_cast<size_t>(end_ - next_) < rounded) {
      return take_fresh(size, out_chunk);
    }
    void* block = next_;
    next_ += rounded;
    carved_++;
    *out_chunk = chunk_;
#if HDO_CARVE_REDZONE
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(block) + size, rounded - size);
#endif
    return block;
  }

  /* Records are carved at multiples of this, which suits every record. */
  static constexpr size_t kAlign = 8;
  /* Under the address sanitizer every record is followed by poisoned
   * bytes, so that an overrun into the next record of a chunk is caught as
   * one past a block of its own would be. */
  static constexpr size_t kRedzone = HDO_CARVE_REDZONE;

 private:
  /* take() when the current chunk has no room left. */
  void* take_fresh(size_t size, HdoChunk** out_chunk);
  /* Pays the records carved from the current chunk out of the carver's
   * share and gives up the rest. */
  void leave();

  HdoChunk* chunk_ = nullptr;
  uint32_t carved_ = 0;
  char* next_ = nullptr;
  char* end_ = nullptr;
};

/* Bytes of a chunk. Chunks stay small blocks on purpose: the host keeps
 * freed small blocks for the next requests of their size, so the chunks of
 * a released tree serve the next build, whereas large blocks go back to the
 * C library, which may return their pages to the system between builds. */
constexpr size_t kHdoChunkBytes = 1024;

/* Frees a record's block: its own allocation when `chunk` is null, else its
 * share of `chunk`, which goes with the last share. Safe from any thread. */
void hdo_record_free(void* record, HdoChunk* chunk);

/* Owner of a record block while the record is being built. */
class HdoRecordBlock {
 public:
  HdoRecordBlock(void* block, HdoChunk* chunk) : block_(block), chunk_(chunk) {}
  ~HdoRecordBlock() {
    if (block_) hdo_record_free(block_, chunk_);
  }
  HdoRecordBlock(const HdoRecordBlock&) = delete;
  HdoRecordBlock& operator=(const HdoRecordBlock&) = delete;
  void* get() const { return block_; }
  void release() { block_ = nullptr; }

 private:
  void* block_;
  HdoChunk* chunk_;
};

/* Creates a node as corx_hdo_node_create does, holding a copy of the packed
 * attributes `pairs` (`pairs_size` bytes as hdo_pairs_size counts them;
 * null: none) inside its own block, carved by `carver` (null: a block of
 * its own). The caller has checked that the package is started. */
quelt_error_t hdo_node_make(HdoCarver* carver, const char* pairs, size_t pairs_size,
                            corx_hdo_node** out_node);

/* The three helpers below serve the tree builder, whose tree no one else
 * can reach until it is handed out; they take no node lock. */

/* Gives `node` the packed attributes `pairs` (owned from then on), dropping
 * the attributes it had. */
quelt_error_t hdo_node_pairs_set(corx_hdo_node* node, char* pairs);

/* A name as the builder hands it to the helpers below: NUL-terminated,
 * `length` bytes before the NUL, and `hash` as corx_hashtable_hash(text, 0)
 * gives it. */
struct HdoName {
  const char* text;
  size_t length;
  uint32_t hash;
};

/* Links `child`, a node the caller has just made and shown to no one (one
 * handle, no parent, no children), below `parent` under `name` with flags 0
 * and hands the caller's handle to the tree: the result is that of
 * corx_hdo_child_add followed by corx_hdo_node_release of `child`. On
 * failure the caller keeps its handle. */
quelt_error_t hdo_child_adopt(corx_hdo_node* parent, const HdoName& name, corx_hdo_node* child);

/* Creates a text value of `name`, carved by `carver`, holding a copy of
 * (text, length) and of the packed attributes `pairs` (`pairs_size` bytes
 * as hdo_pairs_size counts them; null: none) and adds it to `node` with
 * flags 0, which takes the creation reference. */
quelt_error_t hdo_value_add_text(HdoCarver* carver, corx_hdo_node* node, const HdoName& name,
                                 const char* text, size_t length, const char* pairs,
                                 size_t pairs_size);

/* Destroys `node` with its attributes, values and children, whatever the
 * handles on them; frees the tree counter when `node` is a top node. */
void hdo_node_destroy(corx_hdo_node* node);

/* Points `node` and all its descendants at `counter` and returns the sum
 * of their handles. */
uint32_t hdo_point_subtree(corx_hdo_node* node, uint32_t* counter);

/* Appends `value` (taking a reference) under its name without looking at
 * flags; used by copies, which share values. */
quelt_error_t hdo_value_attach(corx_hdo_node* node, corx_hdo_value* value);

/* True for a null or empty name, which stands for every name. */
inline bool hdo_name_is_empty(const char* name) { return !name || name[0] == '\0'; }

/* Number of entries of `name` in a children or values table (none: 0); an
 * empty name counts every entry but the `hidden` ones. Returns the table's
 * result. */
inline quelt_error_t hdo_table_count(corx_hashtable* table, uint32_t hidden, const char* name,
                                     uint32_t* out_count) {
  uint32_t count = 0;
  quelt_error_t rc = 0;
  if (table) {
    if (hdo_name_is_empty(name)) {
      rc = corx_hashtable_count(table, &count);
      count -= hidden;
    } else {
      rc = corx_hashtable_value_count(table, name, &count);
    }
  }
  if (rc == 0) *out_count = count;
  return rc;
}

/* Reads entry `index` of `name` in a children or values table and checks its
 * record kind. Absent: 0x10110003. */
quelt_error_t hdo_child_entry(corx_hdo_node* node, const char* name, uint32_t index,
                              corx_hdo_node** out_child);
quelt_error_t hdo_value_entry(corx_hdo_node* node, const char* name, uint32_t index,
                              corx_hdo_value** out_value);

/* Adds `delta` to a tree counter atomically (full barrier) and returns the
 * new value. */
inline uint32_t hdo_counter_add(uint32_t* counter, int32_t delta) {
  return std::atomic_ref<uint32_t>(*counter).fetch_add(static_cast<uint32_t>(delta)) +
         static_cast<uint32_t>(delta);
}
inline uint32_t hdo_counter_read(uint32_t* counter) { return std::atomic_ref<uint32_t>(*counter).load(); }

/* Owning holders of a node handle and of a value reference. */
struct HdoNodeRelease {
  void operator()(corx_hdo_node* node) const noexcept { corx_hdo_node_release(node); }
};
using HdoNodeHandle = std::unique_ptr<corx_hdo_node, HdoNodeRelease>;
struct HdoValueRelease {
  void operator()(corx_hdo_value* value) const noexcept { corx_hdo_value_release(value); }
};
using HdoValueRef = std::unique_ptr<corx_hdo_value, HdoValueRelease>;
struct HdoStringmapDelete {
  void operator()(corx_stringmap* map) const noexcept { corx_stringmap_delete(map); }
};
using HdoStringmapOwned = std::unique_ptr<corx_stringmap, HdoStringmapDelete>;

/* The hash table callbacks: destroy a child, release a value. */
void hdo_child_table_release(void* data, uint64_t size);
void hdo_value_table_release(void* data, uint64_t size);

#endif /* CORX_HDO_INTERNAL_H */
