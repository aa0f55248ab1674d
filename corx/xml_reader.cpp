// corx_xml_parse_string, corx_xml_parse_stream and corx_xml_unescape: the
// scanner, the document and element grammar, the events and the decoder of
// references.
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "corx_lock.h"
#include "corx_mem.h"
#include "corx_package.h"
#include "xml_internal.h"

namespace {

constexpr const char* kSource = "corx_xml_glue";

constexpr quelt_error_t kInvalidArg = QUELT_ERR(QUELT_PKG_XML, QUELT_CODE_INVALID_ARG);
constexpr quelt_error_t kNoMemory = QUELT_ERR(QUELT_PKG_XML, QUELT_CODE_NO_MEMORY);
constexpr quelt_error_t kNotInited = QUELT_ERR(QUELT_PKG_XML, QUELT_CODE_NOT_INITED);
constexpr quelt_error_t kUnsupported = QUELT_ERR(QUELT_PKG_XML, QUELT_CODE_UNSUPPORTED);
constexpr quelt_error_t kSyntax = QUELT_ERR(QUELT_PKG_XML, QUELT_CODE_XML_SYNTAX);
constexpr quelt_error_t kInvalidChar = QUELT_ERR(QUELT_PKG_XML, QUELT_CODE_XML_INVALID_CHAR);
constexpr quelt_error_t kTruncated = QUELT_ERR(QUELT_PKG_XML, QUELT_CODE_XML_TRUNCATED);
constexpr quelt_error_t kEndOfData = QUELT_WARN(QUELT_PKG_XML, QUELT_CODE_END_OF_DATA);

constexpr size_t kStreamStartSize = 64;
// Open elements kept without allocating.
constexpr size_t kInlineDepth = 32;

quelt_error_t logged(quelt_error_t code, uint32_t line) {
  if (QUELT_IS_ERROR(code) && QUELT_LOG_ENABLED(code, QUELT_LOG_ERROR)) {
    log_write(line, kSource, QUELT_LOG_ERROR, code, nullptr);
  }
  return code;
}

#define XML_FAIL(code) logged((code), __LINE__)

// Byte classes.
constexpr uint8_t kClassName = 1;
constexpr uint8_t kClassSpace = 2;

struct ByteClasses {
  uint8_t of[256];
  constexpr ByteClasses() : of() {
    for (int c = 9; c <= 13; ++c) of[c] = kClassSpace;
    of[static_cast<int>(' ')] = kClassSpace;
    for (int c = '0'; c <= '9'; ++c) of[c] = kClassName;
    for (int c = 'A'; c <= 'Z'; ++c) of[c] = kClassName;
    for (int c = 'a'; c <= 'z'; ++c) of[c] = kClassName;
    for (char c : {'-', '.', ':', '_'}) of[static_cast<uint8_t>(c)] = kClassName;
  }
};
constexpr ByteClasses kClasses;

inline bool is_name_byte(char c) { return kClasses.of[static_cast<uint8_t>(c)] == kClassName; }
inline bool is_space_byte(char c) { return kClasses.of[static_cast<uint8_t>(c)] == kClassSpace; }

// The end of the run of name bytes (or white space) at p. The byte at the
// buffer's count is a NUL, which is neither, so the runs need no bound.
// The runs are short and regular, where a plain loop beats a vector test.
inline size_t name_end(const char* b, size_t p) {
  while (is_name_byte(b[p])) ++p;
  return p;
}
inline size_t skip_space(const char* b, size_t p) {
  while (is_space_byte(b[p])) ++p;
  return p;
}

// The offset of the first `c` in [p, n), or n when there is none. Sixteen
// bytes are compared at a time while sixteen remain, so nothing past n is
// read.
inline size_t find_byte(const char* b, size_t p, size_t n, char c) {
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi8(c);
  while (n - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p));
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, needle)));
    if (m != 0) return p + static_cast<size_t>(__builtin_ctz(m));
    p += 16;
  }
#endif
  const void* q = memchr(b + p, c, n - p);
  return q ? static_cast<size_t>(static_cast<const char*>(q) - b) : n;
}

bool xml_started() { return corx_package_count(CORX_PACKAGE_XML) != 0; }

// ---- input ------------------------------------------------------------------

// Pulls more bytes from the stream: drops what no token needs any more,
// grows the buffer when it is full, and sets at_end when the stream is
// exhausted.
quelt_error_t refill(XmlReader& r) {
  if (!r.stream) {
    r.at_end = true;
    return 0;
  }
  size_t keep = r.token_start < r.position ? r.token_start : r.position;
  if (r.saved_start < keep) keep = r.saved_start;
  if (r.pinned < keep) keep = r.pinned;
  if (keep > 0) {
    memmove(r.buffer, r.buffer + keep, r.count - keep);
    r.count -= keep;
    r.buffer[r.count] = '\0';
    r.position -= keep;
    r.token_start -= keep;
    if (r.saved_start != kXmlNoOffset) r.saved_start -= keep;
    if (r.pinned != kXmlNoOffset) r.pinned -= keep;
  }
  if (r.count == r.capacity) {
    char* grown = static_cast<char*>(mem_realloc(r.buffer, r.capacity * 2 + 1));
    if (!grown) return XML_FAIL(kNoMemory);
    r.buffer = grown;
    r.capacity *= 2;
  }
  size_t got = 0;
  quelt_error_t rc = r.stream->read(r.stream->data, r.buffer + r.count, r.capacity - r.count, &got);
  if (rc != 0) return rc;
  if (got == 0 || got > r.capacity - r.count) {
    r.at_end = true;
  } else {
    r.count += got;
  }
  r.buffer[r.count] = '\0';
  return 0;
}

// Makes `n` bytes from the position available when the input has them;
// returns whether it has.
quelt_error_t have(XmlReader& r, size_t n, bool* out_have) {
  while (r.count - r.position < n && !r.at_end) {
    quelt_error_t rc = refill(r);
    if (rc != 0) return rc;
  }
  *out_have = r.count - r.position >= n;
  return 0;
}

inline quelt_error_t token(XmlReader& r, uint32_t kind, size_t start, size_t length) {
  r.token_kind = kind;
  r.token_start = start;
  r.token_length = length;
  return 0;
}

// ---- scanner ------------------------------------------------------------------

// Reads the next token into r.token_*, running the state machine from
// r.state at r.position. End of input outside comment markup gives token
// kEnd with the END_OF_DATA warning.
[[gnu::noinline]] quelt_error_t next_token(XmlReader& r) {
  r.token_kind = kXmlTokenNone;
  r.token_start = r.position;
  for (;;) {
    if (r.position >= r.count) {
      if (!r.at_end) {
        quelt_error_t rc = refill(r);
        if (rc != 0) return rc;
        continue;
      }
      if (r.state == kXmlComment) return XML_FAIL(kTruncated);
      r.token_kind = kXmlTokenEnd;
      r.token_length = 0;
      return kEndOfData;
    }
    const char c = r.buffer[r.position];
    // The states between tokens come first and are told by plain branches,
    // which predict better than the table of the switch.
    if (r.state == kXmlMarkup) {
      if (is_space_byte(c)) {
        size_t p = r.position + 1;
        while (p < r.count && is_space_byte(r.buffer[p])) ++p;
        r.position = p;
        r.token_start = p;
      } else if (is_name_byte(c)) {
        // The name is scanned at once when the input holds its end;
        // otherwise the name state goes on after the refill.
        const char* b = r.buffer;
        const size_t start = r.position;
        size_t p = start + 1;
        while (p < r.count && is_name_byte(b[p])) ++p;
        r.position = p;
        r.token_start = start;
        if (p < r.count) return token(r, kXmlTokenText, start, p - start);
        r.state = kXmlName;
      } else if (c == '"') {
        const size_t open = ++r.position;
        if (open >= r.count) {
          r.state = kXmlQuoteOpen;
          continue;
        }
        if (r.buffer[open] == '"') {
          r.position++;
          return token(r, kXmlTokenText, open, 0);
        }
        r.token_start = open;
        const void* q = memchr(r.buffer + open, '"', r.count - open);
        if (!q) {
          r.position = r.count;
          r.state = kXmlQuoted;
          continue;
        }
        const size_t end = static_cast<size_t>(static_cast<const char*>(q) - r.buffer);
        r.position = end + 1;
        return token(r, kXmlTokenText, open, end - open);
      } else if (c == '/') {
        r.position++;
        r.state = kXmlAfterSlash;
      } else if (c == '<') {
        r.position++;
        // A start or end tag is told at once when the next byte is there;
        // '!', '?' and the end of the input go through the after-'<' state.
        if (r.position < r.count) {
          const char n = r.buffer[r.position];
          if (n == '/') {
            r.position++;
            return token(r, kXmlTokenEndOpen, r.position - 2, 2);
          }
          if (n != '!' && n != '?') return token(r, kXmlTokenOpen, r.position - 1, 1);
        }
        r.state = kXmlAfterLt;
      } else if (c == '=') {
        r.position++;
        return token(r, kXmlTokenEquals, r.position - 1, 1);
      } else if (c == '>') {
        r.position++;
        r.state = kXmlContent;
        return token(r, kXmlTokenClose, r.position - 1, 1);
      } else if (c == '?') {
        bool two = false;
        quelt_error_t rc = have(r, 2, &two);
        if (rc != 0) return rc;
        if (!two || r.buffer[r.position + 1] != '>') return XML_FAIL(kInvalidChar);
        r.position += 2;
        r.state = kXmlContent;
        r.in_declaration = false;
        return token(r, kXmlTokenDeclEnd, r.position - 2, 2);
      } else {
        return XML_FAIL(kInvalidChar);
      }
      continue;
    }
    if (r.state == kXmlContent) {
      size_t p = r.position;
      while (is_space_byte(r.buffer[p]) && ++p < r.count) {
      }
      r.position = p;
      r.token_start = p;
      if (p >= r.count) continue;
      if (r.buffer[p] == '<') {
        r.state = kXmlMarkup;
        continue;
      }
      // Text runs to the next '<'.
      const void* q = memchr(r.buffer + p, '<', r.count - p);
      if (!q) {
        r.position = r.count;
        r.state = kXmlTextMore;
        continue;
      }
      const size_t end = static_cast<size_t>(static_cast<const char*>(q) - r.buffer);
      r.position = end;
      r.state = kXmlMarkup;
      return token(r, kXmlTokenText, p, end - p);
    }
    switch (r.state) {
      case kXmlAfterLt:
        if (c == '!') {
          bool three = false;
          quelt_error_t rc = have(r, 3, &three);
          if (rc != 0) return rc;
          const size_t left = r.count - r.position;
          if (left >= 2 && r.buffer[r.position + 1] != '-') return XML_FAIL(kUnsupported);
          if (left >= 3 && r.buffer[r.position + 2] != '-') return XML_FAIL(kSyntax);
          if (!three) return XML_FAIL(kTruncated);
          r.position += 3;
          r.state = kXmlComment;
        } else if (c == '/') {
          r.position++;
          r.state = kXmlMarkup;
          return token(r, kXmlTokenEndOpen, r.position - 2, 2);
        } else if (c == '?') {
          bool four = false;
          quelt_error_t rc = have(r, 4, &four);
          if (rc != 0) return rc;
          r.state = kXmlMarkup;
          if (four && memcmp(r.buffer + r.position + 1, "xml", 3) == 0) {
            r.position++;
            r.in_declaration = true;
            return token(r, kXmlTokenOpen, r.position - 2, 2);
          }
          return token(r, kXmlTokenOpen, r.position - 1, 1);
        } else {
          r.state = kXmlMarkup;
          return token(r, kXmlTokenOpen, r.position - 1, 1);
        }
        break;
      case kXmlNameStart:
        if (!is_name_byte(c)) return XML_FAIL(kInvalidChar);
        r.token_start = r.position++;
        r.state = kXmlName;
        break;
      case kXmlName: {
        size_t p = r.position;
        const char* b = r.buffer;
        while (p < r.count && is_name_byte(b[p])) ++p;
        r.position = p;
        if (p < r.count) {
          r.state = kXmlMarkup;
          return token(r, kXmlTokenText, r.token_start, p - r.token_start);
        }
        break;
      }
      case kXmlQuoteOpen:
        if (c == '"') {
          r.position++;
          r.state = kXmlMarkup;
          return token(r, kXmlTokenText, r.position - 1, 0);
        }
        r.token_start = r.position;
        r.state = kXmlQuoted;
        break;
      case kXmlQuoted: {
        const void* q = memchr(r.buffer + r.position, '"', r.count - r.position);
        if (!q) {
          r.position = r.count;
          break;
        }
        const size_t end = static_cast<size_t>(static_cast<const char*>(q) - r.buffer);
        r.position = end + 1;
        r.state = kXmlMarkup;
        return token(r, kXmlTokenText, r.token_start, end - r.token_start);
      }
      case kXmlText:
      case kXmlTextMore: {
        const void* q = memchr(r.buffer + r.position, '<', r.count - r.position);
        if (!q) {
          r.position = r.count;
          r.state = kXmlTextMore;
          break;
        }
        const size_t end = static_cast<size_t>(static_cast<const char*>(q) - r.buffer);
        r.position = end;
        r.state = kXmlMarkup;
        return token(r, kXmlTokenText, r.token_start, end - r.token_start);
      }
      case kXmlAfterSlash:
        if (c == '>') {
          r.position++;
          // Content goes on after an empty-element tag.
          r.state = kXmlContent;
          return token(r, kXmlTokenEmptyEnd, r.position - 2, 2);
        }
        r.state = kXmlMarkup;
        return token(r, kXmlTokenSlash, r.position - 1, 1);
      case kXmlComment: {
        const void* q = memchr(r.buffer + r.position, '-', r.count - r.position);
        if (!q) {
          r.position = r.count;
          r.token_start = r.position;
          break;
        }
        r.position = static_cast<size_t>(static_cast<const char*>(q) - r.buffer);
        r.token_start = r.position;
        bool three = false;
        quelt_error_t rc = have(r, 3, &three);
        if (rc != 0) return rc;
        if (r.count - r.position >= 2 && r.buffer[r.position + 1] != '-') {
          r.position++;
          r.token_start = r.position;
          break;
        }
        if (!three) return XML_FAIL(kTruncated);
        if (r.buffer[r.position + 2] != '>') return XML_FAIL(kSyntax);
        r.position += 3;
        r.token_start = r.position;
        // A comment may stand between pieces of content.
        r.state = kXmlContent;
        break;
      }
      default:
        return XML_FAIL(kSyntax);
    }
  }
}

// ---- grammar -------------------------------------------------------------------

// h = h * 65599 + b over the bytes, modulo 2^32. Four bytes are folded in
// at a time with the powers of the factor, so the products do not wait on
// one another; the result is the same.
inline uint32_t name_hash(const char* p, size_t n) {
  constexpr uint32_t k1 = 65599u;
  constexpr uint32_t k2 = k1 * k1;
  constexpr uint32_t k3 = k2 * k1;
  constexpr uint32_t k4 = k3 * k1;
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  uint32_t h = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    h = h * k4 + b[i] * k3 + b[i + 1] * k2 + b[i + 2] * k1 + b[i + 3];
  }
  for (; i < n; ++i) h = h * k1 + b[i];
  return h;
}

// The hashes of the open elements.
class HashStack {
 public:
  HashStack() = default;
  ~HashStack() {
    if (items_ != inline_) mem_free(items_);
  }
  HashStack(const HashStack&) = delete;
  HashStack& operator=(const HashStack&) = delete;

  quelt_error_t push(uint32_t h) {
    if (size_ == capacity_) {
      const size_t grown = capacity_ * 2;
      uint32_t* p = static_cast<uint32_t*>(mem_alloc(grown * sizeof(uint32_t)));
      if (!p) return XML_FAIL(kNoMemory);
      memcpy(p, items_, size_ * sizeof(uint32_t));
      if (items_ != inline_) mem_free(items_);
      items_ = p;
      capacity_ = grown;
    }
    items_[size_++] = h;
    return 0;
  }
  uint32_t top() const { return items_[size_ - 1]; }
  void pop() { --size_; }
  bool empty() const { return size_ == 0; }

 private:
  uint32_t inline_[kInlineDepth];
  uint32_t* items_ = inline_;
  size_t size_ = 0;
  size_t capacity_ = kInlineDepth;
};

class Parser {
 public:
  Parser(XmlReader& r, corx_xml_callback callback, void* data)
      : r_(r), callback_(callback), data_(data) {}

  quelt_error_t document() {
    // Prolog: the first byte after white space must open markup.
    for (;;) {
      r_.token_start = r_.position;
      bool one = false;
      quelt_error_t rc = have(r_, 1, &one);
      if (rc != 0) return rc;
      if (!one) return XML_FAIL(kSyntax);
      if (!is_space_byte(r_.buffer[r_.position])) break;
      r_.position++;
    }
    if (r_.buffer[r_.position] != '<') return XML_FAIL(kSyntax);
    bool five = false;
    quelt_error_t rc = have(r_, 5, &five);
    if (rc != 0) return rc;
    if (five && memcmp(r_.buffer + r_.position, "<?xml", 5) == 0) {
      rc = declaration();
      if (rc != 0) return rc;
    }
    return elements();
  }

 private:
  // The declaration's pseudo-attributes up to "?>"; anything irregular ends
  // it without an error.
  quelt_error_t declaration() {
    quelt_error_t rc = next_token(r_);  // "<?"
    if (rc != 0) return rc;
    rc = next_token(r_);
    if (rc != 0 || r_.token_kind != kXmlTokenText) return rc;
    for (;;) {
      rc = next_token(r_);
      if (rc != 0) return rc;
      if (r_.token_kind != kXmlTokenText) break;
      rc = next_token(r_);
      if (rc != 0 || r_.token_kind != kXmlTokenEquals) break;
      rc = next_token(r_);
      if (rc != 0 || r_.token_kind != kXmlTokenText) break;
    }
    r_.in_declaration = false;
    return rc;
  }

  // The root element and everything inside it, without recursion: the open
  // elements are the stack of their name hashes.
  //
  // The grammar knows at every step which state the scanner is in and which
  // token it expects, so the expected token is told from the bytes in the
  // buffer right here (b, n and p mirror the reader's buffer, count and
  // position). Everything else goes to next_token from the same state
  // and position, which gives the same token; its results are re-read from
  // the reader, since a refill may move the bytes. Offsets still needed
  // across such a call sit in saved_start or pinned, which a refill moves
  // with the bytes.
  quelt_error_t elements() {
    HashStack open;
    const corx_xml_callback callback = callback_;
    void* const data = data_;
    quelt_error_t rc = next_token(r_);
    if (rc != 0) return rc;
    if (r_.token_kind != kXmlTokenOpen) return XML_FAIL(kSyntax);
    const char* b = r_.buffer;
    size_t n = r_.count;
    size_t p = r_.position;
    size_t lt = r_.token_start;
    size_t lt_length = r_.token_length;
    auto slow = [&](uint32_t state) {
      r_.position = p;
      r_.state = state;
      const quelt_error_t status = next_token(r_);
      b = r_.buffer;
      n = r_.count;
      p = r_.position;
      return status;
    };
    // slow(), keeping `offset` valid across a refill.
    auto slow_keeping = [&](uint32_t state, size_t& offset) {
      r_.pinned = offset;
      const quelt_error_t status = slow(state);
      offset = r_.pinned;
      r_.pinned = kXmlNoOffset;
      return status;
    };
    for (;;) {
      // A start tag: its "<" is at lt and p follows it.
      size_t name = p;
      size_t name_length = name_end(b, p) - p;
      if (name_length != 0 && p + name_length < n) {
        p += name_length;
      } else {
        rc = slow_keeping(kXmlMarkup, lt);
        if (rc != 0) return rc;
        if (r_.token_kind != kXmlTokenText || r_.token_length == 0) return XML_FAIL(kSyntax);
        name = r_.token_start;
        name_length = r_.token_length;
      }
      const uint32_t h = name_hash(b + name, name_length);
      rc = callback(data, CORX_XML_EVENT_ELEMENT_START, b + lt, lt_length, b + name, name_length);
      if (rc != 0) return rc;
      // next_token inside the tag, keeping the element name and, when given,
      // the name of the attribute being read.
      auto slow_in_tag = [&](size_t* attribute) {
        r_.saved_start = name;
        if (attribute) r_.pinned = *attribute;
        const quelt_error_t status = slow(kXmlMarkup);
        name = r_.saved_start;
        if (attribute) *attribute = r_.pinned;
        r_.saved_start = kXmlNoOffset;
        r_.pinned = kXmlNoOffset;
        return status;
      };
      // Attributes, up to ">" or "/>".
      bool empty = false;
      for (;;) {
        p = skip_space(b, p);
        if (b[p] == '>') {
          ++p;
          break;
        }
        size_t attribute = p;
        size_t attribute_length = name_end(b, p) - p;
        if (attribute_length != 0 && p + attribute_length < n) {
          p += attribute_length;
        } else if (b[p] == '/' && b[p + 1] == '>') {
          rc = callback(data, CORX_XML_EVENT_ELEMENT_END, b + name, name_length, b + p, 2);
          if (rc != 0) return rc;
          p += 2;
          empty = true;
          break;
        } else {
          rc = slow_in_tag(nullptr);
          if (rc != 0) return rc;
          if (r_.token_kind == kXmlTokenClose) break;
          if (r_.token_kind == kXmlTokenEmptyEnd) {
            rc = callback(data, CORX_XML_EVENT_ELEMENT_END, b + name, name_length,
                          b + r_.token_start, r_.token_length);
            if (rc != 0) return rc;
            empty = true;
            break;
          }
          if (r_.token_kind != kXmlTokenText || r_.token_length == 0) return XML_FAIL(kSyntax);
          attribute = r_.token_start;
          attribute_length = r_.token_length;
        }
        p = skip_space(b, p);
        if (b[p] == '=') {
          ++p;
        } else {
          rc = slow_in_tag(&attribute);
          if (rc != 0) return rc;
          if (r_.token_kind != kXmlTokenEquals) return XML_FAIL(kSyntax);
        }
        p = skip_space(b, p);
        size_t value = p + 1;
        size_t close = b[p] == '"' ? find_byte(b, value, n, '"') : n;
        if (close < n) {
          p = close + 1;
        } else {
          rc = slow_in_tag(&attribute);
          if (rc != 0) return rc;
          if (r_.token_kind != kXmlTokenText) return XML_FAIL(kSyntax);
          value = r_.token_start;
          close = value + r_.token_length;
        }
        rc = callback(data, CORX_XML_EVENT_ATTRIBUTE, b + attribute, attribute_length, b + value,
                      close - value);
        if (rc != 0) return rc;
      }
      if (!empty) {
        rc = open.push(h);
        if (rc != 0) return rc;
      }
      // Content of the innermost open element, and the end tags that close
      // elements, until a start tag or the end of the root. The scanner is
      // in content here, or in markup at the '<' that ended a text, where
      // content behaves the same.
      for (;;) {
        if (open.empty()) return 0;
        p = skip_space(b, p);
        bool end_tag = false;
        if (b[p] == '<') {
          const char next = b[p + 1];
          if (next == '/') {
            p += 2;
            end_tag = true;
          } else if (next != '!' && next != '?' && p + 1 < n) {
            lt = p++;
            lt_length = 1;
            break;
          }
        } else if (p < n) {
          const size_t end = find_byte(b, p, n, '<');
          if (end < n) {
            rc = callback(data, CORX_XML_EVENT_TEXT, b + p, end - p, nullptr, 0);
            if (rc != 0) return rc;
            p = end;
            continue;
          }
        }
        if (!end_tag) {
          rc = slow(kXmlContent);
          if (rc != 0) return rc;
          if (r_.token_kind == kXmlTokenText) {
            rc = callback(data, CORX_XML_EVENT_TEXT, b + r_.token_start, r_.token_length, nullptr,
                          0);
            if (rc != 0) return rc;
            continue;
          }
          if (r_.token_kind == kXmlTokenOpen) {
            lt = r_.token_start;
            lt_length = r_.token_length;
            break;
          }
          if (r_.token_kind != kXmlTokenEndOpen) return XML_FAIL(kSyntax);
        }
        // An end tag: p follows its "</".
        size_t end_name = p;
        size_t end_name_length = name_end(b, p) - p;
        if (end_name_length != 0 && p + end_name_length < n) {
          p += end_name_length;
        } else {
          rc = slow(kXmlMarkup);
          if (rc != 0) return rc;
          if (r_.token_kind != kXmlTokenText || r_.token_length == 0) return XML_FAIL(kSyntax);
          end_name = r_.token_start;
          end_name_length = r_.token_length;
        }
        if (name_hash(b + end_name, end_name_length) != open.top()) return XML_FAIL(kSyntax);
        p = skip_space(b, p);
        size_t gt = p;
        if (b[p] == '>') {
          ++p;
        } else {
          rc = slow_keeping(kXmlMarkup, end_name);
          if (rc != 0) return rc;
          if (r_.token_kind != kXmlTokenClose) return XML_FAIL(kSyntax);
          gt = r_.token_start;
        }
        rc = callback(data, CORX_XML_EVENT_ELEMENT_END, b + end_name, end_name_length, b + gt, 1);
        if (rc != 0) return rc;
        open.pop();
      }
    }
  }

  XmlReader& r_;
  corx_xml_callback callback_;
  void* data_;
};

void reader_init(XmlReader& r) {
  memset(&r, 0, sizeof(r));
  r.state = kXmlMarkup;
  r.saved_start = kXmlNoOffset;
  r.pinned = kXmlNoOffset;
}

// The status of a whole parse: an early end of input is success.
quelt_error_t finish(quelt_error_t rc) {
  return QUELT_CODE(rc) == QUELT_CODE_END_OF_DATA ? 0 : rc;
}

// ---- references ------------------------------------------------------------------

struct Entity {
  const char* text;
  size_t length;
  char value;
};

constexpr Entity kEntities[] = {
    {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&amp;", 5, '&'}, {"&apos;", 6, '\''}, {"&quot;", 6, '"'},
};

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a character reference at `p` (left bytes remain); on success returns
// its length and the value.
size_t character_reference(const char* p, size_t left, uint64_t* out_value) {
  if (left < 4 || p[1] != '#') return 0;
  size_t i = 2;
  uint64_t value = 0;
  size_t digits = 0;
  if (p[2] == 'x') {
    for (i = 3; i < left; ++i, ++digits) {
      int d = hex_value(p[i]);
      if (d < 0) break;
      value = value * 16 + static_cast<uint64_t>(d);
    }
  } else {
    for (; i < left && p[i] >= '0' && p[i] <= '9'; ++i, ++digits) {
      value = value * 10 + static_cast<uint64_t>(p[i] - '0');
    }
  }
  if (digits == 0 || i >= left || p[i] != ';') return 0;
  *out_value = value;
  return i + 1;
}

// UTF-8 of up to six bytes; values of 2^31 and above have none.
size_t encode_utf8(uint64_t v, char out[6]) {
  if (v < 0x80) {
    out[0] = static_cast<char>(v);
    return 1;
  }
  static constexpr uint8_t kLead[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  size_t n;
  if (v < 0x800) {
    n = 2;
  } else if (v < 0x10000) {
    n = 3;
  } else if (v < 0x200000) {
    n = 4;
  } else if (v < 0x4000000) {
    n = 5;
  } else if (v < 0x80000000u) {
    n = 6;
  } else {
    return 0;
  }
  for (size_t i = n - 1; i > 0; --i) {
    out[i] = static_cast<char>(0x80 | (v & 0x3F));
    v >>= 6;
  }
  out[0] = static_cast<char>(kLead[n] | v);
  return n;
}

}  // namespace

extern "C" quelt_error_t corx_xml_parse_string(const char* text, corx_xml_callback callback,
                                               void* data) {
  if (!xml_started()) return XML_FAIL(kNotInited);
  if (!text || !text[0] || !callback) return XML_FAIL(kInvalidArg);
  const bool timed = QUELT_LOG_ENABLED(QUELT_PKG_XMLTIME << 16, QUELT_LOG_TRACE);
  const uint64_t started = timed ? corx_time_microseconds() : 0;
  const size_t length = strlen(text);
  XmlReader r;
  reader_init(r);
  // The reader never writes into a string-mode buffer.
  r.buffer = const_cast<char*>(text);
  r.capacity = length;
  r.count = length;
  r.at_end = true;
  Parser parser(r, callback, data);
  const quelt_error_t rc = finish(parser.document());
  if (timed) {
    log_write(0, nullptr, QUELT_LOG_TRACE, QUELT_PKG_XMLTIME << 16, "%s|%10llu|%s|%u|0x%08X|%s",
              "CNT", static_cast<unsigned long long>(corx_time_microseconds() - started),
              "xml parse str", static_cast<unsigned>(length + 1), rc, "");
  }
  return rc;
}

extern "C" quelt_error_t corx_xml_parse_stream(corx_xml_stream* stream, corx_xml_callback callback,
                                               void* data) {
  if (!xml_started()) return XML_FAIL(kNotInited);
  if (!stream || !stream->read || !callback) return XML_FAIL(kInvalidArg);
  HostBuffer<char> buffer(static_cast<char*>(mem_alloc(kStreamStartSize + 1)));
  if (!buffer) return XML_FAIL(kNoMemory);
  buffer.get()[0] = '\0';
  XmlReader r;
  reader_init(r);
  r.buffer = buffer.release();
  r.capacity = kStreamStartSize;
  r.stream = stream;
  Parser parser(r, callback, data);
  const quelt_error_t rc = finish(parser.document());
  mem_free(r.buffer);
  return rc;
}

extern "C" quelt_error_t corx_xml_unescape(const char* raw, size_t length, char** inout_buffer,
                                           size_t* inout_length) {
  if (!xml_started()) return XML_FAIL(kNotInited);
  return xml_unescape_range(raw, length, inout_buffer, inout_length);
}

quelt_error_t xml_unescape_range(const char* raw, size_t length, char** inout_buffer,
                                 size_t* inout_length) {
  if ((!raw && length) || !inout_buffer || !inout_length) return XML_FAIL(kInvalidArg);
  size_t capacity = *inout_length;
  char* out = *inout_buffer;
  if (capacity == 0) {
    out = static_cast<char*>(mem_alloc(length + 1));
    if (!out) return XML_FAIL(kNoMemory);
    capacity = length + 1;
    *inout_buffer = out;
  } else if (!out) {
    return XML_FAIL(kInvalidArg);
  }
  size_t o = 0;
  size_t i = 0;
  while (i < length && o < capacity) {
    const char* amp = static_cast<const char*>(memchr(raw + i, '&', length - i));
    size_t run = (amp ? static_cast<size_t>(amp - raw) : length) - i;
    if (run > capacity - o) run = capacity - o;
    // memmove: the output may be the input itself, never ahead of it.
    if (run) memmove(out + o, raw + i, run);
    o += run;
    i += run;
    if (i >= length || o >= capacity) break;
    const size_t left = length - i;
    const char* p = raw + i;
    bool done = false;
    for (const Entity& e : kEntities) {
      if (left >= e.length && memcmp(p, e.text, e.length) == 0) {
        out[o++] = e.value;
        i += e.length;
        done = true;
        break;
      }
    }
    if (done) continue;
    uint64_t value = 0;
    const size_t used = character_reference(p, left, &value);
    if (used == 0) {
      out[o++] = '&';
      i++;
      continue;
    }
    char bytes[6];
    const size_t n = encode_utf8(value, bytes);
    for (size_t k = 0; k < n && o < capacity; ++k) out[o++] = bytes[k];
    i += used;
  }
  if (o < capacity) out[o] = '\0';
  *inout_length = o;
  return 0;
}
