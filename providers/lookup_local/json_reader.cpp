// JsonDoc: a recursive-descent JSON reader into an arena of host memory.
#include "json_reader.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "corx_mem.h"
#include "fold.h"
#include "local_internal.h"

// Reads a whole JSON text in one recursive pass and builds a tree of nodes and strings in a chain
// of memory blocks that the document owns. JsonDoc::parse drives a short-lived Parser over the
// text; value() picks a reader by the first character, and array() and object() call back into
// value() for what they contain. Nodes and decoded strings come from JsonDoc::allocate, so they
// are never freed singly and live until the document is destroyed. The first failure is recorded
// with its line and path, a null pointer then unwinds the recursion, and parse() turns the record
// into a message.
struct JsonDoc::Block {
  Block* next;
  size_t used;
  size_t size;
  // The block's bytes follow the header.
};

namespace {

// Usual capacity of a block, without its header; allocate() exceeds it only for a single request
// that is larger.
constexpr size_t kBlockSize = 64 * 1024;

// Holds the cursor p_, the current line and the path of the value being read. A reader function
// that fails returns null after fail() has stored the reason, so callers only pass the null on.
class Parser {
 public:
  Parser(JsonDoc* doc, const char* text, size_t length) : doc_(doc), p_(text), end_(text + length) {}

  // Writes `out` only when one value spans the whole text apart from surrounding white space; an
  // empty text fails in value() with "unexpected end of text".
  quelt_error_t run(JsonNode** out) {
    path_.append("$");
    JsonNode* root = value(0);
    if (!root) return failure();
    skip_space();
    if (p_ != end_) return fail("unexpected text after the document");
    *out = root;
    return 0;
  }

  // A null result alone does not say why reading stopped; no_memory_ separates a failed allocation
  // from bad syntax.
  quelt_error_t failure() const { return no_memory_ ? LOCALERR_NO_MEMORY : LOCALERR_INVALID_FORMAT; }
  const char* error() const { return error_; }
  uint32_t line() const { return line_; }
  const char* path() const { return path_.text(); }

 private:
  // Only the first call records anything, so a later one cannot replace the original place. The
  // path is copied at once because path_ is a working buffer that changes as values are read.
  quelt_error_t fail(const char* what) {
    if (!error_) {
      error_ = what;
      error_line_ = line_;
      snprintf(error_path_, sizeof error_path_, "%s", path_.text());
    }
    return LOCALERR_INVALID_FORMAT;
  }

  JsonNode* null_fail(const char* what) {
    fail(what);
    return nullptr;
  }

  // The only place that advances line_. That is enough because string() refuses raw control
  // characters, so a newline can pass only between tokens.
  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) {
      if (*p_ == '\n') ++line_;
      ++p_;
    }
  }

  // Must be called before the value's characters are consumed, so that `line` is the line the
  // value starts on. Arena memory comes unset; the memset gives null links, zero count and a null
  // key.
  JsonNode* node(JsonType type) {
    auto* n = static_cast<JsonNode*>(doc_->allocate(sizeof(JsonNode)));
    if (!n) {
      no_memory_ = true;
      return null_fail("out of memory");
    }
    memset(n, 0, sizeof *n);
    n->type = type;
    n->line = line_;
    return n;
  }

  // Moves p_ only on a match, so several words can be tried in turn. What follows the word is left
  // to the caller: for "trueish", `true` is read and run() then refuses the rest.
  bool literal(const char* word) {
    size_t n = strlen(word);
    if (static_cast<size_t>(end_ - p_) < n || memcmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }

  static void put_utf8(TextBuf* out, uint32_t c) {
    char b[4];
    size_t n;
    if (c < 0x80) {
      b[0] = static_cast<char>(c);
      n = 1;
    } else if (c < 0x800) {
      b[0] = static_cast<char>(0xC0 | (c >> 6));
      b[1] = static_cast<char>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      b[0] = static_cast<char>(0xE0 | (c >> 12));
      b[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      b[2] = static_cast<char>(0x80 | (c & 0x3F));
      n = 3;
    } else {
      b[0] = static_cast<char>(0xF0 | (c >> 18));
      b[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      b[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      b[3] = static_cast<char>(0x80 | (c & 0x3F));
      n = 4;
    }
    out->append(b, n);
  }

  // Reads exactly four hex digits of either case, and leaves p_ where it was if there are fewer or
  // one is not a digit.
  bool hex4(uint32_t* out) {
    if (end_ - p_ < 4) return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = p_[i];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    p_ += 4;
    *out = v;
    return true;
  }

  // Reads a string (the opening quote is at p_) into arena memory.
  const char* string() {
    // The text is decoded into a growing buffer first, since its final length is known only at the
    // closing quote, and then copied to the arena in one piece.
    ++p_;
    TextBuf buf;
    while (true) {
      if (p_ >= end_) {
        fail("unterminated string");
        return nullptr;
      }
      // Unsigned, because with a signed char the bytes of multi-byte UTF-8 would be negative and
      // fail the control character test below.
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        break;
      }
      if (c < 0x20) {
        fail("control character in a string");
        return nullptr;
      }
      if (c != '\\') {
        buf.append(p_, 1);
        ++p_;
        continue;
      }
      ++p_;
      if (p_ >= end_) {
        fail("unterminated string");
        return nullptr;
      }
      char e = *p_++;
      switch (e) {
        case '"':
          buf.append("\"", 1);
          break;
        case '\\':
          buf.append("\\", 1);
          break;
        case '/':
          buf.append("/", 1);
          break;
        case 'b':
          buf.append("\b", 1);
          break;
        case 'f':
          buf.append("\f", 1);
          break;
        case 'n':
          buf.append("\n", 1);
          break;
        case 'r':
          buf.append("\r", 1);
          break;
        case 't':
          buf.append("\t", 1);
          break;
        case 'u': {
          uint32_t u = 0;
          if (!hex4(&u)) {
            fail("bad \\u escape");
            return nullptr;
          }
          // A code point above 0xFFFF is written as two escapes, high half first; the low half
          // must follow directly.
          if (u >= 0xD800 && u <= 0xDBFF) {
            uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
              fail("lone surrogate in \\u escape");
              return nullptr;
            }
            p_ += 2;
            if (!hex4(&low) || low < 0xDC00 || low > 0xDFFF) {
              fail("lone surrogate in \\u escape");
              return nullptr;
            }
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          } else if (u >= 0xDC00 && u <= 0xDFFF) {
            fail("lone surrogate in \\u escape");
            return nullptr;
          }
          // Node texts and keys are plain NUL-terminated strings without a length, so an embedded
          // NUL would cut them short and make different keys compare equal.
          if (u == 0) {
            fail("NUL character in a string");
            return nullptr;
          }
          put_utf8(&buf, u);
          break;
        }
        default:
          fail("bad escape in a string");
          return nullptr;
      }
    }
    // The appends above are not checked one by one; this single test must come before the buffer
    // is used.
    if (!buf.ok()) {
      no_memory_ = true;
      fail("out of memory");
      return nullptr;
    }
    auto* copy = static_cast<char*>(doc_->allocate(buf.length() + 1));
    if (!copy) {
      no_memory_ = true;
      fail("out of memory");
      return nullptr;
    }
    memcpy(copy, buf.text(), buf.length() + 1);
    return copy;
  }

  // Checks the JSON grammar by hand before any conversion, because strtod alone also takes forms
  // JSON forbids, such as "+1", ".5" or "inf".
  JsonNode* number() {
    JsonNode* n = node(JSON_NUMBER);
    if (!n) return nullptr;
    const char* start = p_;
    bool integral = true;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ >= end_ || *p_ < '0' || *p_ > '9') return null_fail("bad number");
    // A leading zero may not be followed by another digit: "0" and "0.5" pass, "01" and "-01" do
    // not.
    if (*p_ == '0' && p_ + 1 < end_ && p_[1] >= '0' && p_[1] <= '9') return null_fail("bad number");
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    if (p_ < end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (p_ >= end_ || *p_ < '0' || *p_ > '9') return null_fail("bad number");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ >= end_ || *p_ < '0' || *p_ > '9') return null_fail("bad number");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    char digits[64];
    size_t len = static_cast<size_t>(p_ - start);
    if (len >= sizeof digits) {
      integral = false;
      n->number = 0;
    } else {
      // The input need not end in a NUL, which strtod and strtoll require, hence the terminated
      // copy.
      memcpy(digits, start, len);
      digits[len] = 0;
      n->number = strtod(digits, nullptr);
      // Eighteen digits always fit in 64 bits.
      if (integral && len <= 18) {
        // The length counts a minus sign too, so a negative number gets here with at most 17
        // digits. Longer integers keep only `number`.
        n->integer = strtoll(digits, nullptr, 10);
      } else {
        integral = false;
      }
    }
    n->integral = integral;
    return n;
  }

  // The root has depth 0 and each container passes depth + 1, so depth 64 is still read and 65 is
  // refused. This bounds the recursion and thus the stack used.
  JsonNode* value(int depth) {
    if (depth > JSON_MAX_DEPTH) return null_fail("nesting too deep");
    skip_space();
    if (p_ >= end_) return null_fail("unexpected end of text");
    char c = *p_;
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"') {
      JsonNode* n = node(JSON_STRING);
      if (!n) return nullptr;
      n->text = string();
      // An empty string is a non-null pointer to a NUL, so null here means failure only.
      return n->text ? n : nullptr;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    if (literal("true") || literal("false")) {
      JsonNode* n = node(JSON_BOOL);
      // Tells which word matched from its last two letters: "true" ends in "ue", "false" in "se".
      if (n) n->boolean = p_[-1] == 'e' && p_[-2] == 'u';
      return n;
    }
    if (literal("null")) return node(JSON_NULL);
    return null_fail("unexpected character");
  }

  // `tail` points at the link to fill next, first a->first and then the last element's `next`, so
  // elements keep text order without a walk.
  JsonNode* array(int depth) {
    JsonNode* a = node(JSON_ARRAY);
    if (!a) return nullptr;
    ++p_;
    skip_space();
    JsonNode** tail = &a->first;
    // Emptiness is tested only here. After a comma the loop demands a value, so "[1,]" is refused.
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return a;
    }
    while (true) {
      // The index is on the path only while its element is read. For {"a":[1,x]} the failure is
      // reported at $.a[1]; once truncated, a missing comma is reported at the array itself.
      size_t mark = path_.length();
      path_.appendf("[%u]", a->count);
      JsonNode* v = value(depth + 1);
      if (!v) return nullptr;
      truncate(mark);
      *tail = v;
      tail = &v->next;
      ++a->count;
      skip_space();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        continue;
      }
      if (p_ < end_ && *p_ == ']') {
        ++p_;
        return a;
      }
      return null_fail("expected ',' or ']'");
    }
  }

  JsonNode* object(int depth) {
    JsonNode* o = node(JSON_OBJECT);
    if (!o) return nullptr;
    ++p_;
    skip_space();
    JsonNode** tail = &o->first;
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return o;
    }
    while (true) {
      skip_space();
      if (p_ >= end_ || *p_ != '"') return null_fail("expected a member name");
      const char* key = string();
      if (!key) return nullptr;
      if (JsonDoc::member(o, key)) return null_fail("duplicate member name");
      skip_space();
      if (p_ >= end_ || *p_ != ':') return null_fail("expected ':'");
      ++p_;
      size_t mark = path_.length();
      path_.appendf(".%s", key);
      JsonNode* v = value(depth + 1);
      if (!v) return nullptr;
      truncate(mark);
      // Set before the member is linked, because the duplicate search reads the key of every
      // linked member.
      v->key = key;
      *tail = v;
      tail = &v->next;
      ++o->count;
      skip_space();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        continue;
      }
      if (p_ < end_ && *p_ == '}') {
        ++p_;
        return o;
      }
      return null_fail("expected ',' or '}'");
    }
  }

  void truncate(size_t length) { path_.truncate(length); }

 public:
  // Zero means nothing recorded, as lines count from 1.
  uint32_t error_line_ = 0;
  // A path longer than 255 bytes is cut.
  char error_path_[256] = {0};

 private:
  JsonDoc* doc_;
  const char* p_;
  const char* end_;
  uint32_t line_ = 1;
  TextBuf path_;
  const char* error_ = nullptr;
  bool no_memory_ = false;
};

}  // namespace

// Frees whole blocks, which ends the life of all nodes, texts and keys at once; no pointer from
// root() may be used afterwards.
JsonDoc::~JsonDoc() {
  while (blocks_) {
    Block* next = blocks_->next;
    mem_free(blocks_);
    blocks_ = next;
  }
}

void* JsonDoc::allocate(size_t size) {
  // Rounds up to a multiple of 8 so the next piece stays aligned for pointers and doubles: 13
  // becomes 16.
  size = (size + 7) & ~static_cast<size_t>(7);
  if (!blocks_ || blocks_->size - blocks_->used < size) {
    // A request of 70000 bytes gets a block of just that size. The new block becomes the head, and
    // space left in the previous one is not used again.
    size_t want = size > kBlockSize ? size : kBlockSize;
    auto* b = static_cast<Block*>(mem_alloc(sizeof(Block) + want));
    if (!b) return nullptr;
    b->next = blocks_;
    b->used = 0;
    b->size = want;
    blocks_ = b;
  }
  void* p = reinterpret_cast<char*>(blocks_ + 1) + blocks_->used;
  blocks_->used += size;
  return p;
}

// Null or a non-object gives null, so lookups can be chained without testing each step. Names are
// matched exactly, including case.
const JsonNode* JsonDoc::member(const JsonNode* object, const char* key) {
  if (!object || object->type != JSON_OBJECT) return nullptr;
  for (const JsonNode* m = object->first; m; m = m->next) {
    if (strcmp(m->key, key) == 0) return m;
  }
  return nullptr;
}

// Strings are copied, so `text` may go once this returns. On failure root_ keeps its former value,
// and nodes already built stay in the arena until the document goes.
quelt_error_t JsonDoc::parse(const char* text, size_t length, char* message, size_t message_size) {
  if (!text) return LOCALERR_INVALID_ARG;
  // A byte-order mark some editors write at the start is not part of the
  // document.
  if (length >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
    text += 3;
    length -= 3;
  }
  Parser parser(this, text, length);
  JsonNode* root = nullptr;
  quelt_error_t rc = parser.run(&root);
  if (rc) {
    if (message && message_size) {
      snprintf(message, message_size, "%u: %s: %s", parser.error_line_ ? parser.error_line_ : parser.line(),
               parser.error_path_[0] ? parser.error_path_ : "$", parser.error() ? parser.error() : "bad JSON");
    }
    return rc;
  }
  root_ = root;
  return 0;
}
