// corx_hdo_node_copy: shallow and deep copies of a node. Values are shared
// with the copy by reference; children and attributes of a deep copy are
// copied.
#include <string.h>

#include "corx_mem.h"
#include "hdo_internal.h"

namespace {

// Builds a copy of a node under that node's lock: a new node receives the visible values and, for
// a deep copy, also the attributes and a recursive copy of each visible child. The new node stays
// in an owning handle until the last step, so a failure on the way releases the partial copy and
// leaves *out_copy untouched.
constexpr const char* kSource = "corx_hdo_copy";

#define HDO_FAIL(code) hdo_log((code), __LINE__, kSource)

}  // namespace

extern "C" quelt_error_t corx_hdo_node_copy(corx_hdo_node* node, corx_hdo_node** out_copy,
                                            int deep) {
  if (!node || !out_copy) return HDO_FAIL(kHdoInvalidArg);
  if (!hdo_is_node(node)) return HDO_FAIL(kHdoHandleMismatch);
  CorxCritsecGuard guard(node->lock);
  if (!guard.ok()) return guard.result();
  corx_hdo_node* made = nullptr;
  quelt_error_t rc = corx_hdo_node_create(&made);
  if (rc != 0) return rc;
  HdoNodeHandle copy(made);
  void* data = nullptr;
  uint64_t size = 0;
  if (node->values) {
    for (uint32_t i = 0; corx_hashtable_value_enum(node->values, i, nullptr, &data, &size) == 0; ++i) {
      auto* value = static_cast<corx_hdo_value*>(data);
      // The size is compared first, so the tag is read only from an entry marked as a value
      // record.
      if (size != kHdoValueEntrySize || !hdo_is_value(value)) return HDO_FAIL(kHdoTypeMismatch);
      if (value->flags & CORX_HDO_HIDDEN) continue;
      rc = hdo_value_attach(made, value);
      if (rc != 0) return rc;
    }
  }
  if (deep) {
    if (node->attributes) {
      rc = hdo_map_container(corx_stringmap_clone(node->attributes, &made->attributes));
      if (rc != 0) return HDO_FAIL(rc);
    } else if (node->attribute_pairs) {
      const size_t size = hdo_pairs_size(node->attribute_pairs);
      // The copy needs a block of its own because it may outlive the node.
      made->attribute_pairs = static_cast<char*>(mem_alloc(size));
      if (!made->attribute_pairs) return HDO_FAIL(kHdoNoMemory);
      memcpy(made->attribute_pairs, node->attribute_pairs, size);
    }
    if (node->children) {
      const char* name = nullptr;
      for (uint32_t i = 0;
           corx_hashtable_value_enum(node->children, i, &name, &data, &size) == 0; ++i) {
        auto* child = static_cast<corx_hdo_node*>(data);
        if (size != kHdoNodeEntrySize || !hdo_is_node(child)) return HDO_FAIL(kHdoTypeMismatch);
        if (child->flags & CORX_HDO_HIDDEN) continue;
        corx_hdo_node* child_copy = nullptr;
        // The recursion takes the child's lock while this node's lock is still held, so locks are
        // taken from parent to child.
        rc = corx_hdo_node_copy(child, &child_copy, 1);
        if (rc != 0) return rc;
        // Adding leaves the creation handle with the caller; child_handle gives it back whether or
        // not the add works.
        HdoNodeHandle child_handle(child_copy);
        rc = corx_hdo_child_add(made, name, child_copy, 0);
        if (rc != 0) return rc;
      }
    }
  }
  *out_copy = copy.release();
  return 0;
}
