// JsonInput, JsonReader and JsonDoc: a recursive-descent JSON reader that
// pulls its bytes through a fixed buffer into an arena of host memory.
#include "json_reader.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "corx_mem.h"
#include "corx_utils.h"
#include "local_internal.h"

// One chunk of the arena. Blocks form a list with the newest first, and allocate() carves from the
// head only. `size` and `used` count the bytes after the header, not the header itself.
struct JsonDoc::Block {
  Block* next;
  size_t used;
  size_t size;
  // The block's bytes follow the header.
};

namespace {

// The usual capacity of a block. A larger request gets a block of exactly its own rounded size.
constexpr size_t kBlockSize = 64 * 1024;

// Appends one code point as one to four UTF-8 bytes. For example, 0x20AC takes the third branch
// and becomes E2 82 AC. There is no range check here: escape() has already refused zero and lone
// surrogates, and a surrogate pair cannot exceed 0x10FFFF.
void put_utf8(TextBuf* out, uint32_t c) {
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

}  // namespace

// ---- JsonInput ----------------------------------------------------------

JsonInput::~JsonInput() { mem_free(buffer_); }

// The text is borrowed, not copied, so it must outlive the reading. A null file_ marks this mode:
// refill() then reports the end at once, and seek() counts from the start of the text.
void JsonInput::open_text(const char* text, size_t length) {
  file_ = nullptr;
  start_ = p_ = text;
  end_ = text + length;
  base_ = 0;
}

quelt_error_t JsonInput::open_file(FILE* file, FILE* copy) {
  if (!buffer_) {
    buffer_ = static_cast<char*>(mem_alloc(kChunk));
    if (!buffer_) return LOCALERR_NO_MEMORY;
  }
  file_ = file;
  copy_ = copy;
  // An empty window makes the first read go through refill(). The buffer itself is kept when
  // another file is opened.
  start_ = p_ = end_ = buffer_;
  // Offsets are absolute positions in the file, so counting starts where the stream already
  // stands. If ftell fails, it starts at 0.
  long at = ftell(file);
  base_ = at > 0 ? static_cast<uint64_t>(at) : 0;
  return 0;
}

// Replaces the window with the next chunk. False means the end of the input or an error. Errors
// are sticky: once either errno field is set, nothing more is read.
bool JsonInput::refill() {
  if (!file_ || read_errno_ || copy_errno_) return false;
  // base_ is the file offset of start_, so it advances by the length of the old window before that
  // window is replaced.
  base_ += static_cast<uint64_t>(end_ - start_);
  size_t n = fread(buffer_, 1, kChunk, file_);
  start_ = p_ = buffer_;
  end_ = buffer_ + n;
  if (n == 0) {
    // errno may be zero even though the stream reports an error. EIO keeps the stored value
    // nonzero, since zero stands for no error.
    if (ferror(file_)) read_errno_ = errno ? errno : EIO;
    return false;
  }
  if (copy_ && fwrite(buffer_, 1, n, copy_) != n) {
    copy_errno_ = errno ? errno : EIO;
    // Empties the window, so that bytes missing from the copy are not parsed either.
    end_ = p_;
    return false;
  }
  read_ += n;
  if (chunk_fn_) chunk_fn_(chunk_data_, read_);
  return true;
}

bool JsonInput::seek(uint64_t offset) {
  if (!file_) {
    if (offset > static_cast<uint64_t>(end_ - start_)) return false;
    p_ = start_ + offset;
    return true;
  }
  // The end of the window counts as inside it, because the next refill continues from there. With
  // base_ 1000 and 500 bytes held, offset 1200 moves to start_ + 200 and 1500 to end_, while 1501
  // needs fseeko.
  if (offset >= base_ && offset <= base_ + static_cast<uint64_t>(end_ - start_)) {
    p_ = start_ + (offset - base_);
    return true;
  }
  if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  base_ = offset;
  // The window must be emptied along with the move: refill() then adds nothing to base_ and reads
  // from the new offset.
  start_ = p_ = end_ = buffer_;
  return true;
}

// ---- JsonReader ---------------------------------------------------------

quelt_error_t JsonReader::failure() const {
  // Tested first because out_of_memory() also sets error_. A record over its limit leaves
  // no_memory_ unset and so counts as invalid format.
  if (no_memory_) return LOCALERR_NO_MEMORY;
  return error_ ? LOCALERR_INVALID_FORMAT : 0;
}

// Only the first error is kept, with the line and path of that moment, so callers may report again
// while unwinding. The pointer is stored, not the text: pass a literal or error_text_.
quelt_error_t JsonReader::fail(const char* what) {
  if (!error_) {
    error_ = what;
    error_line_ = line_;
    snprintf(error_path_, sizeof error_path_, "%s", path_.text());
  }
  return failure();
}

quelt_error_t JsonReader::fail_found(const char* what) {
  // error_ may already point at error_text_, so a later failure must not write over that buffer.
  if (error_) return failure();
  if (!in_->more()) {
    snprintf(error_text_, sizeof error_text_, "%s, found the end of the text", what);
  } else {
    unsigned char c = static_cast<unsigned char>(*in_->cursor());
    if (c > 0x20 && c < 0x7F) {
      snprintf(error_text_, sizeof error_text_, "%s, found '%c'", what, c);
    } else {
      snprintf(error_text_, sizeof error_text_, "%s, found byte 0x%02X", what, c);
    }
  }
  return fail(error_text_);
}

// Separates a document that reached its own limit from a host that has no memory left. Pass null
// when the failed allocation was not made by the document.
void JsonReader::out_of_memory(JsonDoc* doc) {
  if (doc && doc->limit_hit()) {
    snprintf(error_text_, sizeof error_text_, "record too large (it needs more than %zu MiB to read)",
             doc->limit() >> 20);
    fail(error_text_);
    return;
  }
  no_memory_ = true;
  fail("out of memory");
}

// Moves to the next byte that is not white space and returns false at the end of the text. Line
// counting can live here alone, because string() refuses raw newlines.
bool JsonReader::skip_space() {
  while (in_->more()) {
    const char* p = in_->cursor();
    const char* end = in_->limit();
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) {
      if (*p == '\n') ++line_;
      ++p;
    }
    // The scan ran on a local pointer, so the input has to be told how far it got before more()
    // may replace the window.
    in_->skip(static_cast<size_t>(p - in_->cursor()));
    if (p < end) return true;
  }
  return false;
}

// The unsigned cast keeps byte 0xFF distinct from -1, which means the end of the text.
int JsonReader::peek() { return skip_space() ? static_cast<unsigned char>(*in_->cursor()) : -1; }

bool JsonReader::literal(const char* word) {
  // A literal may straddle two chunks: compare byte by byte and give up at
  // the first difference (which then is the byte to report).
  size_t n = strlen(word);
  for (size_t i = 0; i < n; ++i) {
    if (!in_->more() || *in_->cursor() != word[i]) {
      // With i at 0 nothing has been consumed and the caller can still report the byte. Later
      // differences are reported here, so "trux" names 'x'.
      if (i) fail_found("unexpected character");
      return false;
    }
    in_->skip();
  }
  return true;
}

JsonNode* JsonReader::node(JsonDoc* doc, JsonType type) {
  auto* n = static_cast<JsonNode*>(doc->allocate(sizeof(JsonNode)));
  if (!n) {
    out_of_memory(doc);
    return nullptr;
  }
  // Zeroing gives the node null links and a count of 0, which array() and object() rely on when
  // they append children.
  memset(n, 0, sizeof *n);
  n->type = type;
  n->line = line_;
  return n;
}

// Reads byte by byte because the four digits may straddle two chunks. On failure `*out` is
// untouched, but the digits already read stay consumed.
bool JsonReader::hex4(uint32_t* out) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (!in_->more()) return false;
    char c = *in_->cursor();
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v |= static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      v |= static_cast<uint32_t>(c - 'A' + 10);
    else
      return false;
    in_->skip();
  }
  *out = v;
  return true;
}

// The escape after a backslash (already consumed), appended to `out`.
bool JsonReader::escape(TextBuf* out) {
  if (!in_->more()) {
    fail("unterminated string");
    return false;
  }
  char e = *in_->cursor();
  in_->skip();
  static const char kSimple[][2] = {{'"', '"'}, {'\\', '\\'}, {'/', '/'}, {'b', '\b'},
                                    {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'}};
  for (const auto& s : kSimple) {
    if (s[0] == e) {
      out->append(&s[1], 1);
      return true;
    }
  }
  if (e != 'u') {
    fail("bad escape in a string");
    return false;
  }
  uint32_t u = 0;
  if (!hex4(&u)) {
    fail("bad \\u escape");
    return false;
  }
  // A high surrogate must be followed at once by an escaped low one. For D83D and DE00 the sum is
  // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  if (u >= 0xD800 && u <= 0xDBFF) {
    uint32_t low = 0;
    bool pair = in_->more() && *in_->cursor() == '\\';
    if (pair) in_->skip();
    pair = pair && in_->more() && *in_->cursor() == 'u';
    if (pair) in_->skip();
    if (!pair || !hex4(&low) || low < 0xDC00 || low > 0xDFFF) {
      fail("lone surrogate in \\u escape");
      return false;
    }
    u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
  } else if (u >= 0xDC00 && u <= 0xDFFF) {
    fail("lone surrogate in \\u escape");
    return false;
  }
  // Strings are kept NUL-terminated without a length, so an embedded NUL would cut the text short
  // for anyone reading it.
  if (u == 0) {
    fail("NUL character in a string");
    return false;
  }
  put_utf8(out, u);
  return true;
}

// Expects the cursor on the opening quote. The text is gathered in scratch_, which the next string
// reuses, and then copied into the document. An empty string yields a non-null pointer, so null
// always means failure.
const char* JsonReader::string(JsonDoc* doc) {
  in_->skip();  // the opening quote
  TextBuf& buf = scratch_;
  buf.clear();
  while (true) {
    if (!in_->more()) {
      fail("unterminated string");
      return nullptr;
    }
    // Plain bytes up to the next quote, backslash or control character
    // go over as one run.
    const char* p = in_->cursor();
    const char* end = in_->limit();
    // The cast in the loop below matters where char is signed: UTF-8 bytes from 0x80 up would
    // otherwise compare as less than 0x20.
    const char* run = p;
    while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
    if (p > run) {
      buf.append(run, static_cast<size_t>(p - run));
      in_->skip(static_cast<size_t>(p - run));
      // A string longer than the record may hold stops here, before the
      // buffer grows any further.
      if (doc->would_pass(buf.length() + 1)) {
        out_of_memory(doc);
        return nullptr;
      }
      continue;
    }
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      in_->skip();
      break;
    }
    if (c < 0x20) {
      fail("control character in a string");
      return nullptr;
    }
    in_->skip();
    if (!escape(&buf)) return nullptr;
  }
  // The buffer's state is checked once, after all the appends. Null is passed because this memory
  // is not the document's.
  if (!buf.ok()) {
    out_of_memory(nullptr);
    return nullptr;
  }
  auto* copy = static_cast<char*>(doc->allocate(buf.length() + 1));
  if (!copy) {
    out_of_memory(doc);
    return nullptr;
  }
  memcpy(copy, buf.text(), buf.length() + 1);
  return copy;
}

JsonNode* JsonReader::number(JsonDoc* doc) {
  JsonNode* n = node(doc, JSON_NUMBER);
  if (!n) return nullptr;
  // A number longer than this is kept as a non-integral zero; its digits
  // are still read and checked.
  char digits[64];
  size_t len = 0;
  // Counts every character but stores only the first 63, leaving room for the terminator. A `len`
  // of 64 or more therefore reveals a number that was cut.
  auto take = [&]() {
    if (len < sizeof digits - 1) digits[len] = *in_->cursor();
    ++len;
    in_->skip();
  };
  auto digit = [&]() { return in_->more() && *in_->cursor() >= '0' && *in_->cursor() <= '9'; };
  bool integral = true;
  if (in_->more() && *in_->cursor() == '-') take();
  if (!digit()) return null_fail("bad number");
  bool zero = *in_->cursor() == '0';
  take();
  // "0" and "0.5" pass, while "01" is refused.
  if (zero && digit()) return null_fail("bad number");
  while (digit()) take();
  if (in_->more() && *in_->cursor() == '.') {
    integral = false;
    take();
    if (!digit()) return null_fail("bad number");
    while (digit()) take();
  }
  if (in_->more() && (*in_->cursor() == 'e' || *in_->cursor() == 'E')) {
    integral = false;
    take();
    if (in_->more() && (*in_->cursor() == '+' || *in_->cursor() == '-')) take();
    if (!digit()) return null_fail("bad number");
    while (digit()) take();
  }
  if (len >= sizeof digits) {
    integral = false;
    n->number = 0;
  } else {
    digits[len] = 0;
    n->number = strtod(digits, nullptr);
    // Eighteen digits always fit in 64 bits.
    if (integral && len <= 18) {
      n->integer = strtoll(digits, nullptr, 10);
    } else {
      integral = false;
    }
  }
  n->integral = integral;
  return n;
}

// Parses one value of any type, leaving the cursor just after it. Null means an error has been
// recorded. array() and object() call back with depth + 1, so the check below bounds the
// recursion; a depth equal to JSON_MAX_DEPTH is still accepted.
JsonNode* JsonReader::value(JsonDoc* doc, int depth) {
  if (depth > JSON_MAX_DEPTH) return null_fail("nesting too deep");
  if (!skip_space()) return null_fail("unexpected end of text");
  char c = *in_->cursor();
  if (c == '{') return object(doc, depth);
  if (c == '[') return array(doc, depth);
  if (c == '"') {
    JsonNode* n = node(doc, JSON_STRING);
    if (!n) return nullptr;
    n->text = string(doc);
    return n->text ? n : nullptr;
  }
  if (c == '-' || (c >= '0' && c <= '9')) return number(doc);
  if (c == 't' || c == 'f') {
    bool truth = c == 't';
    if (!literal(truth ? "true" : "false")) return failed() ? nullptr : null_fail("unexpected character");
    JsonNode* n = node(doc, JSON_BOOL);
    if (n) n->boolean = truth;
    return n;
  }
  if (c == 'n') {
    if (!literal("null")) return failed() ? nullptr : null_fail("unexpected character");
    return node(doc, JSON_NULL);
  }
  fail_found("unexpected character");
  return nullptr;
}

JsonNode* JsonReader::array(JsonDoc* doc, int depth) {
  JsonNode* a = node(doc, JSON_ARRAY);
  if (!a) return nullptr;
  in_->skip();
  // Points at the link to fill next, which keeps the children in text order without walking the
  // list.
  JsonNode** tail = &a->first;
  // An empty array is accepted only here. After a comma the loop requires a value, so "[1,]" fails
  // on the ']'.
  if (peek() == ']') {
    in_->skip();
    return a;
  }
  while (true) {
    // The path names the element while it is parsed, such as ".items[2]" for the third one. On
    // failure it need not be restored, since fail() has already copied it.
    size_t mark = path_.length();
    path_.append("[");
    path_.append_number(a->count);
    path_.append("]");
    JsonNode* v = value(doc, depth + 1);
    if (!v) return nullptr;
    path_.truncate(mark);
    *tail = v;
    tail = &v->next;
    ++a->count;
    int c = peek();
    if (c == ',') {
      in_->skip();
      continue;
    }
    if (c == ']') {
      in_->skip();
      return a;
    }
    return null_fail("expected ',' or ']'");
  }
}

// Makes a member name fit for messages: invalid or control bytes become '?', and a long name ends
// in "...". The result is always terminated if `size` is not zero.
const char* json_shown_name(const char* name, char* out, size_t size) {
  if (size == 0) return "";
  constexpr size_t kShown = 64;
  size_t n = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name ? name : "");
  // Four spare bytes hold the longest character or the dots, and one more the terminator. Names
  // stop growing at 64 to 67 bytes, so with the dots and terminator at most 71 are needed, within
  // the 80 that object() provides.
  while (*p && n + 4 < size) {
    if (n >= kShown) {
      memcpy(out + n, "...", 3);
      n += 3;
      break;
    }
    // One character: its bytes when they form valid UTF-8, else '?'.
    size_t len = *p < 0x80 ? 1 : (*p >> 5) == 0x6 ? 2 : (*p >> 4) == 0xE ? 3 : (*p >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && *p >= 0x20;
    // Stops at the first byte that is not a continuation. The terminating NUL is one such byte, so
    // a truncated character does not lead past the end of the name.
    for (size_t i = 1; ok && i < len; ++i) ok = (p[i] & 0xC0) == 0x80;
    // The shape test alone would accept overlong forms such as C0 80, so the character is also
    // checked as a string of its own.
    if (ok && len > 1) {
      char one[5] = {0};
      memcpy(one, p, len);
      ok = corx_string_is_valid_utf8(one);
    }
    if (ok) {
      memcpy(out + n, p, len);
      n += len;
      p += len;
    } else {
      out[n++] = '?';
      ++p;
    }
  }
  out[n] = 0;
  return out;
}

JsonNode* JsonReader::object(JsonDoc* doc, int depth) {
  JsonNode* o = node(doc, JSON_OBJECT);
  if (!o) return nullptr;
  in_->skip();
  JsonNode** tail = &o->first;
  if (peek() == '}') {
    in_->skip();
    return o;
  }
  while (true) {
    if (peek() != '"') return null_fail("expected a member name");
    const char* key = string(doc);
    if (!key) return nullptr;
    if (!corx_string_is_valid_utf8(key)) return null_fail("a member name is not valid UTF-8");
    if (JsonDoc::member(o, key)) return null_fail("duplicate member name");
    if (peek() != ':') return null_fail("expected ':'");
    in_->skip();
    size_t mark = path_.length();
    path_.append(".");
    char shown[80];
    path_.append(json_shown_name(key, shown, sizeof shown));
    JsonNode* v = value(doc, depth + 1);
    if (!v) return nullptr;
    path_.truncate(mark);
    // The key must be set before the node is linked, because member() hands the key of every
    // linked node to strcmp.
    v->key = key;
    *tail = v;
    tail = &v->next;
    ++o->count;
    int c = peek();
    if (c == ',') {
      in_->skip();
      continue;
    }
    if (c == '}') {
      in_->skip();
      return o;
    }
    return null_fail("expected ',' or '}'");
  }
}

// ---- JsonDoc ------------------------------------------------------------

JsonDoc::~JsonDoc() {
  while (blocks_) {
    Block* next = blocks_->next;
    mem_free(blocks_);
    blocks_ = next;
  }
}

// Prepares the document for another parse, keeping one block to save an allocation. Nodes and
// strings handed out earlier become invalid. The limit stays in force.
void JsonDoc::reset() {
  // The oldest block is the last of the list; every later one goes.
  while (blocks_ && blocks_->next) {
    Block* next = blocks_->next;
    mem_free(blocks_);
    blocks_ = next;
  }
  if (blocks_) blocks_->used = 0;
  root_ = nullptr;
  used_ = 0;
  limit_hit_ = false;
}

void* JsonDoc::allocate(size_t size) {
  // Rounds up to a multiple of 8, so 13 becomes 16 and the next allocation stays aligned.
  size = (size + 7) & ~static_cast<size_t>(7);
  // A limit of 0 means none. Testing `size > limit_` first keeps the subtraction from wrapping.
  // With a limit of 1000 and 992 used, a request for 16 is refused because 992 > 984.
  if (limit_ && (size > limit_ || used_ > limit_ - size)) {
    limit_hit_ = true;
    return nullptr;
  }
  // Only the newest block is tried. Whatever space it has left is given up when a new one is put
  // in front.
  if (!blocks_ || blocks_->size - blocks_->used < size) {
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
  used_ += size;
  return p;
}

// Returns null for a null node, a node that is not an object, or a name that is absent. `key`
// itself must not be null.
const JsonNode* JsonDoc::member(const JsonNode* object, const char* key) {
  if (!object || object->type != JSON_OBJECT) return nullptr;
  for (const JsonNode* m = object->first; m; m = m->next) {
    if (strcmp(m->key, key) == 0) return m;
  }
  return nullptr;
}

// On success the tree belongs to this document and root_ points at it; on failure root_ keeps its
// earlier value. The arena is not reset here, so results of an earlier parse still take up space
// until reset().
quelt_error_t JsonDoc::parse(const char* text, size_t length, char* message, size_t message_size) {
  if (!text) return LOCALERR_INVALID_ARG;
  // A byte-order mark some editors write at the start is not part of the
  // document.
  if (length >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
    text += 3;
    length -= 3;
  }
  JsonInput input;
  input.open_text(text, length);
  JsonReader reader(&input);
  JsonNode* root = reader.value(this, 0);
  // White space may follow the root value, but any other byte makes the whole parse fail.
  if (root && reader.skip_space()) {
    reader.fail("unexpected text after the document");
    root = nullptr;
  }
  if (!root) {
    if (message && message_size) {
      // The message reads line, path, reason. An error at the root has an empty path and is shown
      // as "$".
      snprintf(message, message_size, "%u: %s: %s", reader.error_line() ? reader.error_line() : reader.line(),
               reader.error_path()[0] ? reader.error_path() : "$", reader.error() ? reader.error() : "bad JSON");
    }
    return reader.failure() ? reader.failure() : LOCALERR_INVALID_FORMAT;
  }
  root_ = root;
  return 0;
}
