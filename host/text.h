// Small ASCII text helpers shared by the host's sources.
#ifndef QUELT_HOST_TEXT_H
#define QUELT_HOST_TEXT_H

#include <stddef.h>

// ASCII-case-insensitive equality of two NUL-terminated texts.
bool host_text_equal_nocase(const char* a, const char* b);

// host_text_equal_nocase for two texts both `length` bytes long before
// their terminators; eight bytes a step while they agree exactly.
bool host_text_equal_nocase_n(const char* a, const char* b, size_t length);

// Copies `src` into `dst` (capacity `cap` > 0), cutting it short if needed;
// the result is always NUL-terminated.
void host_text_copy_bounded(char* dst, size_t cap, const char* src);

// A copy of `text` in counted host memory (null for null text or no memory).
char* host_text_dup(const char* text);

#endif
