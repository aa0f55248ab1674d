// corx_hdo_node_* and corx_hdo_child_*: nodes, their handles and the shared
// tree counter, and the children tables that link nodes into trees.
#include <string.h>

#include "corx_mem.h"
#include "hdo_internal.h"

namespace {

constexpr const char* kSource = "corx_hdo_node";

#define HDO_FAIL(code) hdo_log((code), __LINE__, kSource)

// Frees the node's packed attributes unless they live in the node's block.
void drop_pairs(corx_hdo_node* node) {
  char* pairs = node->attribute_pairs;
  if (pairs && pairs != reinterpret_cast<char*>(node + 1)) mem_free(pairs);
  node->attribute_pairs = nullptr;
}

// Whether `candidate` is `node` or one of its ancestors: adding it below
// `node` would close a cycle.
bool is_ancestor_or_self(const corx_hdo_node* candidate, const corx_hdo_node* node) {
  for (const corx_hdo_node* n = node; n; n = n->parent) {
    if (n == candidate) return true;
  }
  return false;
}

// Takes child `index` of `name` out of `node` (locked by the caller) and
// makes it a tree of its own holding one extra handle for the caller. When
// nobody holds a handle in what is left of the old tree, `out_doomed`
// receives its top node, which the caller destroys once no lock of that tree
// is held.
quelt_error_t remove_locked(corx_hdo_node* node, const char* name, uint32_t index,
                            corx_hdo_node** out_child, corx_hdo_node** out_doomed) {
  if (!node->children) return kHdoNotFound;
  // The new counter exists before the child leaves the table, so a failure
  // leaves the tree as it was.
  HostBuffer<uint32_t> fresh(static_cast<uint32_t*>(mem_alloc(sizeof(uint32_t))));
  if (!fresh) return HDO_FAIL(kHdoNoMemory);
  corx_hdo_node* child = nullptr;
  quelt_error_t rc = hdo_child_entry(node, name, index, &child);
  if (rc != 0) return rc;
  void* data = nullptr;
  uint64_t size = 0;
  rc = hdo_map_container(corx_hashtable_value_remove(node->children, name, index, &data, &size));
  if (rc != 0) return rc;
  if (child->flags & CORX_HDO_HIDDEN) node->hidden_children--;
  CorxCritsecGuard guard(child->lock);
  uint32_t* old = child->tree_counter;
  child->refcount++;
  hdo_counter_add(old, 1);
  *fresh = 0;
  uint32_t sum = hdo_point_subtree(child, fresh.get());
  *fresh = sum;
  child->tree_counter = fresh.release();
  child->parent = nullptr;
  if (hdo_counter_add(old, -static_cast<int32_t>(sum)) == 0) {
    corx_hdo_node* top = node;
    while (top->parent) top = top->parent;
    *out_doomed = top;
  }
  *out_child = child;
  return 0;
}

// Makes the children table of `parent` and, for a parent that was a tree
// of its own handles alone, the shared tree counter (starting at its
// handles), unless it has them; `*out_fresh` receives a new counter, which
// the caller installs once the child is linked. On failure nothing changed.
quelt_error_t link_prepare(corx_hdo_node* parent, HostBuffer<uint32_t>* out_fresh) {
  if (!parent->children) {
    quelt_error_t rc = hdo_map_container(
        corx_hashtable_create(&parent->children, CORX_HASHTABLE_MULTI_VALUE, hdo_child_table_release));
    if (rc != 0) return HDO_FAIL(rc);
  }
  if (!parent->tree_counter) {
    out_fresh->reset(static_cast<uint32_t*>(mem_alloc(sizeof(uint32_t))));
    if (!*out_fresh) return HDO_FAIL(kHdoNoMemory);
    **out_fresh = parent->refcount;
  }
  return 0;
}

// Puts `child` under `name` in the children of `parent`, making the table
// and the tree counter as link_prepare does. On failure the child is not
// linked and the parent keeps its counter. The child's own counter and
// parent link are the caller's to set.
quelt_error_t link_child(corx_hdo_node* parent, const char* name, corx_hdo_node* child) {
  HostBuffer<uint32_t> fresh;
  if (quelt_error_t rc = link_prepare(parent, &fresh)) return rc;
  quelt_error_t rc = hdo_map_container(
      corx_hashtable_value_add(parent->children, name, child, kHdoNodeEntrySize, 0));
  if (rc != 0) return HDO_FAIL(rc);
  if (fresh) parent->tree_counter = fresh.release();
  return 0;
}

// The body of corx_hdo_child_add, run while the caller holds a temporary
// handle on `child`.
quelt_error_t add_child(corx_hdo_node* parent, const char* name, corx_hdo_node* child,
                        uint32_t flags, corx_hdo_node** out_doomed) {
  CorxCritsecGuard parent_guard(parent->lock);
  if (!parent_guard.ok()) return parent_guard.result();
  CorxCritsecGuard child_guard(child->lock);
  if (!child_guard.ok()) return child_guard.result();
  if (flags & CORX_HDO_REPLACE) {
    corx_hdo_node* old = nullptr;
    quelt_error_t rc = remove_locked(parent, name, 0, &old, out_doomed);
    if (rc == 0) {
      corx_hdo_node_release(old);
    } else if (QUELT_CODE(rc) != QUELT_CODE_NOT_FOUND) {
      return rc;
    }
  }
  HdoNodeHandle copy;
  corx_hdo_node* added = child;
  if (child->parent) {
    corx_hdo_node* made = nullptr;
    quelt_error_t rc = corx_hdo_node_copy(child, &made, 1);
    if (rc != 0) return rc;
    copy.reset(made);
    added = made;
  }
  if (quelt_error_t rc = link_child(parent, name, added)) return rc;
  uint32_t* old_counter = added->tree_counter;
  uint32_t moved = old_counter ? hdo_counter_read(old_counter) : added->refcount;
  hdo_counter_add(parent->tree_counter, static_cast<int32_t>(moved));
  added->parent = parent;
  hdo_point_subtree(added, parent->tree_counter);
  mem_free(old_counter);
  added->flags = flags;
  if (flags & CORX_HDO_HIDDEN) parent->hidden_children++;
  // The added child brings at least the temporary handle, so a tree that
  // REPLACE left without handles is alive again.
  *out_doomed = nullptr;
  return 0;
}

}  // namespace

void hdo_node_destroy(corx_hdo_node* node) {
  // Absent parts cost no call: a whole tree is torn down node by node.
  if (node->attributes) corx_stringmap_delete(node->attributes);
  drop_pairs(node);
  if (node->values) corx_hashtable_delete(node->values);
  if (node->children) corx_hashtable_delete(node->children);
  if (!node->parent) mem_free(node->tree_counter);
  hdo_lock_destroy(&node->lock_storage);
  node->tag = 0;
  hdo_record_free(node, node->chunk);
}

void hdo_child_table_release(void* data, uint64_t size) {
  auto* child = static_cast<corx_hdo_node*>(data);
  if (size == kHdoNodeEntrySize && hdo_is_node(child)) hdo_node_destroy(child);
}

uint32_t hdo_point_subtree(corx_hdo_node* node, uint32_t* counter) {
  node->tree_counter = counter;
  uint32_t sum = node->refcount;
  if (!node->children) return sum;
  void* data = nullptr;
  for (uint32_t i = 0; corx_hashtable_value_enum(node->children, i, nullptr, &data, nullptr) == 0; ++i) {
    sum += hdo_point_subtree(static_cast<corx_hdo_node*>(data), counter);
  }
  return sum;
}

quelt_error_t hdo_child_entry(corx_hdo_node* node, const char* name, uint32_t index,
                              corx_hdo_node** out_child) {
  if (!node->children) return kHdoNotFound;
  void* data = nullptr;
  uint64_t size = 0;
  quelt_error_t rc;
  if (!hdo_name_is_empty(name)) {
    rc = corx_hashtable_value_get(node->children, name, index, &data, &size);
  } else if (node->hidden_children == 0) {
    rc = corx_hashtable_value_enum(node->children, index, nullptr, &data, &size);
  } else {
    // Positions count only the visible children.
    uint32_t seen = 0;
    for (uint32_t i = 0;; ++i) {
      rc = corx_hashtable_value_enum(node->children, i, nullptr, &data, &size);
      if (rc != 0) break;
      auto* c = static_cast<corx_hdo_node*>(data);
      if (size == kHdoNodeEntrySize && hdo_is_node(c) && (c->flags & CORX_HDO_HIDDEN)) continue;
      if (seen++ == index) break;
    }
  }
  rc = hdo_map_container(rc);
  if (rc != 0) return rc;
  auto* child = static_cast<corx_hdo_node*>(data);
  if (size != kHdoNodeEntrySize || !hdo_is_node(child)) return HDO_FAIL(kHdoTypeMismatch);
  *out_child = child;
  return 0;
}

quelt_error_t hdo_child_adopt(corx_hdo_node* parent, const HdoName& name, corx_hdo_node* child) {
  // The tree being built is reached by its builder alone: no lock, and its
  // tables are not shared.
  HostBuffer<uint32_t> fresh;
  if (quelt_error_t rc = link_prepare(parent, &fresh)) return rc;
  quelt_error_t rc = hdo_map_container(corx_hashtable_append_unshared(
      parent->children, name.text, name.length, name.hash, child, kHdoNodeEntrySize));
  if (rc != 0) return HDO_FAIL(rc);
  if (fresh) parent->tree_counter = fresh.release();
  // The caller's handle joins the tree's count and is dropped at once: the
  // counter is unchanged and the child holds no handle of its own.
  child->parent = parent;
  child->tree_counter = parent->tree_counter;
  child->refcount = 0;
  child->flags = 0;
  return 0;
}

quelt_error_t hdo_node_make(HdoCarver* carver, const char* pairs, size_t pairs_size,
                            corx_hdo_node** out_node) {
  if (!pairs) pairs_size = 0;
  const size_t bytes = sizeof(corx_hdo_node) + pairs_size;
  HdoChunk* chunk = nullptr;
  void* taken = carver ? carver->take(bytes, &chunk) : mem_alloc(bytes);
  HdoRecordBlock block(taken, chunk);
  auto* node = static_cast<corx_hdo_node*>(block.get());
  if (!node) return HDO_FAIL(kHdoNoMemory);
  // Every field is set below; the lock is prepared by hdo_lock_init and the
  // values storage is used only once the values table is made in it.
  quelt_error_t rc = hdo_lock_init(&node->lock_storage);
  if (rc != 0) return HDO_FAIL(rc);
  node->attribute_pairs = nullptr;
  if (pairs) {
    node->attribute_pairs = reinterpret_cast<char*>(node + 1);
    memcpy(node->attribute_pairs, pairs, pairs_size);
  }
  node->chunk = chunk;
  node->lock = &node->lock_storage;
  node->tag = CORX_HDO_NODE_TAG;
  node->refcount = 1;
  node->tree_counter = nullptr;
  node->attributes = nullptr;
  node->values = nullptr;
  node->children = nullptr;
  node->flags = 0;
  node->hidden_values = 0;
  node->hidden_children = 0;
  node->parent = nullptr;
  block.release();
  *out_node = node;
  return 0;
}

extern "C" quelt_error_t corx_hdo_node_create(corx_hdo_node** out_node) {
  if (!hdo_started()) return HDO_FAIL(kHdoNotInited);
  if (!out_node) return HDO_FAIL(kHdoInvalidArg);
  return hdo_node_make(nullptr, nullptr, 0, out_node);
}

extern "C" quelt_error_t corx_hdo_node_addref(corx_hdo_node* node) {
  if (!node) return HDO_FAIL(kHdoInvalidArg);
  if (!hdo_is_node(node)) return HDO_FAIL(kHdoHandleMismatch);
  CorxCritsecGuard guard(node->lock);
  if (!guard.ok()) return guard.result();
  node->refcount++;
  if (node->tree_counter) hdo_counter_add(node->tree_counter, 1);
  return 0;
}

extern "C" quelt_error_t corx_hdo_node_release(corx_hdo_node* node) {
  if (!node) return HDO_FAIL(kHdoInvalidArg);
  if (!hdo_is_node(node)) return HDO_FAIL(kHdoHandleMismatch);
  uint32_t remaining;
  {
    CorxCritsecGuard guard(node->lock);
    if (!guard.ok()) return guard.result();
    node->refcount--;
    remaining = node->tree_counter ? hdo_counter_add(node->tree_counter, -1) : node->refcount;
  }
  if (remaining == 0) {
    corx_hdo_node* top = node;
    while (top->parent) top = top->parent;
    hdo_node_destroy(top);
  }
  return 0;
}

extern "C" quelt_error_t corx_hdo_node_parent(corx_hdo_node* node, corx_hdo_node** out_parent) {
  if (!node || !out_parent) return HDO_FAIL(kHdoInvalidArg);
  if (!hdo_is_node(node)) return HDO_FAIL(kHdoHandleMismatch);
  CorxCritsecGuard guard(node->lock);
  if (!guard.ok()) return guard.result();
  if (!node->parent) return kHdoNotFound;
  *out_parent = node->parent;
  return 0;
}

extern "C" quelt_error_t corx_hdo_node_flags_set(corx_hdo_node* node, uint32_t flags) {
  if (!node) return HDO_FAIL(kHdoInvalidArg);
  if (!hdo_is_node(node)) return HDO_FAIL(kHdoHandleMismatch);
  CorxCritsecGuard guard(node->lock);
  if (!guard.ok()) return guard.result();
  // HIDDEN belongs to the node as a child and is kept.
  node->flags = (node->flags & CORX_HDO_HIDDEN) | (flags & ~CORX_HDO_HIDDEN);
  return 0;
}

extern "C" quelt_error_t corx_hdo_node_attributes_set(corx_hdo_node* node,
                                                      corx_stringmap* attributes) {
  if (!node) return HDO_FAIL(kHdoInvalidArg);
  if (!hdo_is_node(node)) return HDO_FAIL(kHdoHandleMismatch);
  CorxCritsecGuard guard(node->lock);
  if (!guard.ok()) return guard.result();
  if (node->attributes != attributes) corx_stringmap_delete(node->attributes);
  node->attributes = attributes;
  drop_pairs(node);
  return 0;
}

quelt_error_t hdo_node_pairs_set(corx_hdo_node* node, char* pairs) {
  HostBuffer<char> owned(pairs);
  // The tree being built is reached by its builder alone: no lock.
  corx_stringmap_delete(node->attributes);
  node->attributes = nullptr;
  drop_pairs(node);
  node->attribute_pairs = owned.release();
  return 0;
}

extern "C" quelt_error_t corx_hdo_child_add(corx_hdo_node* parent, const char* name,
                                            corx_hdo_node* child, uint32_t flags) {
  if (!parent || !child || !name || parent == child) return HDO_FAIL(kHdoInvalidArg);
  if (!hdo_is_node(parent) || !hdo_is_node(child)) return HDO_FAIL(kHdoHandleMismatch);
  // A top node added below one of its own descendants would make a cycle.
  if (!child->parent && is_ancestor_or_self(child, parent)) return HDO_FAIL(kHdoInvalidArg);
  // The temporary handle keeps `child` alive when REPLACE takes it out of
  // `parent` on its way back in.
  quelt_error_t rc = corx_hdo_node_addref(child);
  if (rc != 0) return rc;
  corx_hdo_node* doomed = nullptr;
  rc = add_child(parent, name, child, flags, &doomed);
  corx_hdo_node_release(child);
  if (doomed) hdo_node_destroy(doomed);
  return rc;
}

extern "C" quelt_error_t corx_hdo_child_count(corx_hdo_node* node, const char* name,
                                              uint32_t* out_count) {
  if (!node || !out_count) return HDO_FAIL(kHdoInvalidArg);
  if (!hdo_is_node(node)) return HDO_FAIL(kHdoHandleMismatch);
  CorxCritsecGuard guard(node->lock);
  if (!guard.ok()) return guard.result();
  quelt_error_t rc = hdo_table_count(node->children, node->hidden_children, name, out_count);
  return rc == 0 ? 0 : HDO_FAIL(hdo_map_container(rc));
}

extern "C" quelt_error_t corx_hdo_child_get(corx_hdo_node* node, const char* name, uint32_t index,
                                            corx_hdo_node** out_child) {
  if (!node || !out_child) return HDO_FAIL(kHdoInvalidArg);
  if (!hdo_is_node(node)) return HDO_FAIL(kHdoHandleMismatch);
  CorxCritsecGuard guard(node->lock);
  if (!guard.ok()) return guard.result();
  return hdo_child_entry(node, name, index, out_child);
}

extern "C" quelt_error_t corx_hdo_child_remove(corx_hdo_node* node, const char* name,
                                               uint32_t index, corx_hdo_node** out_child) {
  if (!node || !name) return HDO_FAIL(kHdoInvalidArg);
  if (!hdo_is_node(node)) return HDO_FAIL(kHdoHandleMismatch);
  corx_hdo_node* child = nullptr;
  corx_hdo_node* doomed = nullptr;
  {
    CorxCritsecGuard guard(node->lock);
    if (!guard.ok()) return guard.result();
    quelt_error_t rc = remove_locked(node, name, index, &child, &doomed);
    if (rc != 0) return rc;
  }
  if (doomed) hdo_node_destroy(doomed);
  if (out_child) {
    *out_child = child;
  } else {
    corx_hdo_node_release(child);
  }
  return 0;
}
