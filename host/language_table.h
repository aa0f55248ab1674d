// The language lookup table (generated into language_table.cpp by
// scripts/gen_languages.py).
#ifndef QUELT_HOST_LANGUAGE_TABLE_H
#define QUELT_HOST_LANGUAGE_TABLE_H

#include <stddef.h>

struct HostLanguageKey {
  const char* key;   // lower-cased code or English name, UTF-8
  const char* code;  // ISO 639-2 terminology code
};

// Sorted by the bytes of `key`.
extern const HostLanguageKey kHostLanguageKeys[];
extern const size_t kHostLanguageKeyCount;

#endif
