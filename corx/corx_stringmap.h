/*
 * corx_stringmap.h - map of text keys to text values, over corx_hashtable.
 *
 * Conventions:
 *  1. Every operation returns 0 or a result code of package
 *     QUELT_PKG_DATATYPES (0x0D); out-parameters are written only on 0.
 *  2. The map passes its whole flag word to its hash table, so the hash
 *     table's flags apply (without CORX_HASHTABLE_CASE_SENSITIVE keys match
 *     regardless of ASCII letter case). Without
 *     CORX_STRINGMAP_VALUES_BY_REFERENCE the map keeps its own copy of every
 *     string; with it, the caller keeps the strings alive.
 *  3. A value is stored with its terminating NUL (size = length + 1); a null
 *     value is stored as (null, 0), and its key counts as present.
 *  4. A string returned by a read is the map's own copy; it stays valid until
 *     the key's value is replaced or the map is deleted.
 */
#ifndef CORX_STRINGMAP_H
#define CORX_STRINGMAP_H

#include <stdint.h>

#include "corx_hashtable.h"
#include "quelt_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Values are stored by pointer instead of being copied. */
#define CORX_STRINGMAP_VALUES_BY_REFERENCE 0x1000u

/* Tag of a live string map. */
#define CORX_STRINGMAP_TAG 0x1ABCDEF2u

typedef struct corx_stringmap corx_stringmap;

/* Creates an empty map. Errors: INVALID_ARG, NOT_INITED, NO_MEMORY. */
quelt_error_t corx_stringmap_create(corx_stringmap** out_map, uint32_t flags);

/* Deep copy with the source's flags; on failure no copy is left. */
quelt_error_t corx_stringmap_clone(const corx_stringmap* source, corx_stringmap** out_map);

/* Frees the map and its strings. Null is success; a wrong tag gives
 * HANDLE_MISMATCH. */
quelt_error_t corx_stringmap_delete(corx_stringmap* map);

/* Sets `key` to `value` (null allowed), replacing any earlier value; a key
 * set again keeps its place in insertion order. */
quelt_error_t corx_stringmap_value_add(corx_stringmap* map, const char* key, const char* value);

/* The string at `value_index` (callers pass 0) under `key`, or null for a
 * null value; `out_value` is optional. Absent key: the NOT_FOUND warning
 * (0x100D0003) with `out_value` untouched. A stored value that is not a
 * terminated string: TYPE_MISMATCH. */
quelt_error_t corx_stringmap_value_get(corx_stringmap* map, const char* key,
                                       uint32_t value_index, const char** out_value);

/* Number of keys. */
quelt_error_t corx_stringmap_count(corx_stringmap* map, uint32_t* out_count);

/* The key and value at position `index` in insertion order (out-parameters
 * optional). Past the end: the OUT_OF_RANGE warning (0x100D0361). Reading
 * positions 0, 1, 2, ... in turn costs constant time per call. */
quelt_error_t corx_stringmap_value_enum(corx_stringmap* map, uint32_t index,
                                        const char** out_key, const char** out_value);

#ifdef __cplusplus
}
#endif

#endif /* CORX_STRINGMAP_H */
