/*
 * hashtable_internal.h - record layouts of corx_hashtable, for the table's
 * own source and for tests that look at its shape.
 *
 * One entry per key, allocated in one block: the entry record, then the
 * copied bytes of its first value (plus a NUL), then the key copy (plus its
 * NUL). The first value's record lives inside the entry, so a key with one
 * value costs one allocation. Further values are separate records carrying
 * their copied bytes behind them.
 *
 * The table object is allocated with a small arena behind it. The first
 * bucket array, entries, separate value records and value lists are carved
 * from it while it has room, and from the host's memory once it is full, so
 * a table holding a few keys is one allocation. A block carved from the
 * arena is never freed on its own; its bytes go with the table. The arena's
 * bounds never change after creation, so telling an arena block from a heap
 * block needs no lock.
 */
#ifndef CORX_HASHTABLE_INTERNAL_H
#define CORX_HASHTABLE_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "corx_hashtable.h"
#include "corx_lock.h"

struct corx_ht_value {
  void* data;
  uint64_t size;
  uint8_t copied;          /* data points at storage the record or its entry owns */
  uint8_t own_allocation;  /* a separate block (every record but an entry's first) */
  /* Set by reads that return the value. Readers holding the shared lock
   * store 1 concurrently, so it is only ever written atomically. */
  uint8_t handed_out;
  /* An entry's first record that sits on the deferred-release list. */
  uint8_t deferred;
};

struct corx_ht_entry {
  uint32_t hash;
  /* The entry block was unlinked while its first record was still on the
   * deferred-release list; deletion frees the block with that record. */
  uint8_t orphaned;
  uint8_t values_heap;     /* `values` is a heap array, not `inline_slot` */
  const char* key;
  corx_ht_entry* chain_next;
  corx_ht_entry* chain_prev;
  corx_ht_entry* order_next;
  corx_ht_entry* order_prev;
  corx_ht_value** values;
  uint32_t value_capacity;
  uint32_t value_count;
  corx_ht_value* inline_slot[1];
  corx_ht_value first;
};

struct corx_hashtable {
  uint32_t tag;
  corx_rwlock* lock;  /* only with CORX_HASHTABLE_THREADSAFE */
  uint32_t flags;
  corx_hashtable_release_fn release;
  corx_ht_entry* order_first;
  corx_ht_entry* order_last;
  uint32_t value_count;
  /* Position cache of value_enum: cursor_entry's first value has flat index
   * cursor_base. Null means "start at the first entry". */
  corx_ht_entry* cursor_entry;
  uint32_t cursor_base;
  /* Replaced records that a read had handed out, released at deletion. */
  corx_ht_value** deferred;
  uint32_t deferred_capacity;
  uint32_t deferred_count;
  /* 0 before the first key, then a power of two >= 16 (4 for the first
   * array of a table made in place, until its fourth key) */
  uint32_t bucket_count;
  uint32_t key_count;
  corx_ht_entry** buckets;
  /* Next free byte of the arena, which runs from just after this record to
   * arena_end; moved only under the exclusive lock (or before the table is
   * shared). */
  char* arena_next;
  char* arena_end;
  /* The table lives in storage its owner holds (corx_hashtable_create_in):
   * deletion empties it and clears its tag but frees only what it took. */
  uint8_t in_place;
};

/* Bytes of arena allocated behind every table of its own. */
constexpr size_t kCorxHashtableArenaBytes = 512;

/* Bytes of arena of a table created in place: less than a table of its own
 * has, since such tables sit inside other records and mostly hold a few
 * keys (with the small first bucket array, three keys of up to 15 bytes). */
constexpr size_t kCorxHashtableInPlaceArenaBytes = 384;

/* Bytes of storage a table created in place takes: the table record and its
 * arena. */
constexpr size_t kCorxHashtableInPlaceBytes =
    sizeof(corx_hashtable) + kCorxHashtableInPlaceArenaBytes;

/* Creates an empty table as corx_hashtable_create does, inside `storage`
 * (kCorxHashtableInPlaceBytes bytes, aligned for a pointer), which the
 * caller owns and keeps in place until the table is deleted. The table is
 * used and deleted like any other; deletion leaves `storage` to the caller.
 * On failure nothing is left to undo. */
quelt_error_t corx_hashtable_create_in(void* storage, uint32_t flags,
                                       corx_hashtable_release_fn release,
                                       corx_hashtable** out_table);

/* One step of corx_hashtable_hash without CORX_HASHTABLE_CASE_SENSITIVE:
 * starting from 5381, folding every byte of a key in turn gives its hash. */
inline uint32_t corx_hashtable_hash_fold_step(uint32_t hash, unsigned char byte) {
  return hash * 33 + (byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte);
}
constexpr uint32_t kCorxHashtableHashSeed = 5381;

/* Adds the by-reference value (data, size) under `key` as
 * corx_hashtable_value_add(table, key, data, size, 0) does, for a caller
 * that has checked the arguments (a live table, a key, a valid pair) and
 * already knows the key's length before its NUL (`key_length`) and its hash
 * (`hash`, corx_hashtable_hash with the table's case rule). A table without
 * CORX_HASHTABLE_THREADSAFE is changed without a lock, so the caller makes
 * sure no other thread uses it meanwhile; a THREADSAFE table takes the
 * ordinary path. Same results as corx_hashtable_value_add. */
quelt_error_t corx_hashtable_append_unshared(corx_hashtable* table, const char* key,
                                            size_t key_length, uint32_t hash, void* data,
                                            uint64_t size);

/* Current number of buckets (0 for a null table). */
uint32_t corx_hashtable_bucket_count(const corx_hashtable* table);

/* Number of records waiting on the deferred-release list. */
uint32_t corx_hashtable_deferred_count(const corx_hashtable* table);

#endif /* CORX_HASHTABLE_INTERNAL_H */
