// Base64 (standard alphabet, with padding) of byte strings. Decoded bytes
// and encoded texts live in counted memory and are given back with
// serial_free.
#include <string.h>

#include "host_mem.h"
#include "host_tables.h"
#include "quelt_manager.h"

namespace {

constexpr quelt_error_t kInvalidArg = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_ARG);
constexpr quelt_error_t kNoMemory = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_NO_MEMORY);
constexpr quelt_error_t kInvalidFormat = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_FORMAT);

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a base64 digit, or -1.
int digit_value(unsigned char c) {
  // Inverse of kAlphabet: 'a' gives 26 and '0' gives 52. The padding sign '=' gives -1, so the
  // decoder has to handle it apart from the digits.
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

quelt_error_t serial_encode(const void* bytes, uint32_t length, char** out_text) {
  if (!out_text || (!bytes && length != 0)) return kInvalidArg;
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  // Every started group of three bytes takes four characters: 3 bytes give 4, 4 bytes give 8.
  // Widening before the addition keeps the + 2 from wrapping in 32 bits where size_t is larger.
  size_t out_len = (static_cast<size_t>(length) + 2) / 3 * 4;
  HostText text(static_cast<char*>(mem_alloc(out_len + 1)));
  if (!text) return kNoMemory;
  char* out = text.get();
  uint32_t i = 0;
  for (; i + 3 <= length; i += 3) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = kAlphabet[v & 63];
  }
  // One or two bytes are left over; the missing low bytes count as zero. The single byte 0x4D
  // gives v = 0x4D0000, digits 19 and 16, hence "TQ==".
  if (uint32_t rest = length - i) {
    uint32_t v = uint32_t{in[i]} << 16;
    if (rest == 2) v |= uint32_t{in[i + 1]} << 8;
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *out++ = '=';
  }
  *out = '\0';
  *out_text = text.release();
  return QUELT_SUCCESS;
}

// Accepts only whole groups of four digits; '=' may pad the last group
// (one or two of them, at its end). Anything else, whitespace included, is
// malformed.
quelt_error_t serial_decode(const char* text, uint8_t** out_bytes, uint32_t* out_length) {
  if (!text || !out_bytes || !out_length) return kInvalidArg;
  size_t len = strlen(text);
  // The upper bound makes the later narrowing of out_len to uint32_t lossless. Empty text passes
  // and decodes to zero bytes plus the closing NUL.
  if (len % 4 != 0 || len / 4 * 3 > UINT32_MAX) return kInvalidFormat;
  size_t pad = 0;
  if (len >= 4) {
    if (text[len - 1] == '=') ++pad;
    // In "TQ=A" this counts one pad, so the loop below still covers the '=' at index 2 and rejects
    // the text.
    if (text[len - 2] == '=') ++pad;
  }
  for (size_t i = 0; i < len - pad; ++i) {
    if (digit_value(static_cast<unsigned char>(text[i])) < 0) return kInvalidFormat;
  }
  size_t out_len = len / 4 * 3 - pad;
  HostText bytes(static_cast<char*>(mem_alloc(out_len + 1)));
  if (!bytes) return kNoMemory;
  unsigned char* out = reinterpret_cast<unsigned char*>(bytes.get());
  size_t o = 0;
  for (size_t i = 0; i < len; i += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      // The loop above has ruled out -1 for everything but the counted padding, so the cast never
      // sees a negative value.
      v = (v << 6) | (c == '=' ? 0u : static_cast<uint32_t>(digit_value(c)));
    }
    // At most two pads are counted, so every group yields at least one byte. The checks on out_len
    // drop the bytes that padding stands for: "TQ==" has out_len 1 and stores only 0x4D.
    out[o++] = static_cast<unsigned char>(v >> 16);
    if (o < out_len) out[o++] = static_cast<unsigned char>(v >> 8);
    if (o < out_len) out[o++] = static_cast<unsigned char>(v);
  }
  out[out_len] = 0;
  *out_length = static_cast<uint32_t>(out_len);
  *out_bytes = reinterpret_cast<uint8_t*>(bytes.release());
  return QUELT_SUCCESS;
}

quelt_error_t serial_free(void* data) {
  mem_free(data);
  return QUELT_SUCCESS;
}

}  // namespace

// Entries are matched by position, so their order must follow the struct. Slot 0 stays null
// because the host fills it at registration.
const quelt_serialization_interface kHostSerializationInterface = {
    /* interface_release */ nullptr,
    /* serial_decode */ serial_decode,
    /* serial_free */ serial_free,
    /* serial_encode */ serial_encode,
};

extern "C" {

quelt_error_t quelt_manager_serial_encode(const void* bytes, uint32_t length, char** out_text) {
  return serial_encode(bytes, length, out_text);
}

void quelt_manager_serial_free(void* data) { mem_free(data); }

}  // extern "C"
