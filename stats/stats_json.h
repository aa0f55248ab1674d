/*
 * stats_json.h - JSON text for the report and for the keys and items the
 * file keeps with each event: a writer into a caller's buffer that counts
 * what it would need beyond it, so one pass learns the size and a second
 * writes.
 */
#ifndef QUELT_STATS_JSON_H
#define QUELT_STATS_JSON_H

#include <stdint.h>
#include <stdio.h>

// Writes into a caller's buffer, counting what it would need beyond it.
class JsonWriter {
 public:
  JsonWriter(char* buffer, uint32_t size) : buffer_(buffer), size_(size) {}
  void raw(const char* text) {
    for (; *text; ++text) put(*text);
  }
  void number(uint64_t n) {
    char digits[24];
    snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(n));
    raw(digits);
  }
  // A JSON string; bytes that are not UTF-8 become U+FFFD.
  void string(const char* text) {
    put('"');
    const auto* s = reinterpret_cast<const unsigned char*>(text ? text : "");
    while (*s) {
      unsigned char c = *s;
      if (c == '"' || c == '\\') {
        put('\\');
        put(static_cast<char>(c));
        ++s;
      } else if (c < 0x20) {
        char esc[8];
        snprintf(esc, sizeof esc, "\\u%04x", c);
        raw(esc);
        ++s;
      } else if (c < 0x80) {
        put(static_cast<char>(c));
        ++s;
      } else {
        size_t n = utf8_length(s);
        if (n == 0) {
          raw("\\ufffd");
          ++s;
        } else {
          for (size_t i = 0; i < n; ++i) put(static_cast<char>(s[i]));
          s += n;
        }
      }
    }
    put('"');
  }
  // A NUL inside the text (to end one of several texts).
  void nul() { put(0); }
  uint64_t needed() const { return written_ + 1; }
  bool fits() const { return written_ + 1 <= size_; }
  void terminate() {
    if (fits()) {
      buffer_[written_] = 0;
    } else if (size_) {
      buffer_[0] = 0;
    }
  }

 private:
  void put(char c) {
    if (written_ + 1 < size_) buffer_[written_] = c;
    ++written_;
  }
  // Length of the well-formed UTF-8 sequence at `s`, 0 when there is none.
  static size_t utf8_length(const unsigned char* s) {
    unsigned char c = s[0];
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    if (n == 0 || (n == 3 && c > 0xEF)) return 0;
    for (size_t i = 1; i < n; ++i) {
      if ((s[i] & 0xC0) != 0x80) return 0;
    }
    uint32_t cp = n == 2 ? ((c & 0x1Fu) << 6) | (s[1] & 0x3Fu)
                 : n == 3 ? ((c & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu)
                          : ((c & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return 0;
    }
    return n;
  }

  char* buffer_;
  uint64_t size_;
  uint64_t written_ = 0;
};

#endif /* QUELT_STATS_JSON_H */
