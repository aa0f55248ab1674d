// Landmark print text: a one-line XML element with fixed attribute order
// and base64 record lists (layout in docs/fingerprint_format.md).
#include "fp_text.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace {

constexpr size_t kRecordBytes = 6;  // u32 hash, u16 anchor frame, little-endian
// A pair hash packs 8 bits of anchor bin, 7 of bin step and 6 of frame step, 21 bits in all, so a
// pair made by lm_extract stays below this.
constexpr uint32_t kPairHashLimit = 1u << 21;
constexpr uint32_t kTripletHashLimit = 1u << 18;
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

size_t b64_size(size_t bytes) { return (bytes + 2) / 3 * 4; }

// Writes padded base64 and returns the position after the last character; no NUL is added. Bytes
// missing from the last group count as zero, and '=' stands for the characters they would have
// filled.
char* b64_put(char* o, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = uint32_t(p[i]) << 16 | (i + 1 < n ? uint32_t(p[i + 1]) << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
    *o++ = kB64[v >> 18 & 63];
    *o++ = kB64[v >> 12 & 63];
    *o++ = i + 1 < n ? kB64[v >> 6 & 63] : '=';
    *o++ = i + 2 < n ? kB64[v & 63] : '=';
  }
  return o;
}

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Packs the list into `scratch`, which must hold kRecordBytes per record, then encodes it at `o`.
// Splitting by shifts keeps the byte order independent of the host: hash 0x00012345 at frame
// 0x0102 becomes 45 23 01 00 02 01.
char* put_records(char* o, const HostBuf<LmRecord>& records, uint8_t* scratch) {
  for (size_t i = 0; i < records.size(); ++i) {
    uint8_t* r = scratch + i * kRecordBytes;
    uint32_t h = records[i].hash, t = records[i].time;
    r[0] = uint8_t(h), r[1] = uint8_t(h >> 8), r[2] = uint8_t(h >> 16), r[3] = uint8_t(h >> 24);
    r[4] = uint8_t(t), r[5] = uint8_t(t >> 8);
  }
  return b64_put(o, scratch, records.size() * kRecordBytes);
}

// A cursor over the text that records the first thing it did not find.
class Reader {
 public:
  // The text is bounded by `size` and needs no terminating NUL.
  Reader(const char* text, size_t size, char* message, size_t message_size)
      : p_(text), begin_(text), end_(text + size), message_(message), message_size_(message_size) {}

  // The cursor moves only on a full match, so a failure reports the offset where the literal
  // should have begun.
  bool literal(const char* expected) {
    size_t n = strlen(expected);
    if (size_t(end_ - p_) < n || memcmp(p_, expected, n) != 0) return fail("expected '%s'", expected);
    p_ += n;
    return true;
  }
  // A decimal number of at most 9 digits, without sign or leading zeros.
  bool number(uint32_t* out) {
    const char* s = p_;
    uint32_t v = 0;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9' && p_ - s < 9) v = v * 10 + uint32_t(*p_++ - '0');
    // Rejects an empty run, a leading zero ("0" alone passes) and a tenth digit. Nine digits reach
    // at most 999999999, so `v` can't overflow 32 bits. The cursor goes back to let the message
    // name the number's start.
    if (p_ == s || (p_ - s > 1 && *s == '0') || (p_ < end_ && *p_ >= '0' && *p_ <= '9')) {
      p_ = s;
      return fail("expected a decimal number of at most 9 digits");
    }
    *out = v;
    return true;
  }
  // Base64 of exactly `bytes` bytes, with padding.
  bool base64(size_t bytes, HostBuf<uint8_t>* out, bool* no_memory) {
    size_t chars = b64_size(bytes);
    // Checked before the buffer is sized, so a huge count in a short text fails here instead of
    // causing a huge allocation.
    if (size_t(end_ - p_) < chars) return fail("expected %zu base64 characters for the counted records", chars);
    if (!out->resize(bytes)) {
      *no_memory = true;
      return false;
    }
    for (size_t i = 0, o = 0; i < chars; i += 4) {
      int v[4];
      for (int k = 0; k < 4; ++k) {
        char c = p_[i + k];
        // Padding is accepted only in the last group and only where the byte count calls for it,
        // and there it is required: 1 byte ends in two '=', 2 bytes in one, a multiple of 3 in
        // none.
        bool pad_allowed = i + 4 == chars && ((k == 3 && bytes % 3 != 0) || (k == 2 && bytes % 3 == 1));
        v[k] = c == '=' && pad_allowed ? 0 : b64_value(c);
        if (v[k] < 0 || (pad_allowed && c != '=')) {
          // Moves to the offending character so that the message gives its offset.
          p_ += i + k;
          return fail("expected a base64 character or the padding its count calls for");
        }
      }
      uint32_t w = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
      // The bound on `o` drops the filler bytes of a padded last group.
      for (int k = 0; k < 3 && o < bytes; ++k) (*out)[o++] = uint8_t(w >> (16 - 8 * k));
    }
    p_ += chars;
    return true;
  }
  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) ++p_;
  }
  bool at_end() const { return p_ == end_; }
  // Returns false in every case so callers can return it directly. The offset is that of the
  // cursor at the call; text that doesn't fit is cut, and without a message buffer nothing is
  // written.
  bool fail(const char* format, ...) QUELT_PRINTF(2, 3) {
    if (message_ && message_size_ > 0) {
      int n = snprintf(message_, message_size_, "fingerprint text: byte %zu: ", size_t(p_ - begin_));
      if (n >= 0 && size_t(n) < message_size_) {
        va_list args;
        va_start(args, format);
        vsnprintf(message_ + n, message_size_ - size_t(n), format, args);
        va_end(args);
      }
    }
    return false;
  }

 private:
  const char* p_;
  const char* begin_;
  const char* end_;
  char* message_;
  size_t message_size_;
};

// Reads one counted list; the count fixes how much base64 must follow before `close`. On failure
// `out` may already hold some records, so callers should pass a buffer they can discard.
bool read_list(Reader& r, const char* open, const char* close, uint32_t hash_limit, uint32_t frames,
               HostBuf<LmRecord>* out, bool* no_memory) {
  uint32_t count = 0;
  if (!r.literal(open) || !r.number(&count) || !r.literal("\">")) return false;
  HostBuf<uint8_t> bytes;
  if (!r.base64(size_t(count) * kRecordBytes, &bytes, no_memory)) return false;
  if (!out->reserve(count)) {
    *no_memory = true;
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* b = bytes.data() + size_t(i) * kRecordBytes;
    LmRecord rec{uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24,
                 uint32_t(b[4]) | uint32_t(b[5]) << 8};
    // The cursor is already past the base64 here, so the record index, not the byte offset,
    // locates the bad record.
    if (rec.hash >= hash_limit) return r.fail("record %u of '%s' has hash %u, beyond %u", i, open, rec.hash, hash_limit);
    if (rec.time >= frames) return r.fail("record %u of '%s' lies at frame %u, past the %u frames", i, open, rec.time, frames);
    if (!out->push(rec)) {
      *no_memory = true;
      return false;
    }
  }
  return r.literal(close);
}

}  // namespace

quelt_error_t lm_text_write(const LmHeader& header, const LmPrint& print, char** out_text) {
  if (!out_text) return DSPERR_INVALID_ARG;
  for (const HostBuf<LmRecord>* list : {&print.pairs, &print.triplets}) {
    for (size_t i = 0; i < list->size(); ++i) {
      // A record has only 16 bits for the frame; a later one would wrap to a wrong time, so the
      // whole print is refused.
      if ((*list)[i].time > 0xFFFFu) return DSPERR_OUT_OF_RANGE;
    }
  }
  // The fixed text takes 63 characters, four 32-bit numbers at most 40 and a 64-bit count at most
  // 20, so `n` stays below the buffer size.
  char head[160];
  int n = snprintf(head, sizeof head, "<QLMK VERSION=\"%u\" CODE=\"%u\" WEAKBITS=\"%u\" FRAMES=\"%u\"><PAIRS COUNT=\"%zu\">",
                   header.version, header.code, header.weakbits, header.frames, print.pairs.size());
  char mid[64];
  int m = snprintf(mid, sizeof mid, "</PAIRS><TRIPLETS COUNT=\"%zu\">", print.triplets.size());
  static const char kTail[] = "</TRIPLETS></QLMK>";
  // Both lists are packed in turn into one scratch buffer, sized for the longer.
  size_t most = std::max(print.pairs.size(), print.triplets.size()) * kRecordBytes;
  // sizeof kTail counts its NUL, which the last copy uses to end the string.
  size_t total = size_t(n) + b64_size(print.pairs.size() * kRecordBytes) + size_t(m) +
                 b64_size(print.triplets.size() * kRecordBytes) + sizeof kTail;
  HostBuf<uint8_t> scratch;
  HostBuf<char> text;
  if (!scratch.resize(most + 1) || !text.resize(total)) return DSPERR_NO_MEMORY;
  char* o = text.data();
  mem_copy(o, head, size_t(n));
  o = put_records(o + n, print.pairs, scratch.data());
  mem_copy(o, mid, size_t(m));
  o = put_records(o + m, print.triplets, scratch.data());
  mem_copy(o, kTail, sizeof kTail);
  *out_text = text.release();
  return 0;
}

quelt_error_t lm_text_read(const char* text, size_t size, LmHeader* out_header, LmPrint* out, char* message,
                           size_t message_size) {
  // Cleared first because running out of memory sets no message.
  if (message && message_size) message[0] = '\0';
  if (!text || !out_header || !out) return DSPERR_INVALID_ARG;
  Reader r(text, size, message, message_size);
  LmHeader h;
  // Parsing fills local values that are handed over only after the last check, so a failure leaves
  // the caller's header and print untouched.
  LmPrint print;
  bool no_memory = false;
  r.skip_space();
  if (!r.literal("<QLMK VERSION=\"") || !r.number(&h.version)) return DSPERR_INVALID_FORMAT;
  // Tested before the other attributes are read, so a newer version is reported as unsupported
  // even if the rest of its layout differs.
  if (h.version != kLmTextVersion) {
    r.fail("version %u is not known to this reader (it reads version %u)", h.version, kLmTextVersion);
    return h.version > kLmTextVersion ? DSPERR_UNSUPPORTED : DSPERR_INVALID_FORMAT;
  }
  if (!r.literal("\" CODE=\"") || !r.number(&h.code) || !r.literal("\" WEAKBITS=\"") || !r.number(&h.weakbits) ||
      !r.literal("\" FRAMES=\"") || !r.number(&h.frames) || !r.literal("\">"))
    return DSPERR_INVALID_FORMAT;
  if (!(h.code == 30 || (h.code >= 4 && h.code <= 14)) || h.weakbits < 4 || h.weakbits > 14) {
    r.fail("code %u or weakbits %u out of range (codes 4-14 and 30, weakbits 4-14)", h.code, h.weakbits);
    return DSPERR_INVALID_FORMAT;
  }
  // The lists must come in this order; the first failure stops the chain and keeps its own
  // message. `no_memory` tells a failed allocation from bad text, since both return false.
  if (!read_list(r, "<PAIRS COUNT=\"", "</PAIRS>", kPairHashLimit, h.frames, &print.pairs, &no_memory) ||
      !read_list(r, "<TRIPLETS COUNT=\"", "</TRIPLETS>", kTripletHashLimit, h.frames, &print.triplets, &no_memory) ||
      !r.literal("</QLMK>"))
    return no_memory ? DSPERR_NO_MEMORY : DSPERR_INVALID_FORMAT;
  r.skip_space();
  if (!r.at_end()) {
    r.fail("expected the end of the text");
    return DSPERR_INVALID_FORMAT;
  }
  *out_header = h;
  out->pairs.swap(print.pairs);
  out->triplets.swap(print.triplets);
  return 0;
}
