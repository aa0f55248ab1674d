/*
 * qeuid.cpp - reading the text form of the SDK's unique identifiers.
 */
#include "corx_utils.h"
#include "quelt_host.h"

namespace {

/* Value of a hexadecimal digit, or -1. */
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

quelt_error_t fail(uint32_t line, quelt_error_t code) {
  if (QUELT_LOG_ENABLED(code, QUELT_LOG_ERROR)) {
    log_write(line, "corx_qeuid", QUELT_LOG_ERROR, code, nullptr);
  }
  return code;
}

/* Bytes of the text form; the first holds the kind in its low 6 bits and
 * must be below 0xC0. */
constexpr int kBytes = 8;
constexpr unsigned kFirstByteLimit = 0xC0;

}  // namespace

extern "C" quelt_error_t corx_qeuid_parse(const char* text, uint32_t* out_number,
                                          uint32_t* out_kind) {
  if (!text) return fail(__LINE__, CORX_QEUID_ERR_INVALID_ARG);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  unsigned char bytes[kBytes];
  /* A NUL is not a digit, so a short text fails without reading past it. */
  for (int i = 0; i < kBytes; ++i) {
    int high = hex_value(p[2 * i]);
    if (high < 0) return fail(__LINE__, CORX_QEUID_ERR_INVALID_FORMAT);
    int low = hex_value(p[2 * i + 1]);
    if (low < 0) return fail(__LINE__, CORX_QEUID_ERR_INVALID_FORMAT);
    bytes[i] = static_cast<unsigned char>(high << 4 | low);
  }
  if (bytes[0] >= kFirstByteLimit) return fail(__LINE__, CORX_QEUID_ERR_INVALID_FORMAT);
  uint32_t number = static_cast<uint32_t>(bytes[4]) << 24 | static_cast<uint32_t>(bytes[5]) << 16 |
                    static_cast<uint32_t>(bytes[6]) << 8 | bytes[7];
  if (out_number) *out_number = number;
  if (out_kind) *out_kind = bytes[0] & 0x3Fu;
  return QUELT_SUCCESS;
}
