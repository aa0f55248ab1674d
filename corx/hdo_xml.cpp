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

// A growable byte buffer that starts in place and moves to the heap when it
// outgrows its inline bytes.
struct Scratch {
  static constexpr size_t kInline = 128;
  char inline_bytes[kInline];
  char* data = inline_bytes;
  size_t capacity = kInline;
  size_t length = 0;

  Scratch() = default;
  ~Scratch() {
    if (data != inline_bytes) mem_free(data);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Makes room for `n` bytes in all, keeping the first `length`; on failure
  // it is unchanged.
  quelt_error_t reserve(size_t n) {
    if (n <= capacity) return 0;
    size_t grown = capacity * 2;
    if (grown < n) grown = n;
    char* p;
    if (data == inline_bytes) {
      p = static_cast<char*>(mem_alloc(grown));
      if (p) memcpy(p, data, length + 1 <= capacity ? length + 1 : capacity);
    } else {
      p = static_cast<char*>(mem_realloc(data, grown));
    }
    if (!p) return HDO_FAIL(kHdoNoMemory);
    data = p;
    capacity = grown;
    return 0;
  }

  // Holds a copy of (bytes, n) and a NUL; on failure it is unchanged.
  quelt_error_t set(const char* bytes, size_t n) {
    quelt_error_t rc = reserve(n + 1);
    if (rc != 0) return rc;
    if (n) memcpy(data, bytes, n);
    data[n] = '\0';
    length = n;
    return 0;
  }
};

class Builder {
 public:
  Builder(HdoCarver* carver, corx_hdo_node* top, bool keep_root_name)
      : carver_(carver), current_(top), keep_root_name_(keep_root_name) {}
  ~Builder() {
    mem_free(root_name_);
    if (owners_ != inline_owners_) mem_free(owners_);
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
    switch (event) {
      case CORX_XML_EVENT_ELEMENT_START:
        return element_start(second, second_length);
      case CORX_XML_EVENT_ATTRIBUTE:
        return attribute(first, first_length, second, second_length);
      case CORX_XML_EVENT_TEXT:
        return text(first, first_length);
      case CORX_XML_EVENT_ELEMENT_END:
        return element_end();
      default:
        return 0;
    }
  }

  quelt_error_t element_start(const char* name, size_t length) {
    if (!root_seen_) {
      // The root name is copied only for a caller that asked for it.
      if (keep_root_name_) {
        root_name_ = corx_string_dup_n(name, length);
        if (!root_name_) return HDO_FAIL(kHdoNoMemory);
      }
      root_seen_ = true;
      root_pending_ = true;
      // The top node stands for the root from the start.
      quelt_error_t rc = push_owner(1);
      if (rc != 0) return rc;
    } else if (previous_ == CORX_XML_EVENT_ELEMENT_START) {
      quelt_error_t rc = give_node(depth_);
      if (rc != 0) return rc;
    }
    quelt_error_t rc = element_name_.reserve(length + 1);
    if (rc != 0) return rc;
    // The name is copied and hashed in one pass: every node or value of this
    // element is added under that hash.
    uint32_t hash = kCorxHashtableHashSeed;
    for (size_t i = 0; i < length; ++i) {
      element_name_.data[i] = name[i];
      hash = corx_hashtable_hash_fold_step(hash, static_cast<unsigned char>(name[i]));
    }
    element_name_.data[length] = '\0';
    element_name_.length = length;
    element_hash_ = hash;
    depth_++;
    previous_ = CORX_XML_EVENT_ELEMENT_START;
    return 0;
  }

  // Appends the name and the decoded value to the pending attributes, which
  // stay packed and closed by an empty name.
  quelt_error_t attribute(const char* name, size_t name_length, const char* raw,
                          size_t raw_length) {
    const size_t used = pending_.length;
    quelt_error_t rc = pending_.reserve(used + name_length + raw_length + 3);
    if (rc != 0) return rc;
    char* p = pending_.data + used;
    memcpy(p, name, name_length);
    p[name_length] = '\0';
    char* out = p + name_length + 1;
    size_t decoded = raw_length;
    if (!memchr(raw, '&', raw_length)) {
      // Nothing to decode; the document holds no NUL before its end.
      memcpy(out, raw, raw_length);
    } else {
      // Decoding never lengthens a text, so the value and its NUL fit.
      decoded = raw_length + 1;
      rc = xml_unescape_range(raw, raw_length, &out, &decoded);
      if (rc != 0) return rc;
      // The value is the text up to its first NUL, as a string map keeps it.
      decoded = strnlen(out, decoded);
    }
    out[decoded] = '\0';
    pending_.length = used + name_length + 1 + decoded + 1;
    pending_.data[pending_.length] = '\0';
    return 0;
  }

  // The length of `t` without its trailing spaces: each space goes, and a
  // carriage return or line feed before a dropped space cuts the text there.
  static size_t trimmed_length(const char* t, size_t length) {
    while (length > 0 && t[length - 1] == ' ') {
      --length;
      if (length > 0 && (t[length - 1] == '\r' || t[length - 1] == '\n')) --length;
    }
    return length;
  }

  quelt_error_t text(const char* raw, size_t raw_length) {
    const char* t = raw;
    size_t length = raw_length;
    if (memchr(raw, '&', raw_length)) {
      quelt_error_t rc = text_.reserve(raw_length + 1);
      if (rc != 0) return rc;
      char* decoded = text_.data;
      length = raw_length + 1;
      rc = xml_unescape_range(raw, raw_length, &decoded, &length);
      if (rc != 0) return rc;
      t = decoded;
      // The value holds the text up to its first NUL.
      length = strnlen(t, trimmed_length(t, length));
    } else {
      // Nothing to decode: the value is cut from the document itself, which
      // holds no NUL before its end.
      length = trimmed_length(t, length);
    }
    quelt_error_t rc =
        hdo_value_add_text(carver_, current_, element_name(), t, length,
                           pending_.length ? pending_.data : nullptr, pending_.length + 1);
    if (rc != 0) return rc;
    pending_.length = 0;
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
      // The new node takes the pending attributes into its own block.
      corx_hdo_node* made = nullptr;
      quelt_error_t rc = hdo_node_make(carver_, pending_.length ? pending_.data : nullptr,
                                       pending_.length + 1, &made);
      if (rc != 0) return rc;
      HdoNodeHandle node(made);
      rc = push_owner(depth);
      if (rc != 0) return rc;
      rc = hdo_child_adopt(current_, element_name(), made);
      if (rc != 0) {
        owner_count_--;
        return rc;
      }
      // The tree holds the node now; the top node's handle keeps it alive.
      current_ = node.release();
      pending_.length = 0;
    }
    root_pending_ = false;
    return attach_pending();
  }

  quelt_error_t attach_pending() {
    if (!pending_.length) return 0;
    const size_t size = pending_.length + 1;
    char* pairs = static_cast<char*>(mem_alloc(size));
    if (!pairs) return HDO_FAIL(kHdoNoMemory);
    memcpy(pairs, pending_.data, size);
    quelt_error_t rc = hdo_node_pairs_set(current_, pairs);
    if (rc != 0) return rc;
    pending_.length = 0;
    return 0;
  }

  quelt_error_t push_owner(uint32_t depth) {
    if (owner_count_ == owner_capacity_) {
      const size_t grown = owner_capacity_ * 2;
      uint32_t* p;
      if (owners_ == inline_owners_) {
        p = static_cast<uint32_t*>(mem_alloc(grown * sizeof(uint32_t)));
        if (p) memcpy(p, owners_, owner_count_ * sizeof(uint32_t));
      } else {
        p = static_cast<uint32_t*>(mem_realloc(owners_, grown * sizeof(uint32_t)));
      }
      if (!p) return HDO_FAIL(kHdoNoMemory);
      owners_ = p;
      owner_capacity_ = grown;
    }
    owners_[owner_count_++] = depth;
    return 0;
  }

  HdoName element_name() const { return {element_name_.data, element_name_.length, element_hash_}; }

  static char* corx_string_dup_n(const char* s, size_t n) {
    char* p = static_cast<char*>(mem_alloc(n + 1));
    if (!p) return nullptr;
    memcpy(p, s, n);
    p[n] = '\0';
    return p;
  }

  HdoCarver* carver_;
  corx_hdo_node* current_;
  // Attributes waiting for their owner: packed pairs, `length` bytes
  // before the closing empty name (0: none).
  Scratch pending_;
  uint32_t previous_ = 0;
  char* root_name_ = nullptr;
  bool keep_root_name_;
  bool root_seen_ = false;
  bool root_pending_ = false;
  Scratch element_name_;
  uint32_t element_hash_ = 0;
  Scratch text_;
  uint32_t depth_ = 0;
  // Depths of the open elements that own a node, innermost last.
  static constexpr size_t kInlineOwners = 32;
  uint32_t inline_owners_[kInlineOwners];
  uint32_t* owners_ = inline_owners_;
  size_t owner_count_ = 0;
  size_t owner_capacity_ = kInlineOwners;
};

}  // namespace

extern "C" quelt_error_t corx_hdo_create_from_xml(const char* xml, corx_hdo_node** out_tree,
                                                  char** out_root_name) {
  if (!hdo_started()) return HDO_FAIL(kHdoNotInited);
  if (!xml || !out_tree) return HDO_FAIL(kHdoInvalidArg);
  // The records it carves keep their chunks alive after it is gone.
  HdoCarver carver;
  corx_hdo_node* made = nullptr;
  quelt_error_t rc = hdo_node_make(&carver, nullptr, 0, &made);
  if (rc != 0) return rc;
  HdoNodeHandle top(made);
  Builder builder(&carver, made, out_root_name != nullptr);
  rc = corx_xml_parse_string(xml, &Builder::on_event, &builder);
  if (rc != 0) return HDO_FAIL(rc);
  *out_tree = top.release();
  if (out_root_name) *out_root_name = builder.take_root_name();
  return 0;
}
