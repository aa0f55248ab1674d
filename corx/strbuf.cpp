/*
 * strbuf.cpp - the growable string buffer.
 */
#include <string.h>

#include "corx_mem.h"
#include "corx_utils.h"
#include "strbuf_internal.h"

// Collects bytes in one NUL-terminated block that grows as text is appended. Initialising sets a
// buffer up on caller storage or on none; appending first reserves room, then copies and moves the
// terminator. Two flags record ownership separately, one for the text block and one for the
// struct, and they decide how growth and freeing treat each.
quelt_error_t corx_strbuf_reserve(corx_strbuf* buffer, size_t count) {
  size_t needed;
  if (__builtin_add_overflow(buffer->length, count, &needed) ||
      __builtin_add_overflow(needed, 1, &needed)) {
    return CORX_UTILS_ERR_NO_MEMORY;
  }
  if (needed <= buffer->capacity) return QUELT_SUCCESS;
  size_t capacity;
  // With length 10 and count 5, needed is 16 and the new capacity 32; if doubling overflows, the
  // exact size is used.
  if (__builtin_mul_overflow(needed, 2, &capacity)) capacity = needed;
  char* data;
  if (buffer->heap_data) {
    data = static_cast<char*>(mem_realloc(buffer->data, capacity));
    if (!data) return CORX_UTILS_ERR_NO_MEMORY;
  } else {
    data = static_cast<char*>(mem_alloc(capacity));
    if (!data) return CORX_UTILS_ERR_NO_MEMORY;
    // Caller storage can't be reallocated, so its text is copied and the storage itself is left to
    // the caller.
    if (buffer->length > 0) memcpy(data, buffer->data, buffer->length);
    data[buffer->length] = '\0';
  }
  buffer->data = data;
  buffer->capacity = capacity;
  buffer->heap_data = 1;
  return QUELT_SUCCESS;
}

extern "C" {

void corx_strbuf_init(corx_strbuf* buffer, char* storage, size_t size) {
  if (!buffer) return;
  buffer->data = storage;
  buffer->length = 0;
  // Capacity 0 makes the first reserve allocate, even for a count of 0, since the NUL needs a
  // byte.
  buffer->capacity = storage ? size : 0;
  buffer->heap_struct = 0;
  buffer->heap_data = 0;
  if (storage && size > 0) storage[0] = '\0';
}

quelt_error_t corx_strbuf_create(corx_strbuf** out_buffer) {
  if (!out_buffer) return CORX_UTILS_ERR_INVALID_ARG;
  corx_strbuf* buffer = static_cast<corx_strbuf*>(mem_alloc(sizeof(corx_strbuf)));
  if (!buffer) return CORX_UTILS_ERR_NO_MEMORY;
  corx_strbuf_init(buffer, nullptr, 0);
  buffer->heap_struct = 1;
  *out_buffer = buffer;
  return QUELT_SUCCESS;
}

quelt_error_t corx_strbuf_append(corx_strbuf* buffer, const void* bytes, size_t count,
                                 char** out_data) {
  if (!buffer || (!bytes && count > 0)) return CORX_UTILS_ERR_INVALID_ARG;
  quelt_error_t r = corx_strbuf_reserve(buffer, count);
  if (r != QUELT_SUCCESS) return r;
  if (count > 0) memcpy(buffer->data + buffer->length, bytes, count);
  buffer->length += count;
  buffer->data[buffer->length] = '\0';
  if (out_data) *out_data = buffer->data;
  return QUELT_SUCCESS;
}

quelt_error_t corx_strbuf_append_chars(corx_strbuf* buffer, const char* text, size_t n) {
  if (!buffer) return CORX_UTILS_ERR_INVALID_ARG;
  return corx_strbuf_append(buffer, text, corx_string_char_bytes(text, n), nullptr);
}

void corx_strbuf_free(corx_strbuf* buffer) {
  if (!buffer) return;
  if (buffer->heap_data) mem_free(buffer->data);
  if (buffer->heap_struct) {
    mem_free(buffer);
    return;
  }
  // A caller's struct stays usable: the next append allocates afresh and doesn't return to the
  // original storage.
  buffer->data = nullptr;
  buffer->length = 0;
  buffer->capacity = 0;
  buffer->heap_data = 0;
}

}  // extern "C"
