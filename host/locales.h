// Locales (a group, a language, a region) and the language lookup.
#ifndef QUELT_HOST_LOCALES_H
#define QUELT_HOST_LOCALES_H

#include "quelt_host.h"

constexpr uint32_t kHostLocaleTag = 0x10CA1E01u;

// Resolves a language code or English name (any ASCII letter case) to its
// ISO 639-2 terminology code, a static text. Unknown:
// QUELT_WARN(QUELT_PKG_MANAGER, QUELT_CODE_NOT_FOUND).
quelt_error_t host_language_resolve(const char* text, const char** out_language);

#endif
