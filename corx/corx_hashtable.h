/*
 * corx_hashtable.h - hash table of text keys to one or more opaque values.
 *
 * Conventions:
 *  1. Every operation returns 0 or a result code of package
 *     QUELT_PKG_DATATYPES (0x0D); failures of the table's reader/writer lock
 *     come back unchanged with package QUELT_PKG_THREADS. Out-parameters are
 *     written only when an operation returns 0.
 *  2. Keys are NUL-terminated byte strings. Without
 *     CORX_HASHTABLE_CASE_SENSITIVE, ASCII a-z hash and compare as A-Z (no
 *     other folding). The key text kept is the one given first.
 *  3. A value is a (data, size) pair: either (null, 0) or (non-null, size of
 *     at least 1). With the copy flag the table keeps its own copy of the
 *     bytes; without it the table stores the caller's pointer and the data
 *     belongs to the table until the value leaves it.
 *  4. A by-reference value that leaves the table (replaced, or dropped with
 *     the table) is handed to the release callback, when the table has one.
 *     Removing a value instead gives a by-reference pointer back to the
 *     caller, who owns it from then on.
 *  5. Keys keep their insertion order. Values are numbered per key (value
 *     index) and over the whole table (flat index: keys in insertion order,
 *     each key's values in their order).
 *  6. Data returned by a read stays valid until that value is replaced or
 *     removed or the table is deleted. In a CORX_HASHTABLE_THREADSAFE table a
 *     value that a read handed out and that is then replaced stays alive
 *     until the table is deleted, so a reader on another thread may go on
 *     using it.
 *  7. Tables are created only while the corx_datatypes package is started.
 */
#ifndef CORX_HASHTABLE_H
#define CORX_HASHTABLE_H

#include <stdint.h>

#include "quelt_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creation flags (fixed for the life of a table). */
/* Every operation takes the table's reader/writer lock. */
#define CORX_HASHTABLE_THREADSAFE 0x001u
/* Keys hash and compare byte for byte. */
#define CORX_HASHTABLE_CASE_SENSITIVE 0x010u
/* Adding under a present key fails with QUELTERR_ALREADY_EXISTS. */
#define CORX_HASHTABLE_UNIQUE_KEYS 0x020u
/* Adding under a present key appends after its other values. Without this
 * and without UNIQUE_KEYS, adding under a present key replaces its first
 * value. */
#define CORX_HASHTABLE_MULTI_VALUE 0x040u
/* With THREADSAFE: a replaced value is released at once, even when a read
 * handed it out. */
#define CORX_HASHTABLE_RELEASE_REPLACED_AT_ONCE 0x080u
/* The table keeps the caller's key pointer; the caller keeps the text alive
 * for as long as the key is in the table. */
#define CORX_HASHTABLE_KEYS_BY_REFERENCE 0x100u

/* Tag of a live table. */
#define CORX_HASHTABLE_TAG 0x12ABCDEFu

typedef struct corx_hashtable corx_hashtable;

/* Receives a by-reference value that leaves the table. */
typedef void (*corx_hashtable_release_fn)(void* data, uint64_t size);

/* Hash of a key: 5381, then h = h * 33 + byte for every byte (mod 2^32),
 * ASCII a-z counted as A-Z unless `case_sensitive`. A null key hashes to
 * 5381. */
uint32_t corx_hashtable_hash(const char* key, int case_sensitive);

/* Creates an empty table. `release` may be null.
 * Errors: INVALID_ARG (null out), NOT_INITED, NO_MEMORY, lock errors. */
quelt_error_t corx_hashtable_create(corx_hashtable** out_table, uint32_t flags,
                                    corx_hashtable_release_fn release);

/* Releases every value (deferred ones included) and frees the table. Null is
 * success. A wrong tag gives HANDLE_MISMATCH; a lock failure leaves the table
 * in place. */
quelt_error_t corx_hashtable_delete(corx_hashtable* table);

/* Makes a copy with the same flags, callback, keys, values and order.
 * Copied values are duplicated; by-reference values are shared by pointer,
 * which is refused (UNSUPPORTED) when the source has a release callback,
 * since both tables would then release the same data. On failure no copy is
 * left. */
quelt_error_t corx_hashtable_clone(corx_hashtable* source, corx_hashtable** out_table);

/* Adds (data, size) under `key`, copying the bytes when `copy` is non-zero.
 * A new key goes to the end of the insertion order. A present key: UNIQUE_KEYS
 * fails with ALREADY_EXISTS, MULTI_VALUE appends, otherwise the key's first
 * value is replaced. On failure the table is unchanged and the caller keeps
 * its data. */
quelt_error_t corx_hashtable_value_add(corx_hashtable* table, const char* key, const void* data,
                                       uint64_t size, uint8_t copy);

/* The value at `value_index` under `key` (out-parameters optional); marks it
 * handed out. Absent key, index past the key's values or a null table: the
 * warning QUELTWARN form of NOT_FOUND (0x100D0003). */
quelt_error_t corx_hashtable_value_get(corx_hashtable* table, const char* key,
                                       uint32_t value_index, void** out_data,
                                       uint64_t* out_size);

/* Replaces the value at `value_index` under `key`; the old value is released
 * (or kept alive until deletion, see convention 6). Positions do not change.
 * Absent key or index: the NOT_FOUND warning. */
quelt_error_t corx_hashtable_value_replace(corx_hashtable* table, const char* key,
                                           uint32_t value_index, const void* data,
                                           uint64_t size, uint8_t copy);

/* Removes the value at `value_index` under `key`; later values of the key
 * move down one place, and a key left without values is removed. A
 * by-reference value is given back through the out-parameters (the caller
 * owns it; the release callback is not called); a copied value gives null
 * and 0. Absent key or index: the NOT_FOUND warning. */
quelt_error_t corx_hashtable_value_remove(corx_hashtable* table, const char* key,
                                          uint32_t value_index, void** out_data,
                                          uint64_t* out_size);

/* Number of values under `key`. An absent key succeeds and leaves
 * `out_count` as it was, so callers set it to 0 first. */
quelt_error_t corx_hashtable_value_count(corx_hashtable* table, const char* key,
                                         uint32_t* out_count);

/* Number of values over all keys. */
quelt_error_t corx_hashtable_count(corx_hashtable* table, uint32_t* out_count);

/* Number of keys. */
quelt_error_t corx_hashtable_key_count(corx_hashtable* table, uint32_t* out_count);

/* The value at flat position `index` with its key (out-parameters optional);
 * marks it handed out. Past the last value: the warning form of OUT_OF_RANGE
 * (0x100D0361). Reading positions 0, 1, 2, ... in turn costs constant time
 * per call. */
quelt_error_t corx_hashtable_value_enum(corx_hashtable* table, uint32_t index,
                                        const char** out_key, void** out_data,
                                        uint64_t* out_size);

/* The key at position `key_index` in insertion order and its number of
 * values (out-parameters optional). Past the last key: 0x100D0361. */
quelt_error_t corx_hashtable_key_enum(corx_hashtable* table, uint32_t key_index,
                                      const char** out_key, uint32_t* out_value_count);

#ifdef __cplusplus
}
#endif

#endif /* CORX_HASHTABLE_H */
