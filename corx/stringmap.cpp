// corx_stringmap: text values under text keys, stored in a corx_hashtable
// with their terminating NUL.
#include <string.h>

#include <memory>

#include "container_result.h"
#include "corx_mem.h"
#include "corx_stringmap.h"

using namespace corx_container;

// Wraps a hash table so that callers store and read NUL-terminated strings instead of sized blobs.
// The public functions hand their work to the *_impl functions and pass the result through report.
// Operations on an existing map check its tag before touching the table, and the tag is set only
// once the table exists. Reads check that what the table returns is a string before handing out
// its pointer.
struct corx_stringmap {
  uint32_t tag;
  corx_hashtable* table;
  uint32_t flags;
};

namespace {

constexpr const char* kSource = "corx_stringmap";

inline quelt_error_t check_map(const corx_stringmap* map) {
  if (!map) return kInvalidArg;
  if (map->tag != CORX_STRINGMAP_TAG) return kHandleMismatch;
  return 0;
}

// A stored value is a string when it is (null, 0) or ends with a NUL.
inline bool is_string(const void* data, uint64_t size) {
  // The text "ab" is stored with size 3 and "" with size 1, so an empty string stays distinct from
  // a null value of size 0. Only the last byte is examined.
  if (!data) return size == 0;
  return size >= 1 && static_cast<const char*>(data)[size - 1] == '\0';
}

// Frees the struct alone and never the table, so a table must be deleted beforehand. The owners in
// create and clone rely on this: they let go of the map as soon as its table exists.
struct MapFree {
  void operator()(corx_stringmap* map) const noexcept {
    map->tag = 0;
    mem_free(map);
  }
};
using MapOwner = std::unique_ptr<corx_stringmap, MapFree>;

corx_stringmap* map_alloc(uint32_t flags) {
  auto* map = static_cast<corx_stringmap*>(mem_alloc(sizeof(corx_stringmap)));
  if (!map) return nullptr;
  // Zeroing leaves the tag unset, so check_map does not accept the map until create or clone
  // completes it.
  memset(map, 0, sizeof(*map));
  map->flags = flags;
  return map;
}

quelt_error_t create_impl(corx_stringmap** out_map, uint32_t flags) {
  if (!out_map) return kInvalidArg;
  MapOwner map(map_alloc(flags));
  if (!map) return kNoMemory;
  if (quelt_error_t rc = corx_hashtable_create(&map->table, flags, nullptr)) return rc;
  map->tag = CORX_STRINGMAP_TAG;
  *out_map = map.release();
  return 0;
}

quelt_error_t clone_impl(const corx_stringmap* source, corx_stringmap** out_map) {
  if (quelt_error_t rc = check_map(source)) return rc;
  if (!out_map) return kInvalidArg;
  // The copy takes over the source's flags, so later additions to it follow the same by-reference
  // choice.
  MapOwner map(map_alloc(source->flags));
  if (!map) return kNoMemory;
  if (quelt_error_t rc = corx_hashtable_clone(source->table, &map->table)) return rc;
  map->tag = CORX_STRINGMAP_TAG;
  *out_map = map.release();
  return 0;
}

quelt_error_t delete_impl(corx_stringmap* map) {
  if (!map) return 0;
  if (map->tag != CORX_STRINGMAP_TAG) return kHandleMismatch;
  // The table goes first: if deleting it fails, the struct and its tag are kept and the error is
  // returned.
  if (quelt_error_t rc = corx_hashtable_delete(map->table)) return rc;
  MapFree{}(map);
  return 0;
}

quelt_error_t add_impl(corx_stringmap* map, const char* key, const char* value) {
  if (quelt_error_t rc = check_map(map)) return rc;
  // The size includes the NUL, which is what is_string looks for when the value is read back.
  uint64_t size = value ? strlen(value) + 1 : 0;
  uint8_t copy = (map->flags & CORX_STRINGMAP_VALUES_BY_REFERENCE) ? 0 : 1;
  return corx_hashtable_value_add(map->table, key, value, size, copy);
}

quelt_error_t get_impl(corx_stringmap* map, const char* key, uint32_t index,
                       const char** out_value) {
  if (quelt_error_t rc = check_map(map)) return rc;
  void* data = nullptr;
  uint64_t size = 0;
  if (quelt_error_t rc = corx_hashtable_value_get(map->table, key, index, &data, &size)) return rc;
  // On a mismatch the output is left unwritten. A caller may pass a null out_value to learn only
  // whether a string is there.
  if (!is_string(data, size)) return kTypeMismatch;
  if (out_value) *out_value = static_cast<const char*>(data);
  return 0;
}

quelt_error_t count_impl(corx_stringmap* map, uint32_t* out_count) {
  if (quelt_error_t rc = check_map(map)) return rc;
  // The figure is the table's count of keys, not of values.
  return corx_hashtable_key_count(map->table, out_count);
}

quelt_error_t enum_impl(corx_stringmap* map, uint32_t index, const char** out_key,
                        const char** out_value) {
  if (quelt_error_t rc = check_map(map)) return rc;
  const char* key = nullptr;
  void* data = nullptr;
  uint64_t size = 0;
  if (quelt_error_t rc = corx_hashtable_value_enum(map->table, index, &key, &data, &size)) return rc;
  // Key and value are held in locals until this check passes, so a failure changes neither output.
  if (!is_string(data, size)) return kTypeMismatch;
  if (out_key) *out_key = key;
  if (out_value) *out_value = static_cast<const char*>(data);
  return 0;
}

}  // namespace

extern "C" {

quelt_error_t corx_stringmap_create(corx_stringmap** out_map, uint32_t flags) {
  // The line given to report is that of this wrapper, so it identifies the public call and not the
  // check that failed inside.
  return report(create_impl(out_map, flags), kSource, __LINE__);
}

quelt_error_t corx_stringmap_clone(const corx_stringmap* source, corx_stringmap** out_map) {
  return report(clone_impl(source, out_map), kSource, __LINE__);
}

quelt_error_t corx_stringmap_delete(corx_stringmap* map) {
  return report(delete_impl(map), kSource, __LINE__);
}

quelt_error_t corx_stringmap_value_add(corx_stringmap* map, const char* key, const char* value) {
  return report(add_impl(map, key, value), kSource, __LINE__);
}

quelt_error_t corx_stringmap_value_get(corx_stringmap* map, const char* key,
                                       uint32_t value_index, const char** out_value) {
  return report(get_impl(map, key, value_index, out_value), kSource, __LINE__);
}

quelt_error_t corx_stringmap_count(corx_stringmap* map, uint32_t* out_count) {
  return report(count_impl(map, out_count), kSource, __LINE__);
}

quelt_error_t corx_stringmap_value_enum(corx_stringmap* map, uint32_t index,
                                        const char** out_key, const char** out_value) {
  return report(enum_impl(map, index, out_key, out_value), kSource, __LINE__);
}

}  // extern "C"
