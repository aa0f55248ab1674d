/*
 * strbuf_internal.h - growth of the string buffer, shared with the
 * formatting engine, which writes into the buffer's storage directly.
 */
#ifndef CORX_STRBUF_INTERNAL_H
#define CORX_STRBUF_INTERNAL_H

#include <stddef.h>

#include "corx_utils.h"

/* Makes room for `count` more bytes and the NUL: when length + 1 + count
 * exceeds the capacity, the capacity becomes twice that size and text on
 * caller storage moves to host memory. On failure (CORX_UTILS_ERR_NO_MEMORY)
 * the buffer is unchanged. */
quelt_error_t corx_strbuf_reserve(corx_strbuf* buffer, size_t count);

#endif /* CORX_STRBUF_INTERNAL_H */
