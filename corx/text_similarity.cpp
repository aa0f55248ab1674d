/*
 * text_similarity.cpp - character-pair similarity of two texts.
 *
 * Elements are packed into 32-bit numbers: a pair (x, y) as x << 16 | y and
 * a single code point c as c << 16 (no code point decodes to 0, so the two
 * never collide). Common elements are counted on the two sorted lists in
 * one merge, which finds the same multiset intersection as removing each
 * matched pair from both lists.
 */
#include "corx_text_similarity.h"

#include <string.h>

#include <algorithm>

#include "corx_mem.h"
#include "corx_utils.h"

namespace {

constexpr size_t kFixedBytes = 200;

bool is_separator(uint32_t c) { return c >= 0x01 && c <= 0x20; }

uint32_t fold(uint32_t c) {
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  return c & 0xFFFFu;
}

/* Writes the elements of `text` into `out` (room for byte length + 1) and
 * returns their number. */
size_t elements_of(const char* text, bool word_mode, uint32_t* out) {
  size_t n = 0;
  uint32_t previous = 0;
  bool in_run = false;
  const char* p = text;
  for (;;) {
    uint32_t c = 0;
    if (!*p || corx_utf8_next(&p, &c) != 0) break;
    if (word_mode && is_separator(c)) {
      if (in_run) out[n++] = previous << 16;
      in_run = false;
      continue;
    }
    c = fold(c);
    out[n++] = in_run ? (previous << 16 | c) : c << 16;
    previous = c;
    in_run = true;
  }
  if (in_run) out[n++] = previous << 16;
  return n;
}

/* Element storage: on the stack for short texts, else from the host. */
class Elements {
 public:
  explicit Elements(const char* text) : bytes_(strlen(text) + 1) {
    data_ = bytes_ <= kFixedBytes ? fixed_ : static_cast<uint32_t*>(mem_alloc(bytes_ * sizeof(uint32_t)));
  }
  ~Elements() {
    if (data_ != fixed_) mem_free(data_);
  }
  Elements(const Elements&) = delete;
  Elements& operator=(const Elements&) = delete;
  uint32_t* data() { return data_; }

 private:
  size_t bytes_;
  uint32_t fixed_[kFixedBytes];
  uint32_t* data_;
};

}  // namespace

void corx_text_similarity(const char* a, const char* b, int word_mode, uint32_t* out_similarity,
                          uint32_t* out_containment_a, uint32_t* out_containment_b) {
  uint32_t similarity = 0, containment_a = 0, containment_b = 0;
  if (a && b && *a && *b) {
    Elements ea(a), eb(b);
    if (ea.data() && eb.data()) {
      size_t na = elements_of(a, word_mode != 0, ea.data());
      size_t nb = elements_of(b, word_mode != 0, eb.data());
      if (na && nb) {
        std::sort(ea.data(), ea.data() + na);
        std::sort(eb.data(), eb.data() + nb);
        size_t m = 0;
        for (size_t i = 0, j = 0; i < na && j < nb;) {
          if (ea.data()[i] < eb.data()[j]) {
            ++i;
          } else if (eb.data()[j] < ea.data()[i]) {
            ++j;
          } else {
            ++m, ++i, ++j;
          }
        }
        similarity = static_cast<uint32_t>(200 * m / (na + nb));
        containment_a = static_cast<uint32_t>(100 * m / na);
        containment_b = static_cast<uint32_t>(100 * m / nb);
      }
    }
  }
  if (out_similarity) *out_similarity = similarity;
  if (out_containment_a) *out_containment_a = containment_a;
  if (out_containment_b) *out_containment_b = containment_b;
}
