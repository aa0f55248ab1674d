/*
 * quelt_export.h - symbol visibility of the quelt SDK libraries.
 *
 * Every library is built with hidden visibility; only declarations marked
 * QUELT_API are exported from its shared object.
 */
#ifndef QUELT_EXPORT_H
#define QUELT_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define QUELT_API __attribute__((visibility("default")))
#define QUELT_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QUELT_API
#define QUELT_PRINTF(fmt, args)
#endif

#endif /* QUELT_EXPORT_H */
