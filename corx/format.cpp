/*
 * format.cpp - the formatting engine behind corx_string_format,
 * corx_string_format_buffer and corx_strbuf_append_format.
 *
 * The engine writes into a Sink: either a string buffer that grows (its
 * storage is written directly and its length set at the end), or a fixed
 * caller buffer that keeps what fits and counts the rest, the fallback that
 * lets the bounded form finish without memory.
 */
#include <stdarg.h>
#include <string.h>

#include "corx_mem.h"
#include "corx_utils.h"
#include "strbuf_internal.h"
#include "utf8_internal.h"

namespace {

/* Storage the formatting routines start on before they need the heap. */
constexpr size_t kStackStorage = 268;
/* Caps of the conversion fields. */
constexpr int kPrecisionCap = 310;
constexpr int kNumberWidthCap = 340;
constexpr int kDoublePrecisionCap = 165;
/* Digits an integer conversion can produce: precision and width stay below
 * this after capping. */
constexpr size_t kIntegerWork = 350;
/* A double's text: 350 exponent steps of integer digits at most, the point,
 * the capped precision, a sign and an exponent; zero fill stays below the
 * width cap. */
constexpr size_t kDoubleWork = 560;
/* Significant digits a double conversion takes from the value. */
constexpr int kSignificantDigits = 16;
/* Normalisation gives up (and prints an infinity) past this exponent. */
constexpr int kExponentLimit = 350;

enum Flag : unsigned {
  kLeft = 1,      /* '-' */
  kPlus = 2,      /* '+' */
  kSpace = 4,     /* ' ' */
  kZero = 8,      /* '0' */
  kAlt = 16,      /* '#' */
  kKeepPoint = 32 /* '!' */
};

enum Length { kLenNone, kLen8, kLen16, kLen64 };

class Sink {
 public:
  /* A growing sink over `buffer`, which already has storage. */
  explicit Sink(corx_strbuf* buffer)
      : buffer_(buffer),
        data_(buffer->data),
        len_(buffer->length),
        cap_(buffer->capacity),
        start_len_(buffer->length) {}
  /* A fixed sink over `size` (> 0) bytes of `data`. */
  Sink(char* data, size_t size) : data_(data), cap_(size) {}

  void put(const char* s, size_t n) {
    if (len_ + n < cap_) {
      memcpy(data_ + len_, s, n);
      len_ += n;
    } else {
      put_slow(s, n, 0);
    }
  }
  void put(char c) {
    if (len_ + 1 < cap_) {
      data_[len_++] = c;
    } else {
      put_slow(&c, 1, 0);
    }
  }
  void fill(char c, size_t n) {
    if (n == 0) return;
    if (len_ + n < cap_) {
      memset(data_ + len_, c, n);
      len_ += n;
    } else {
      put_slow(nullptr, n, c);
    }
  }

  bool failed() const { return failed_; }
  /* Bytes formatted so far, including what a fixed sink could not keep. */
  size_t total() const { return len_ + dropped_; }

  /* Terminates the text. A growing sink whose growth failed gives the
   * buffer back its old length, so the buffer holds its old text. */
  void finish() {
    if (buffer_) {
      buffer_->length = failed_ ? start_len_ : len_;
      buffer_->data[buffer_->length] = '\0';
    } else {
      data_[len_] = '\0';
    }
  }

 private:
  /* Appends n bytes of `s`, or n copies of `c` when `s` is null. */
  void put_slow(const char* s, size_t n, char c) {
    if (failed_) return;
    if (buffer_) {
      /* Grow by the buffer's own rule; it copies `length` bytes when the
       * text leaves caller storage. */
      buffer_->length = len_;
      if (corx_strbuf_reserve(buffer_, n) != QUELT_SUCCESS) {
        failed_ = true;
        return;
      }
      data_ = buffer_->data;
      cap_ = buffer_->capacity;
      if (s) memcpy(data_ + len_, s, n);
      else memset(data_ + len_, c, n);
      len_ += n;
      return;
    }
    size_t room = cap_ - 1 - len_;
    size_t keep = n < room ? n : room;
    if (s) memcpy(data_ + len_, s, keep);
    else memset(data_ + len_, c, keep);
    len_ += keep;
    dropped_ += n - keep;
  }

  corx_strbuf* buffer_ = nullptr;
  char* data_;
  size_t len_ = 0;
  size_t cap_;
  size_t start_len_ = 0;
  size_t dropped_ = 0;
  bool failed_ = false;
};

/* Writes `text` padded with spaces to `width` (on the right with '-'). */
void put_padded(Sink& out, const char* text, size_t n, unsigned flags, int width) {
  size_t pad = width > 0 && static_cast<size_t>(width) > n ? static_cast<size_t>(width) - n : 0;
  if (!(flags & kLeft)) out.fill(' ', pad);
  out.put(text, n);
  if (flags & kLeft) out.fill(' ', pad);
}

/* Two decimal digits per step keep the hot integer path short. */
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/* Writes the digits of `v` in `base` ending just before `end`; returns the
 * first digit. */
char* integer_digits(uint64_t v, unsigned base, bool upper, char* end) {
  char* p = end;
  if (base == 10) {
    while (v >= 100) {
      unsigned pair = static_cast<unsigned>(v % 100) * 2;
      v /= 100;
      *--p = kDigitPairs[pair + 1];
      *--p = kDigitPairs[pair];
    }
    if (v >= 10) {
      unsigned pair = static_cast<unsigned>(v) * 2;
      *--p = kDigitPairs[pair + 1];
      *--p = kDigitPairs[pair];
    } else {
      *--p = static_cast<char>('0' + v);
    }
    return p;
  }
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  unsigned shift = base == 16 ? 4 : base == 8 ? 3 : 1;
  uint64_t mask = base - 1;
  do {
    *--p = digits[v & mask];
    v >>= shift;
  } while (v != 0);
  return p;
}

void format_integer(Sink& out, uint64_t magnitude, bool negative, bool is_signed, char conv,
                    unsigned flags, int width, int precision) {
  unsigned base = 10;
  const char* prefix = "";
  bool upper = false;
  switch (conv) {
    case 'o':
      base = 8;
      if ((flags & kAlt) && magnitude != 0) prefix = "0";
      break;
    case 'x':
      base = 16;
      if ((flags & kAlt) && magnitude != 0) prefix = "0x";
      break;
    case 'X':
      base = 16;
      upper = true;
      if ((flags & kAlt) && magnitude != 0) prefix = "0X";
      break;
    case 'p':
      base = 16;
      upper = true;
      if ((flags & kAlt) && magnitude != 0) prefix = "0x";
      break;
    case 'b':
      base = 2;
      break;
    default:
      break;
  }
  char sign = 0;
  if (is_signed) {
    if (negative) sign = '-';
    else if (flags & kPlus) sign = '+';
    else if (flags & kSpace) sign = ' ';
  }
  if (flags & kZero) {
    int raised = width - (sign ? 1 : 0);
    if (raised > precision) precision = raised;
  }
  /* Sign, prefix (at most 2) and the digits all fit before the end. */
  char work[kIntegerWork + 4];
  char* end = work + sizeof work;
  char* p = integer_digits(magnitude, base, upper, end);
  if (precision > 0) {
    char* min_start = end - precision;
    if (p > min_start) {
      memset(min_start, '0', static_cast<size_t>(p - min_start));
      p = min_start;
    }
  }
  size_t prefix_len = strlen(prefix);
  p -= prefix_len;
  memcpy(p, prefix, prefix_len);
  if (sign) *--p = sign;
  put_padded(out, p, static_cast<size_t>(end - p), flags, width);
}

/* Takes digits from a value normalised to [1, 10): the integer part, then
 * the rest times 10; after the significant digits only zeros. */
class DigitSource {
 public:
  explicit DigitSource(double m) : m_(m) {}
  char next() {
    if (taken_ >= kSignificantDigits) return '0';
    ++taken_;
    int d = static_cast<int>(m_);
    if (d > 9) d = 9;
    if (d < 0) d = 0;
    m_ = (m_ - d) * 10.0;
    return static_cast<char>('0' + d);
  }

 private:
  double m_;
  int taken_ = 0;
};

/* Drops trailing zeros of the fraction in text[start, *len) and the bare
 * point, or keeps ".0" when `keep_point`. */
void trim_fraction(char* text, size_t start, size_t* len, bool keep_point) {
  size_t n = *len;
  const char* point = static_cast<const char*>(memchr(text + start, '.', n - start));
  if (!point) {
    if (keep_point) {
      text[n++] = '.';
      text[n++] = '0';
    }
    *len = n;
    return;
  }
  while (n > start && text[n - 1] == '0') --n;
  if (text[n - 1] == '.') {
    if (keep_point) text[n++] = '0';
    else --n;
  }
  *len = n;
}

void format_double(Sink& out, double v, char conv, unsigned flags, int width, int precision) {
  char text[kDoubleWork];
  size_t len = 0;
  if (v != v) {
    put_padded(out, "NaN", 3, flags, width);
    return;
  }
  char lower = static_cast<char>(conv | 0x20);
  precision = precision < 0 ? 6 : precision > kDoublePrecisionCap ? kDoublePrecisionCap : precision;
  if (lower == 'g' && precision > 0) --precision;
  double half = 0.5;
  for (int i = 0; i < precision; ++i) half *= 0.1;
  bool negative = v < 0;
  double m = negative ? -v : v;
  char sign = negative ? '-' : (flags & kPlus) ? '+' : (flags & kSpace) ? ' ' : 0;
  if (lower == 'f') m += half;
  int exp = 0;
  if (m >= 1.0) {
    while (m >= 1e32 && exp <= kExponentLimit) {
      m /= 1e32;
      exp += 32;
    }
    while (m >= 1e8 && exp <= kExponentLimit) {
      m /= 1e8;
      exp += 8;
    }
    while (m >= 10.0 && exp <= kExponentLimit) {
      m /= 10.0;
      exp += 1;
    }
  } else if (m > 0.0) {
    while (m < 1e-8) {
      m *= 1e8;
      exp -= 8;
    }
    while (m < 1.0) {
      m *= 10.0;
      exp -= 1;
    }
  }
  if (exp > kExponentLimit) {
    const char* inf = negative ? "-Inf" : (flags & kPlus) ? "+Inf" : "Inf";
    put_padded(out, inf, strlen(inf), flags, width);
    return;
  }
  if (lower != 'f') {
    m += half;
    if (m >= 10.0) {
      m /= 10.0;
      exp += 1;
    }
  }
  bool exponent_form = lower == 'e' || (lower == 'g' && (exp < -4 || exp > precision));
  int fraction = precision;
  if (lower == 'g' && !exponent_form) fraction = precision - exp;
  bool point = fraction > 0 || (flags & (kAlt | kKeepPoint));
  bool trim = lower == 'g' && !(flags & kAlt);

  if (sign) text[len++] = sign;
  size_t digits_start = len;
  DigitSource digits(m);
  if (exponent_form) {
    text[len++] = digits.next();
    if (point) text[len++] = '.';
    for (int i = 0; i < fraction; ++i) text[len++] = digits.next();
    if (trim) trim_fraction(text, digits_start, &len, (flags & kKeepPoint) != 0);
    text[len++] = conv == 'e' || conv == 'g' ? 'e' : 'E';
    int e = exp;
    text[len++] = e < 0 ? '-' : '+';
    if (e < 0) e = -e;
    if (e >= 100) text[len++] = static_cast<char>('0' + e / 100);
    text[len++] = static_cast<char>('0' + e / 10 % 10);
    text[len++] = static_cast<char>('0' + e % 10);
  } else {
    if (exp < 0) {
      text[len++] = '0';
    } else {
      for (int pos = exp; pos >= 0; --pos) text[len++] = digits.next();
    }
    if (point) text[len++] = '.';
    for (int pos = -1; pos >= -fraction; --pos) text[len++] = pos > exp ? '0' : digits.next();
    if (trim) trim_fraction(text, digits_start, &len, (flags & kKeepPoint) != 0);
  }
  if ((flags & kZero) && width > 0 && len < static_cast<size_t>(width)) {
    size_t zeros = static_cast<size_t>(width) - len;
    memmove(text + digits_start + zeros, text + digits_start, len - digits_start);
    memset(text + digits_start, '0', zeros);
    len += zeros;
  }
  put_padded(out, text, len, flags, width);
}

/* Reads decimal digits at *p, saturating well above every cap. */
int read_number(const unsigned char** p) {
  int v = 0;
  const unsigned char* q = *p;
  for (; *q >= '0' && *q <= '9'; ++q) {
    if (v < 100000000) v = v * 10 + (*q - '0');
  }
  *p = q;
  return v;
}

void store_count(void* target, Length length, size_t count) {
  if (!target) return;
  switch (length) {
    case kLen8:
      *static_cast<signed char*>(target) = static_cast<signed char>(count);
      break;
    case kLen16:
      *static_cast<short*>(target) = static_cast<short>(count);
      break;
    case kLen64:
      *static_cast<long long*>(target) = static_cast<long long>(count);
      break;
    default:
      *static_cast<int*>(target) = static_cast<int>(count);
      break;
  }
}

uint64_t mask_length(uint64_t v, Length length) {
  if (length == kLen16) return v & 0xFFFFu;
  if (length == kLen8) return v & 0xFFu;
  return v;
}

void format_into(Sink& out, const char* format, va_list args) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(format);
  for (;;) {
    /* Literal run: ASCII bytes other than '%' are copied as they stand. */
    const unsigned char* run = p;
    while (*p != 0 && *p < 0x80 && *p != '%') ++p;
    if (p != run) out.put(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    if (*p == 0) return;
    if (*p != '%') {
      uint32_t cp = 0;
      size_t n = corx_utf8::decode(p, &cp);
      if (n == 0 || cp == 0) return;
      char enc[4];
      corx_utf8::encode(cp, enc);
      out.put(enc, corx_utf8::encoded_length(cp));
      p += n;
      continue;
    }
    ++p; /* '%' */
    unsigned flags = 0;
    for (;; ++p) {
      if (*p == '-') flags |= kLeft;
      else if (*p == '+') flags |= kPlus;
      else if (*p == ' ') flags |= kSpace;
      else if (*p == '0') flags |= kZero;
      else if (*p == '#') flags |= kAlt;
      else if (*p == '!') flags |= kKeepPoint;
      else break;
    }
    int width = 0;
    bool star_width = false;
    if (*p == '*') {
      ++p;
      star_width = true;
      width = va_arg(args, int);
      if (width < 0) {
        flags |= kLeft;
        width = width == INT32_MIN ? INT32_MAX : -width;
      }
    } else {
      width = read_number(&p);
    }
    int precision = -1;
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        precision = va_arg(args, int);
        if (precision < 0) precision = precision == INT32_MIN ? INT32_MAX : -precision;
      } else {
        precision = read_number(&p);
      }
    }
    Length length = kLenNone;
    if (*p == 'l') {
      ++p;
      if (*p == 'l') {
        ++p;
        length = kLen64;
      }
    } else if (*p == 'z') {
      ++p;
      length = kLen64;
    } else if (*p == 'h') {
      ++p;
      length = kLen16;
      if (*p == 'h') {
        ++p;
        length = kLen8;
      }
    }
    unsigned char conv = *p;
    if (conv == 0) {
      out.put('%');
      return;
    }
    ++p;
    bool is_string = conv == 's' || conv == 'w';
    if (!is_string && precision > kPrecisionCap) precision = kPrecisionCap;
    int number_width = width > kNumberWidthCap ? kNumberWidthCap : width;
    switch (conv) {
      case 'd':
      case 'i': {
        int64_t v = length == kLen64 ? va_arg(args, long long) : va_arg(args, int);
        v = static_cast<int64_t>(mask_length(static_cast<uint64_t>(v), length));
        bool negative = v < 0;
        uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        format_integer(out, magnitude, negative, true, 'd', flags, number_width, precision);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X':
      case 'b': {
        uint64_t v = length == kLen64 ? va_arg(args, unsigned long long) : va_arg(args, unsigned);
        format_integer(out, mask_length(v, length), false, false, static_cast<char>(conv), flags,
                       number_width, precision);
        break;
      }
      case 'p': {
        uint64_t v = reinterpret_cast<uintptr_t>(va_arg(args, void*));
        format_integer(out, v, false, false, 'p', flags, number_width, precision);
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
        format_double(out, va_arg(args, double), static_cast<char>(conv), flags, number_width,
                      precision);
        break;
      case 's': {
        const char* s = va_arg(args, const char*);
        if (!s) s = "(null)";
        size_t n;
        if (precision >= 0) n = strnlen(s, static_cast<size_t>(precision));
        else if (star_width) n = strnlen(s, static_cast<size_t>(width));
        else n = strlen(s);
        put_padded(out, s, n, flags, width);
        break;
      }
      case 'w': {
        const unsigned char* s = va_arg(args, const unsigned char*);
        if (!s) {
          put_padded(out, "(null)", 6, flags, width);
          break;
        }
        while (*s != 0 && *s <= 32) ++s;
        size_t limit = precision >= 0 ? static_cast<size_t>(precision) : SIZE_MAX;
        size_t n = 0;
        while (n < limit && s[n] > 32) ++n;
        put_padded(out, reinterpret_cast<const char*>(s), n, flags, width);
        break;
      }
      case 'c': {
        uint32_t cp = static_cast<uint32_t>(va_arg(args, int));
        char enc[4];
        size_t n = corx_utf8::encoded_length(cp);
        if (n > 0) corx_utf8::encode(cp, enc);
        if (precision < 0) {
          put_padded(out, enc, n, flags, width);
          break;
        }
        /* Exactly `precision` bytes: the lead byte, then the low byte. */
        size_t count = static_cast<size_t>(precision);
        size_t pad = width > 0 && static_cast<size_t>(width) > count ? width - count : 0;
        if (!(flags & kLeft)) out.fill(' ', pad);
        if (count > 0) {
          out.put(n > 0 ? enc[0] : static_cast<char>(cp));
          out.fill(static_cast<char>(cp), count - 1);
        }
        if (flags & kLeft) out.fill(' ', pad);
        break;
      }
      case 'n':
        store_count(va_arg(args, void*), length, out.total());
        break;
      case '%':
        out.put('%');
        break;
      default: {
        /* Not a conversion: '%' and the character itself. */
        uint32_t cp = 0;
        const unsigned char* c = p - 1;
        size_t n = corx_utf8::decode(c, &cp);
        out.put('%');
        if (n == 0 || cp == 0) return;
        char enc[4];
        corx_utf8::encode(cp, enc);
        out.put(enc, corx_utf8::encoded_length(cp));
        p = c + n;
        break;
      }
    }
  }
}

}  // namespace

extern "C" {

quelt_error_t corx_strbuf_append_format_v(corx_strbuf* buffer, const char* format,
                                          va_list args) {
  if (!buffer) return CORX_UTILS_ERR_INVALID_ARG;
  if (!format) return QUELT_SUCCESS;
  /* Keep the buffer NUL-terminated and grown by the buffer's own rule even
   * when nothing is written. */
  if (buffer->capacity == 0) {
    quelt_error_t r = corx_strbuf_reserve(buffer, 0);
    if (r != QUELT_SUCCESS) return r;
  }
  Sink out(buffer);
  va_list copy;
  va_copy(copy, args);
  format_into(out, format, copy);
  va_end(copy);
  out.finish();
  return out.failed() ? CORX_UTILS_ERR_NO_MEMORY : QUELT_SUCCESS;
}

quelt_error_t corx_strbuf_append_format(corx_strbuf* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  quelt_error_t r = corx_strbuf_append_format_v(buffer, format, args);
  va_end(args);
  return r;
}

char* corx_string_format_v(const char* format, va_list args) {
  if (!format) return nullptr;
  char storage[kStackStorage];
  corx_strbuf buffer;
  corx_strbuf_init(&buffer, storage, sizeof storage);
  if (corx_strbuf_append_format_v(&buffer, format, args) != QUELT_SUCCESS) {
    corx_strbuf_free(&buffer);
    return nullptr;
  }
  /* The result is a block of exactly length + 1 bytes. */
  char* text = static_cast<char*>(mem_alloc(buffer.length + 1));
  if (text) memcpy(text, buffer.data, buffer.length + 1);
  corx_strbuf_free(&buffer);
  return text;
}

char* corx_string_format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = corx_string_format_v(format, args);
  va_end(args);
  return text;
}

size_t corx_string_format_buffer_v(char* buffer, size_t size, const char* format,
                                   va_list args) {
  if (!buffer || size == 0) return 0;
  if (!format) {
    buffer[0] = '\0';
    return 0;
  }
  /* Formatting completes before the caller's buffer is written, so an
   * argument may be the buffer itself. */
  char storage[kStackStorage];
  corx_strbuf text;
  corx_strbuf_init(&text, storage, sizeof storage);
  va_list copy;
  va_copy(copy, args);
  quelt_error_t r = corx_strbuf_append_format_v(&text, format, copy);
  va_end(copy);
  size_t total;
  if (r == QUELT_SUCCESS) {
    total = text.length;
    size_t keep = total < size - 1 ? total : size - 1;
    memcpy(buffer, text.data, keep);
    buffer[keep] = '\0';
  } else {
    /* Without memory for a long text, format straight into the buffer,
     * keeping what fits and counting the rest. */
    Sink out(buffer, size);
    va_copy(copy, args);
    format_into(out, format, copy);
    va_end(copy);
    out.finish();
    total = out.total();
  }
  corx_strbuf_free(&text);
  return total == 0 ? 0 : total + 1;
}

size_t corx_string_format_buffer(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  size_t n = corx_string_format_buffer_v(buffer, size, format, args);
  va_end(args);
  return n;
}

}  // extern "C"
