// corx_hdo_create_from_xml: the tree builder that turns the XML reader's
// events into nodes, values and attributes.
//
// An element holding text becomes a text value of its parent's node, named
// after the element and carrying the element's attributes; an element
// holding elements, or nothing, becomes a child node carrying its
// attributes. The root element is the top node itself. Whether an element
// holds elements is known only when the next event arrives, so a node is
// made for an element when a child element starts (or when it ends empty).
#include <string.h>

#include "corx_mem.h"
#include "corx_xml.h"
#include "hdo_internal.h"
#include "xml_internal.h"

namespace {

constexpr const char* kSource = "corx_hdo_xml";

#define HDO_FAIL(code) hdo_log((code), __LINE__, kSource)

// A growable NUL-terminated byte buffer.
struct Scratch {
  char* data = nullptr;
  size_t capacity = 0;
  size_t length = 0;

  Scratch() = default;
  ~Scratch() { mem_free(data); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Holds a copy of (bytes, n) and a NUL; on failure it is unchanged.
  quelt_error_t set(const char* bytes, size_t n) {
    if (n + 1 > capacity) {
      char* grown = static_cast<char*>(mem_realloc(data, n + 1));
      if (!grown) return HDO_FAIL(kHdoNoMemory);
      data = grown;
      capacity = n + 1;
    }
    if (n) memcpy(data, bytes, n);
    data[n] = '\0';
    length = n;
    return 0;
  }
};

class Builder {
 public:
  explicit Builder(corx_hdo_node* top) : current_(top) {}
  ~Builder() {
    corx_stringmap_delete(pending_);
    mem_free(root_name_);
    mem_free(owners_);
  }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  static quelt_error_t on_event(void* data, uint32_t event, const char* first, size_t first_length,
                                const char* second, size_t second_length) {
    quelt_error_t rc = static_cast<Builder*>(data)->event(event, first, first_length, second,
                                                          second_length);
    // A step that finds nothing is no failure of the build.
    return QUELT_CODE(rc) == QUELT_CODE_NOT_FOUND ? 0 : rc;
  }

  // Hands the copy of the root name to the caller.
  char* take_root_name() {
    char* name = root_name_;
    root_name_ = nullptr;
    return name;
  }

 private:
  quelt_error_t event(uint32_t event, const char* first, size_t first_length, const char* second,
                      size_t second_length) {
    quelt_error_t rc = first_.set(first, first_length);
    if (rc == 0 && second) rc = second_.set(second, second_length);
    if (rc != 0) return rc;
    switch (event) {
      case CORX_XML_EVENT_ELEMENT_START:
        return element_start();
      case CORX_XML_EVENT_ATTRIBUTE:
        return attribute();
      case CORX_XML_EVENT_TEXT:
        return text();
      case CORX_XML_EVENT_ELEMENT_END:
        return element_end();
      default:
        return 0;
    }
  }

  quelt_error_t element_start() {
    if (!root_name_) {
      root_name_ = corx_string_dup_n(second_.data, second_.length);
      if (!root_name_) return HDO_FAIL(kHdoNoMemory);
      root_pending_ = true;
      // The top node stands for the root from the start.
      quelt_error_t rc = push_owner(1);
      if (rc != 0) return rc;
    } else if (previous_ == CORX_XML_EVENT_ELEMENT_START) {
      quelt_error_t rc = give_node(depth_);
      if (rc != 0) return rc;
    }
    quelt_error_t rc = element_name_.set(second_.data, second_.length);
    if (rc != 0) return rc;
    depth_++;
    previous_ = CORX_XML_EVENT_ELEMENT_START;
    return 0;
  }

  quelt_error_t attribute() {
    if (!pending_) {
      quelt_error_t rc = hdo_map_container(corx_stringmap_create(&pending_, 0));
      if (rc != 0) return HDO_FAIL(rc);
    }
    size_t length = second_.capacity;
    quelt_error_t rc = xml_unescape_range(second_.data, second_.length, &second_.data, &length);
    if (rc != 0) return rc;
    return hdo_map_container(corx_stringmap_value_add(pending_, first_.data, second_.data));
  }

  quelt_error_t text() {
    size_t length = first_.capacity;
    quelt_error_t rc = xml_unescape_range(first_.data, first_.length, &first_.data, &length);
    if (rc != 0) return rc;
    char* t = first_.data;
    // Trailing spaces go; spaces that end a line cut the text at the line
    // break.
    while (length > 0 && t[length - 1] == ' ') {
      t[--length] = '\0';
      if (length > 0 && (t[length - 1] == '\r' || t[length - 1] == '\n')) {
        t[--length] = '\0';
      }
    }
    corx_hdo_value* value = nullptr;
    rc = corx_hdo_value_create_text(current_, element_name_.data, t, 0, &value);
    if (rc != 0) return rc;
    if (pending_) {
      rc = corx_hdo_value_attributes_set(value, pending_);
      if (rc != 0) return rc;
      pending_ = nullptr;
    }
    previous_ = CORX_XML_EVENT_TEXT;
    return 0;
  }

  quelt_error_t element_end() {
    if (previous_ != CORX_XML_EVENT_TEXT) {
      if (previous_ == CORX_XML_EVENT_ELEMENT_START) {
        quelt_error_t rc = give_node(depth_);
        if (rc != 0) return rc;
      } else {
        quelt_error_t rc = attach_pending();
        if (rc != 0) return rc;
      }
      // Only an element that owns the current node moves back up; an
      // element that held text before its children never got a node.
      if (owner_count_ > 0 && owners_[owner_count_ - 1] == depth_) {
        owner_count_--;
        if (current_->parent) current_ = current_->parent;
      }
    }
    if (depth_ > 0) depth_--;
    previous_ = CORX_XML_EVENT_ELEMENT_END;
    return 0;
  }

  // Gives the element at `depth`, the one started last, its node: a new
  // child of the current node (the top node for the root), which becomes
  // current and receives the pending attributes.
  quelt_error_t give_node(uint32_t depth) {
    if (!root_pending_) {
      corx_hdo_node* made = nullptr;
      quelt_error_t rc = corx_hdo_node_create(&made);
      if (rc != 0) return rc;
      HdoNodeHandle node(made);
      rc = push_owner(depth);
      if (rc != 0) return rc;
      rc = corx_hdo_child_add(current_, element_name_.data, made, 0);
      if (rc != 0) {
        owner_count_--;
        return rc;
      }
      // The tree holds the node now; the top node's handle keeps it alive.
      current_ = made;
    }
    root_pending_ = false;
    return attach_pending();
  }

  quelt_error_t attach_pending() {
    if (!pending_) return 0;
    quelt_error_t rc = corx_hdo_node_attributes_set(current_, pending_);
    if (rc != 0) return rc;
    pending_ = nullptr;
    return 0;
  }

  quelt_error_t push_owner(uint32_t depth) {
    if (owner_count_ == owner_capacity_) {
      const size_t grown = owner_capacity_ ? owner_capacity_ * 2 : 16;
      auto* p = static_cast<uint32_t*>(mem_realloc(owners_, grown * sizeof(uint32_t)));
      if (!p) return HDO_FAIL(kHdoNoMemory);
      owners_ = p;
      owner_capacity_ = grown;
    }
    owners_[owner_count_++] = depth;
    return 0;
  }

  static char* corx_string_dup_n(const char* s, size_t n) {
    char* p = static_cast<char*>(mem_alloc(n + 1));
    if (!p) return nullptr;
    memcpy(p, s, n);
    p[n] = '\0';
    return p;
  }

  corx_hdo_node* current_;
  corx_stringmap* pending_ = nullptr;
  uint32_t previous_ = 0;
  char* root_name_ = nullptr;
  bool root_pending_ = false;
  Scratch element_name_;
  Scratch first_;
  Scratch second_;
  uint32_t depth_ = 0;
  // Depths of the open elements that own a node, innermost last.
  uint32_t* owners_ = nullptr;
  size_t owner_count_ = 0;
  size_t owner_capacity_ = 0;
};

}  // namespace

extern "C" quelt_error_t corx_hdo_create_from_xml(const char* xml, corx_hdo_node** out_tree,
                                                  char** out_root_name) {
  if (!hdo_started()) return HDO_FAIL(kHdoNotInited);
  if (!xml || !out_tree) return HDO_FAIL(kHdoInvalidArg);
  corx_hdo_node* made = nullptr;
  quelt_error_t rc = corx_hdo_node_create(&made);
  if (rc != 0) return rc;
  HdoNodeHandle top(made);
  Builder builder(made);
  rc = corx_xml_parse_string(xml, &Builder::on_event, &builder);
  if (rc != 0) return HDO_FAIL(rc);
  *out_tree = top.release();
  if (out_root_name) *out_root_name = builder.take_root_name();
  return 0;
}
