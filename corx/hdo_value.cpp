// corx_hdo_value_* and the attribute reads: values with their references,
// the values tables of nodes, and the flags that steer adding.
#include <string.h>

#include "corx_mem.h"
#include "hdo_internal.h"

namespace {

constexpr const char* kSource = "corx_hdo_value";

// A macro rather than a function, so that `__LINE__` is the line of the failing statement; what
// hdo_log returns becomes the caller's own result.
#define HDO_FAIL(code) hdo_log((code), __LINE__, kSource)

// Adds `value`, whose reference belongs to this call, to `node`, whose lock
// the caller holds or which no one else can reach; on every failure that
// reference is released.
quelt_error_t add_value_unlocked(corx_hdo_node* node, corx_hdo_value* value, uint32_t flags) {
  // Taken before the first check, so each early return below drops the reference; only the
  // release() after a successful insert hands it to the table.
  HdoValueRef ref(value);
  if (node->flags & CORX_HDO_READ_ONLY) return HDO_FAIL(kHdoReadOnly);
  if (quelt_error_t rc = hdo_values_table(node)) return rc;
  // The node's flags act as standing rules for each add, but only the call's own `flags` are
  // stored on the value further down.
  const uint32_t rules = flags | node->flags;
  corx_hdo_value* first = nullptr;
  quelt_error_t rc = 0;
  if (rules & (CORX_HDO_UNIQUE | CORX_HDO_REPLACE)) {
    // Not found is the normal case here: `first` stays null and the value is simply added. Other
    // errors stop the add.
    rc = hdo_value_entry(node, value->name, 0, &first);
    if (rc != 0 && QUELT_CODE(rc) != QUELT_CODE_NOT_FOUND) return rc;
  }
  // Tested before REPLACE, so when both rules are set an existing name refuses the new value and
  // the old one stays.
  if (first && (rules & CORX_HDO_UNIQUE)) return kHdoValueExists;
  if (first && (rules & CORX_HDO_REPLACE)) {
    // Read before the replacement, because the table may drop its reference to `first` and free
    // it.
    const bool was_hidden = (first->flags & CORX_HDO_HIDDEN) != 0;
    rc = corx_hashtable_value_replace(node->values, value->name, 0, value, kHdoValueEntrySize, 0);
    if (rc != 0) return HDO_FAIL(hdo_map_container(rc));
    // Only the old value is uncounted here; the new one is counted below. With 3 hidden values,
    // replacing a hidden one by a visible one leaves 2, and by another hidden one goes 3, 2, 3.
    if (was_hidden) node->hidden_values--;
  } else {
    rc = corx_hashtable_value_add(node->values, value->name, value, kHdoValueEntrySize, 0);
    if (rc != 0) return HDO_FAIL(hdo_map_container(rc));
  }
  // The table owns the reference from here on. The flags are written only now, so a failed add
  // leaves those of the value as they were.
  ref.release();
  value->flags = flags;
  if (flags & CORX_HDO_HIDDEN) node->hidden_values++;
  return 0;
}

// A text value of `name` (length `name_length`) holding a copy of `text`
// (length `length`) and of the packed attributes `pairs` (`pairs_size`
// bytes; null: none), with one reference; its block is carved by `carver`
// (null: a block of its own).
quelt_error_t make_text_value(HdoCarver* carver, const char* name, size_t name_length,
                              const char* text, size_t length, const char* pairs,
                              size_t pairs_size, corx_hdo_value** out_value) {
  // Name, text and attributes share the record's block, in that order.
  const size_t name_size = name_length + 1;
  if (!pairs) pairs_size = 0;
  // Both terminators are counted: name "id" and text "abc" with 6 bytes of pairs need 3 + 4 + 6 =
  // 13 bytes after the record.
  const size_t bytes = sizeof(corx_hdo_value) + name_size + length + 1 + pairs_size;
  HdoChunk* chunk = nullptr;
  void* taken = carver ? carver->take(bytes, &chunk) : mem_alloc(bytes);
  // Holds the memory until release() at the end, so a failing lock init does not leak it. `chunk`
  // stays null for a block of its own.
  HdoRecordBlock block(taken, chunk);
  auto* value = static_cast<corx_hdo_value*>(taken);
  if (!value) return HDO_FAIL(kHdoNoMemory);
  // Every field is set below; the lock is prepared by hdo_lock_init.
  quelt_error_t rc = hdo_lock_init(&value->lock_storage);
  if (rc != 0) return HDO_FAIL(rc);
  char* name_copy = reinterpret_cast<char*>(value + 1);
  // Copies the terminator along with the name, so `name` must have a zero at `name_length`. The
  // text gets its zero by hand below and may be a slice of a longer buffer.
  memcpy(name_copy, name, name_size);
  char* data = name_copy + name_size;
  memcpy(data, text, length);
  data[length] = '\0';
  value->attribute_pairs = nullptr;
  if (pairs) {
    char* pairs_copy = data + length + 1;
    memcpy(pairs_copy, pairs, pairs_size);
    value->attribute_pairs = pairs_copy;
  }
  value->lock = &value->lock_storage;
  value->tag = CORX_HDO_VALUE_TAG;
  value->refcount = 1;
  // With no map, attribute lookups fall back to the packed pairs.
  value->attributes = nullptr;
  value->kind = CORX_HDO_VALUE_TEXT;
  value->name = name_copy;
  // The size includes the terminator: "abc" gives 4 and an empty text gives 1.
  value->size = length + 1;
  value->data = data;
  value->flags = 0;
  value->release = nullptr;
  value->chunk = chunk;
  // Tells corx_hdo_value_release that `data` is no allocation of its own and must not be freed
  // separately.
  value->data_in_block = 1;
  block.release();
  *out_value = value;
  return 0;
}

// add_value_unlocked under the node's lock.
quelt_error_t add_value(corx_hdo_node* node, corx_hdo_value* value, uint32_t flags) {
  // Owns the reference before the lock is tried, so a failed lock releases it too;
  // add_value_unlocked then takes it over.
  HdoValueRef ref(value);
  CorxCritsecGuard guard(node->lock);
  if (!guard.ok()) return guard.result();
  return add_value_unlocked(node, ref.release(), flags);
}

// Touches only a to z, independent of the locale: 'b' (98) becomes 'B' (66), while digits and
// bytes above ASCII must match exactly.
char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

// Whether two names are equal with ASCII letters folded.
bool names_equal(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (fold(*a) != fold(*b)) return false;
    // One test covers both strings, since the characters were just found equal. "ab" and "abc"
    // already differ at the zero against 'C'.
    if (*a == '\0') return true;
  }
}

// The packed pair after the one whose name starts at `p`.
const char* next_pair(const char* p) {
  // Pairs are stored as name, zero, text, zero, and an empty name ends the list. From "id" with
  // text "7" the step is 3 + 2 = 5 bytes. `p` must not be at the ending empty name, or the step
  // runs past the list.
  p += strlen(p) + 1;
  return p + strlen(p) + 1;
}

// The value text of the pair whose name starts at `p`.
const char* pair_text(const char* p) { return p + strlen(p) + 1; }

// The text of the last pair named `name` from `p` on, or null.
const char* last_text(const char* p, const char* name) {
  // The scan can't stop at the first match, because a later pair of the same name overrides it.
  // The result points into the packed bytes and is not a copy.
  const char* text = nullptr;
  for (; *p; p = next_pair(p)) {
    if (names_equal(p, name)) text = pair_text(p);
  }
  return text;
}

}  // namespace

// Makes the table on first use and does nothing when it exists. The test and the creation are not
// locked here, so the caller holds the node's lock or is the only one to reach the node.
quelt_error_t hdo_values_table(corx_hdo_node* node) {
  if (node->values) return 0;
  quelt_error_t rc = hdo_map_container(corx_hashtable_create_in(
      node->values_storage, CORX_HASHTABLE_MULTI_VALUE, hdo_value_table_release, &node->values));
  return rc == 0 ? 0 : HDO_FAIL(rc);
}

quelt_error_t hdo_lock_init(corx_critsec* lock) {
  // The semaphore's own init sets all of its fields.
  lock->lock_count = 0;
  lock->owner = 0;
  lock->recursion = 0;
  int rc = lock->semaphore.init();
  if (rc == 0) return 0;
  quelt_error_t code = corx_kernel_result_map(static_cast<uint32_t>(rc));
  // A failed init whose code maps to 0 would look like success to the caller, so it becomes a
  // general system error.
  if (code == 0) return QUELT_ERR(QUELT_PKG_THREADS, QUELT_CODE_SYSTEM_ERROR);
  return QUELT_CODE(code) == QUELT_CODE_NO_MEMORY ? kHdoNoMemory : code;
}

// Counts the ending zero as well, so a copy of this many bytes is a complete list: "id" with "7"
// gives 3 + 2 + 1 = 6, and an empty list gives 1. `pairs` must not be null.
size_t hdo_pairs_size(const char* pairs) {
  const char* p = pairs;
  while (*p) p = next_pair(p);
  return static_cast<size_t>(p - pairs) + 1;
}

quelt_error_t hdo_attribute_find(corx_stringmap* map, const char* pairs, const char* name,
                                 const char** out_text) {
  // A map takes precedence entirely: a name missing from it is not looked up in the pairs.
  if (map) return hdo_map_container(corx_stringmap_value_get(map, name, 0, out_text));
  if (!pairs) return kHdoNotFound;
  const char* text = last_text(pairs, name);
  if (!text) return kHdoNotFound;
  *out_text = text;
  return 0;
}

// Walks the distinct names in order of first appearance. For the pairs a=1, b=2, A=3, index 0
// gives name "a" with text "3", index 1 gives "b" with "2", and index 2 is not found.
quelt_error_t hdo_attribute_enum(corx_stringmap* map, const char* pairs, uint32_t index,
                                 const char** out_name, const char** out_text) {
  if (map) return hdo_map_container(corx_stringmap_value_enum(map, index, out_name, out_text));
  if (!pairs) return kHdoNotFound;
  uint32_t position = 0;
  for (const char* p = pairs; *p; p = next_pair(p)) {
    // A name set again counts at its first place only.
    bool seen = false;
    // Rescans the pairs before `p`, so the cost grows with the square of the number of pairs.
    for (const char* q = pairs; q != p && !seen; q = next_pair(q)) seen = names_equal(q, p);
    // `position` advances only for a name not seen before, because the `||` skips the increment
    // for repeats.
    if (seen || position++ != index) continue;
    if (out_name) *out_name = p;
    // Starting at `p` is enough, since no earlier pair has this name; the last match supplies the
    // text that a lookup by name would give.
    if (out_text) *out_text = last_text(p, p);
    return 0;
  }
  return kHdoNotFound;
}

quelt_error_t hdo_value_add_text(HdoCarver* carver, corx_hdo_node* node, const HdoName& name,
                                 const char* text, size_t length, const char* pairs,
                                 size_t pairs_size) {
  // The value is made before the node's rules are looked at; when they refuse it,
  // add_value_unlocked releases it again.
  corx_hdo_value* value = nullptr;
  quelt_error_t rc =
      make_text_value(carver, name.text, name.length, text, length, pairs, pairs_size, &value);
  if (rc != 0) return rc;
  // The tree being built is reached by its builder alone: no lock.
  if (node->flags & (CORX_HDO_READ_ONLY | CORX_HDO_UNIQUE | CORX_HDO_REPLACE)) {
    return add_value_unlocked(node, value, 0);
  }
  // Flags 0 on a node without rules: the value goes after the others of
  // its name, and the table is nobody else's yet.
  HdoValueRef ref(value);
  if (quelt_error_t made = hdo_values_table(node)) return made;
  // The length and hash come from the caller's `name`, so they must describe the same text that
  // was copied into `value->name`. The value's flags are already 0 and no hidden count changes.
  rc = corx_hashtable_append_unshared(node->values, value->name, name.length, name.hash, value,
                                      kHdoValueEntrySize);
  if (rc != 0) return HDO_FAIL(hdo_map_container(rc));
  ref.release();
  return 0;
}

// Gives back the table's own reference; the value lives on while others hold one. The entry size
// is checked first, so data of another size is never read as a value.
void hdo_value_table_release(void* data, uint64_t size) {
  auto* value = static_cast<corx_hdo_value*>(data);
  if (size == kHdoValueEntrySize && hdo_is_value(value)) corx_hdo_value_release(value);
}

// Finds a value by name and index, or by position among the visible ones when the name is empty. A
// lookup by name does not skip hidden values. The result carries no new reference, and the caller
// keeps the node from changing meanwhile.
quelt_error_t hdo_value_entry(corx_hdo_node* node, const char* name, uint32_t index,
                              corx_hdo_value** out_value) {
  if (!node->values) return kHdoNotFound;
  void* data = nullptr;
  uint64_t size = 0;
  quelt_error_t rc;
  if (!hdo_name_is_empty(name)) {
    rc = corx_hashtable_value_get(node->values, name, index, &data, &size);
  } else if (node->hidden_values == 0) {
    rc = corx_hashtable_value_enum(node->values, index, nullptr, &data, &size);
  } else {
    // Positions count only the visible values.
    uint32_t seen = 0;
    // With visible A, hidden B and visible C, index 1 passes A (`seen` becomes 1), skips B and
    // stops at C. An index past the end leaves through the enumeration's error.
    for (uint32_t i = 0;; ++i) {
      rc = corx_hashtable_value_enum(node->values, i, nullptr, &data, &size);
      if (rc != 0) break;
      auto* v = static_cast<corx_hdo_value*>(data);
      // An entry that is not a value is not skipped: it takes up a position and gives a type
      // mismatch below if chosen.
      if (size == kHdoValueEntrySize && hdo_is_value(v) && (v->flags & CORX_HDO_HIDDEN)) continue;
      if (seen++ == index) break;
    }
  }
  rc = hdo_map_container(rc);
  if (rc != 0) return rc;
  auto* value = static_cast<corx_hdo_value*>(data);
  if (size != kHdoValueEntrySize || !hdo_is_value(value)) return HDO_FAIL(kHdoTypeMismatch);
  *out_value = value;
  return 0;
}

// Shares an existing value with `node`. Unlike corx_hdo_value_add it keeps the value's flags and
// applies none of the node's READ_ONLY, UNIQUE or REPLACE rules.
quelt_error_t hdo_value_attach(corx_hdo_node* node, corx_hdo_value* value) {
  quelt_error_t rc = corx_hdo_value_addref(value);
  if (rc != 0) return rc;
  // Covers only the reference just added, so a failure leaves the caller's own untouched.
  HdoValueRef ref(value);
  CorxCritsecGuard guard(node->lock);
  if (!guard.ok()) return guard.result();
  rc = hdo_values_table(node);
  if (rc != 0) return rc;
  rc = corx_hashtable_value_add(node->values, value->name, value, kHdoValueEntrySize, 0);
  if (rc != 0) return HDO_FAIL(hdo_map_container(rc));
  ref.release();
  if (value->flags & CORX_HDO_HIDDEN) node->hidden_values++;
  return 0;
}

// The name and text are copied. The one reference goes to the node, so `*out_value` is borrowed: a
// caller who keeps it longer than the node does must add a reference.
extern "C" quelt_error_t corx_hdo_value_create_text(corx_hdo_node* node, const char* name,
                                                    const char* text, uint32_t flags,
                                                    corx_hdo_value** out_value) {
  if (!node || !name || !text) return HDO_FAIL(kHdoInvalidArg);
  if (!hdo_is_node(node)) return HDO_FAIL(kHdoHandleMismatch);
  corx_hdo_value* value = nullptr;
  quelt_error_t rc =
      make_text_value(nullptr, name, strlen(name), text, strlen(text), nullptr, 0, &value);
  if (rc != 0) return rc;
  rc = add_value(node, value, flags);
  if (rc != 0) return rc;
  if (out_value) *out_value = value;
  return 0;
}

extern "C" quelt_error_t corx_hdo_value_add(corx_hdo_node* node, corx_hdo_value* value,
                                            uint32_t flags) {
  if (!node || !value) return HDO_FAIL(kHdoInvalidArg);
  if (!hdo_is_node(node) || !hdo_is_value(value)) return HDO_FAIL(kHdoHandleMismatch);
  // add_value uses up one reference whether it succeeds or fails; this one is for it, and the
  // caller still has to release its own.
  quelt_error_t rc = corx_hdo_value_addref(value);
  if (rc != 0) return rc;
  return add_value(node, value, flags);
}

extern "C" quelt_error_t corx_hdo_value_count(corx_hdo_node* node, const char* name,
                                              uint32_t* out_count) {
  if (!node || !out_count) return HDO_FAIL(kHdoInvalidArg);
  if (!hdo_is_node(node)) return HDO_FAIL(kHdoHandleMismatch);
  CorxCritsecGuard guard(node->lock);
  if (!guard.ok()) return guard.result();
  quelt_error_t rc = hdo_table_count(node->values, node->hidden_values, name, out_count);
  return rc == 0 ? 0 : HDO_FAIL(hdo_map_container(rc));
}

// The lock ends with the call and no reference is added, so the pointer holds only while the node
// keeps the value.
extern "C" quelt_error_t corx_hdo_value_get(corx_hdo_node* node, const char* name, uint32_t index,
                                            corx_hdo_value** out_value) {
  if (!node || !out_value) return HDO_FAIL(kHdoInvalidArg);
  if (!hdo_is_node(node)) return HDO_FAIL(kHdoHandleMismatch);
  CorxCritsecGuard guard(node->lock);
  if (!guard.ok()) return guard.result();
  return hdo_value_entry(node, name, index, out_value);
}

// The caller must already hold a reference or otherwise keep the value alive, since the tag and
// the lock are read from the value itself.
extern "C" quelt_error_t corx_hdo_value_addref(corx_hdo_value* value) {
  if (!value) return HDO_FAIL(kHdoInvalidArg);
  if (!hdo_is_value(value)) return HDO_FAIL(kHdoHandleMismatch);
  CorxCritsecGuard guard(value->lock);
  if (!guard.ok()) return guard.result();
  value->refcount++;
  return 0;
}

extern "C" quelt_error_t corx_hdo_value_release(corx_hdo_value* value) {
  if (!value) return HDO_FAIL(kHdoInvalidArg);
  if (!hdo_is_value(value)) return HDO_FAIL(kHdoHandleMismatch);
  uint32_t remaining;
  {
    // The guard's scope closes before the teardown, because the lock it would leave is destroyed
    // there. The count is taken under the lock, so only one release sees it reach 0.
    CorxCritsecGuard guard(value->lock);
    if (!guard.ok()) return guard.result();
    remaining = --value->refcount;
  }
  if (remaining != 0) return 0;
  switch (value->kind) {
    case CORX_HDO_VALUE_TEXT:
    case CORX_HDO_VALUE_BYTES:
      // Data kept inside the record's block goes with the block.
      if (!value->data_in_block) mem_free(value->data);
      break;
    case CORX_HDO_VALUE_FOREIGN:
      // Foreign data goes back through its own callback; without one it is left alone.
      if (value->release) value->release(value->data, value->size);
      break;
    default:
      break;
  }
  if (value->attributes) corx_stringmap_delete(value->attributes);
  hdo_lock_destroy(&value->lock_storage);
  // Cleared while the record is still owned, so the memory goes back without the mark of a live
  // value.
  value->tag = 0;
  hdo_record_free(value, value->chunk);
  return 0;
}

extern "C" quelt_error_t corx_hdo_value_name(corx_hdo_value* value, const char** out_name) {
  if (!value || !out_name) return HDO_FAIL(kHdoInvalidArg);
  if (!hdo_is_value(value)) return HDO_FAIL(kHdoHandleMismatch);
  *out_name = value->name;
  return 0;
}

// A value of another kind is no error: the call returns 0 with a null text, so callers must check
// the pointer as well.
extern "C" quelt_error_t corx_hdo_value_text(corx_hdo_value* value, const char** out_text) {
  if (!value || !out_text) return HDO_FAIL(kHdoInvalidArg);
  if (!hdo_is_value(value)) return HDO_FAIL(kHdoHandleMismatch);
  *out_text = value->kind == CORX_HDO_VALUE_TEXT ? static_cast<const char*>(value->data) : nullptr;
  return 0;
}

// The value takes over `attributes` and deletes the map it replaces. Setting the same map again
// keeps it, and null leaves the value without attributes.
extern "C" quelt_error_t corx_hdo_value_attributes_set(corx_hdo_value* value,
                                                       corx_stringmap* attributes) {
  if (!value) return HDO_FAIL(kHdoInvalidArg);
  if (!hdo_is_value(value)) return HDO_FAIL(kHdoHandleMismatch);
  CorxCritsecGuard guard(value->lock);
  if (!guard.ok()) return guard.result();
  if (value->attributes != attributes) corx_stringmap_delete(value->attributes);
  value->attributes = attributes;
  // Without this, a null map would let lookups find the old packed pairs again. They are not
  // freed, as make_text_value puts them in the value's own block.
  value->attribute_pairs = nullptr;
  return 0;
}

// The text is not copied: it belongs to the node's attributes, and setting new ones can invalidate
// it.
extern "C" quelt_error_t corx_hdo_attribute_get(corx_hdo_node* node, const char* name,
                                                const char** out_text) {
  if (!node || !name || !out_text) return HDO_FAIL(kHdoInvalidArg);
  if (!hdo_is_node(node)) return HDO_FAIL(kHdoHandleMismatch);
  CorxCritsecGuard guard(node->lock);
  if (!guard.ok()) return guard.result();
  return hdo_attribute_find(node->attributes, node->attribute_pairs, name, out_text);
}

extern "C" quelt_error_t corx_hdo_value_attribute_get(corx_hdo_value* value, const char* name,
                                                      const char** out_text) {
  if (!value || !name || !out_text) return HDO_FAIL(kHdoInvalidArg);
  if (!hdo_is_value(value)) return HDO_FAIL(kHdoHandleMismatch);
  // Attributes are guarded by the value's own lock, not a node's, since several nodes can share
  // one value.
  CorxCritsecGuard guard(value->lock);
  if (!guard.ok()) return guard.result();
  return hdo_attribute_find(value->attributes, value->attribute_pairs, name, out_text);
}
