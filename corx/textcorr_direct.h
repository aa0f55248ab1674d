// The direct walk of the text normalizer (textcorr_direct.cpp).
#ifndef CORX_TEXTCORR_DIRECT_H
#define CORX_TEXTCORR_DIRECT_H

#include <stddef.h>
#include <stdint.h>

#include "quelt_result.h"

// Normalizes the NUL-terminated UTF-8 `input` (`bytes` long) with `flags`
// as corx_textcorr_normalize_utf8 does, for every step or every step but
// the number words and the punctuation pass, when the text is short and its
// characters are of the kinds the walk covers. Returns 0 with a new text
// from mem_alloc in *out (the caller's), CORXERR_TEXTCORR_NO_MEMORY, or
// CORXWARN_TEXTCORR_EMPTY when it does not take the input; *out is written
// only on success.
quelt_error_t corx_textcorr_direct_normalize(const char* input, size_t bytes, uint32_t flags, char** out);

#endif  // CORX_TEXTCORR_DIRECT_H
