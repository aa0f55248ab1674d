/*
 * number.cpp - reading booleans, integers and doubles from texts, and
 * writing unsigned decimals.
 */
#include <math.h>
#include <string.h>

#include "corx_utils.h"

namespace {

// The decimal digits of 0 to 99, two by two.
struct DigitPairs {
  char text[200];
  constexpr DigitPairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr DigitPairs kDigitPairs;

/* The words that read as true, compared without regard to ASCII case. */
const char* const kTrueWords[] = {"true", "y", "yes", "on"};

/* Leading white space, sign and decimal magnitude of an integer text. The
 * magnitude saturates at `limit`. */
struct IntegerText {
  bool negative;
  uint64_t magnitude;
};

IntegerText read_integer(const char* s, uint64_t limit) {
  IntegerText r{false, 0};
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  while (corx_char_is_space(*p)) ++p;
  if (*p == '+' || *p == '-') {
    r.negative = *p == '-';
    ++p;
  }
  for (; corx_char_is_digit(*p); ++p) {
    if (r.magnitude < limit) {
      r.magnitude = r.magnitude * 10 + (*p - '0');
      if (r.magnitude > limit) r.magnitude = limit;
    }
  }
  return r;
}

}  // namespace

extern "C" {

bool corx_string_to_bool(const char* s) {
  if (!s) return false;
  for (const char* word : kTrueWords) {
    if (corx_string_equal(s, word, true)) return true;
  }
  if (s[0] >= '1' && s[0] <= '9') return true;
  if (s[0] == '0') return corx_string_to_int32(s) != 0;
  return false;
}

int32_t corx_string_to_int32(const char* s) {
  if (!s) return 0;
  /* INT32_MAX + 1 is the magnitude of the lower limit. */
  IntegerText t = read_integer(s, static_cast<uint64_t>(INT32_MAX) + 1);
  if (t.negative) return static_cast<int32_t>(-static_cast<int64_t>(t.magnitude));
  return t.magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(t.magnitude);
}

uint32_t corx_string_to_uint32(const char* s) {
  if (!s) return 0;
  IntegerText t = read_integer(s, UINT32_MAX);
  uint32_t v = static_cast<uint32_t>(t.magnitude);
  return t.negative ? 0u - v : v;
}

double corx_string_to_double(const char* s) {
  if (!s) return 0.0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  while (*p != 0 && *p < 33) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  double value = 0.0;
  /* Far beyond any exponent that changes a finite double; the bound only
   * keeps the counter from overflowing on absurd texts. */
  const int64_t kExponentBound = int64_t{1} << 40;
  int64_t exponent = 0;
  for (; corx_char_is_digit(*p); ++p) value = value * 10.0 + (*p - '0');
  if (*p == '.') {
    for (++p; corx_char_is_digit(*p); ++p) {
      value = value * 10.0 + (*p - '0');
      --exponent;
    }
  }
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool exp_negative = false;
    if (*p == '+' || *p == '-') {
      exp_negative = *p == '-';
      ++p;
    }
    int64_t e = 0;
    for (; corx_char_is_digit(*p); ++p) {
      if (e < kExponentBound) e = e * 10 + (*p - '0');
    }
    exponent += exp_negative ? -e : e;
  }
  /* One step per unit, as the reading is defined; once the value is 0 or
   * infinite further steps cannot change it. */
  for (; exponent > 0 && value != 0.0 && !isinf(value); --exponent) value *= 10.0;
  for (; exponent < 0 && value != 0.0 && !isinf(value); ++exponent) value *= 0.1;
  return negative ? -value : value;
}

size_t corx_uint_to_string(uint64_t value, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  // Two digits a step: answers and TOC texts carry about a hundred numbers.
  char digits[20];
  char* p = digits + sizeof digits;
  while (value >= 100) {
    p -= 2;
    memcpy(p, &kDigitPairs.text[2 * (value % 100)], 2);
    value /= 100;
  }
  if (value >= 10) {
    p -= 2;
    memcpy(p, &kDigitPairs.text[2 * value], 2);
  } else {
    *--p = static_cast<char>('0' + value);
  }
  size_t n = static_cast<size_t>(digits + sizeof digits - p);
  size_t keep = n < size - 1 ? n : size - 1;
  memcpy(buffer, digits + sizeof digits - keep, keep);
  buffer[keep] = '\0';
  return keep;
}

size_t corx_int_to_string(int64_t value, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  if (value >= 0) return corx_uint_to_string(static_cast<uint64_t>(value), buffer, size);
  if (size == 1) {
    buffer[0] = '\0';
    return 0;
  }
  buffer[0] = '-';
  return 1 + corx_uint_to_string(0 - static_cast<uint64_t>(value), buffer + 1, size - 1);
}

}  // extern "C"
