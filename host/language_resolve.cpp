// Language lookup by bisection of the generated key table.

#include "language_table.h"
#include "locales.h"
#include "quelt_manager.h"

namespace {

// Only A to Z change, whatever the C locale; bytes of multi-byte characters pass through as they
// are.
unsigned char ascii_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Orders `text`, lower-cased on the fly, against a stored lower-case key.
int compare_lowered(const char* text, const char* key) {
  // Compared as unsigned bytes, so that values from 0x80 up sort after ASCII even where char is
  // signed.
  const unsigned char* a = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(key);
  for (;; ++a, ++b) {
    unsigned char ca = ascii_lower(*a);
    // A terminator ranks lowest: "en" against "eng" gives -1, and neither string is read past its
    // end.
    if (ca != *b) return ca < *b ? -1 : 1;
    if (ca == 0) return 0;
  }
}

}  // namespace

quelt_error_t host_language_resolve(const char* text, const char** out_language) {
  if (!text || !out_language) return QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_ARG);
  size_t lo = 0;
  size_t hi = kHostLanguageKeyCount;
  // The match, if any, lies in [lo, hi); this needs the keys in ascending order as compare_lowered
  // ranks them.
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int order = compare_lowered(text, kHostLanguageKeys[mid].key);
    if (order == 0) {
      *out_language = kHostLanguageKeys[mid].code;
      return QUELT_SUCCESS;
    }
    if (order < 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  // On a miss `*out_language` keeps what the caller had in it.
  return QUELT_WARN(QUELT_PKG_MANAGER, QUELT_CODE_NOT_FOUND);
}

extern "C" quelt_error_t quelt_manager_language_resolve(const char* text,
                                                        const char** out_language) {
  return host_language_resolve(text, out_language);
}
