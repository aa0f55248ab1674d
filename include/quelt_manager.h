/*
 * quelt_manager.h - what an application calls on the host runtime
 * (libquelt_manager): start and stop, users, locales, data objects, the last
 * error record and logging.
 *
 * Conventions:
 *  1. Every function returns a result code (quelt_result.h) unless it says
 *     otherwise; 0 is success and out-parameters are written only then.
 *     The manager's own codes carry package id QUELT_PKG_MANAGER (0x01).
 *  2. Texts are NUL-terminated UTF-8. Texts handed out belong to the object
 *     they were read from and stay valid while it lives and is not changed.
 *  3. Users, locales and data objects are reference counted: whatever hands
 *     one out gives the caller one reference, released with the matching
 *     *_release function.
 *  4. quelt_manager_start and quelt_manager_stop count; the last stop forces
 *     every registered module to stop and forgets every registration.
 *  5. The data-object child-key rules are documented in
 *     quelt_host_interfaces.h.
 */
#ifndef QUELT_MANAGER_H
#define QUELT_MANAGER_H

#include <stdint.h>

#include "quelt_export.h"
#include "quelt_host.h"
#include "quelt_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- start and stop -------------------------------------------------------- */

/* Starts the manager (counted) and writes its handle, which modules take in
 * their initialize call. */
QUELT_API quelt_error_t quelt_manager_start(const quelt_manager_handle** out_manager);
/* Not started: QUELT_WARN(QUELT_PKG_MANAGER, QUELT_CODE_NOT_INITED). */
QUELT_API quelt_error_t quelt_manager_stop(void);

/* ---- users --------------------------------------------------------------------- */

QUELT_API quelt_error_t quelt_manager_user_create(quelt_user_handle* out_user);
/* Sets a user option, for example "quelt_useroption_lookup_mode"; a later
 * set of the same key (ignoring letter case) replaces the value. */
QUELT_API quelt_error_t quelt_manager_user_option_set(quelt_user_handle user, const char* key,
                                                      const char* value);
QUELT_API quelt_error_t quelt_manager_user_option_get(quelt_user_handle user, const char* key,
                                                      const char** out_value);
QUELT_API quelt_error_t quelt_manager_user_release(quelt_user_handle user);

#define QUELT_USEROPTION_LOOKUP_MODE "quelt_useroption_lookup_mode"

/* ---- locales ------------------------------------------------------------------- */

#define QUELT_LOCALE_GROUP_MUSIC "quelt_locale_music"

/* Creates a locale of `group` (for example "quelt_locale_music") with a
 * language (resolved like list_language_resolve; unknown:
 * QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_BAD_VALUE)) and a region text
 * (may be null or empty). */
QUELT_API quelt_error_t quelt_manager_locale_create(const char* group, const char* language,
                                                    const char* region,
                                                    quelt_locale_handle* out_locale);
/* Makes `locale` the default of its group; the manager holds a reference
 * until another default replaces it or the manager stops. */
QUELT_API quelt_error_t quelt_manager_locale_set_default(quelt_locale_handle locale);
QUELT_API quelt_error_t quelt_manager_locale_info(quelt_locale_handle locale,
                                                  const char** out_group,
                                                  const char** out_language,
                                                  const char** out_region);
QUELT_API quelt_error_t quelt_manager_locale_release(quelt_locale_handle locale);

/* Resolves a language code or English name to its ISO 639-2 code. */
QUELT_API quelt_error_t quelt_manager_language_resolve(const char* text,
                                                       const char** out_language);

/* ---- data objects ----------------------------------------------------------- */

QUELT_API quelt_error_t quelt_manager_kob_type_get(quelt_kob_handle kob, const char** out_context);
QUELT_API quelt_error_t quelt_manager_kob_value_count(quelt_kob_handle kob, const char* key,
                                                      uint32_t* out_count);
QUELT_API quelt_error_t quelt_manager_kob_value_get(quelt_kob_handle kob, const char* key,
                                                    uint32_t ordinal, const char** out_text);
QUELT_API quelt_error_t quelt_manager_kob_child_count(quelt_kob_handle kob, const char* key,
                                                      uint32_t* out_count);
QUELT_API quelt_error_t quelt_manager_kob_child_get(quelt_kob_handle kob, const char* key,
                                                    uint32_t ordinal, uint32_t flags,
                                                    quelt_kob_handle* out_child);
/* The keys of a native object, for a reader that does not know them in
 * advance (a serializer): kind QUELT_KOB_KEYS_VALUES lists the keys of its
 * values, QUELT_KOB_KEYS_CHILDREN those of its children. Each key comes
 * once, letter case aside, spelt as its first item spells it, in the order
 * of first use; ordinals count from 1. The key text belongs to the object
 * and stays valid while the caller holds it and adds nothing to it. An
 * ordinal past the last: QUELT_WARN(QUELT_PKG_MANAGER, QUELT_CODE_NOT_FOUND);
 * a provider object (answered by its module's table, which lists no keys):
 * QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_UNSUPPORTED); another kind:
 * QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_ARG). */
#define QUELT_KOB_KEYS_VALUES 1u
#define QUELT_KOB_KEYS_CHILDREN 2u
QUELT_API quelt_error_t quelt_manager_kob_key_count(quelt_kob_handle kob, uint32_t kind, uint32_t* out_count);
QUELT_API quelt_error_t quelt_manager_kob_key_get(quelt_kob_handle kob, uint32_t kind, uint32_t ordinal,
                                                  const char** out_key);
QUELT_API quelt_error_t quelt_manager_kob_flags_get(quelt_kob_handle kob, uint64_t* out_flags);
QUELT_API quelt_error_t quelt_manager_kob_addref(quelt_kob_handle kob);
QUELT_API quelt_error_t quelt_manager_kob_release(quelt_kob_handle kob); /* null accepted */

/* Native data objects, built by the host: a context name, values and
 * children. Providers answer lookups with these; the kob builder interface
 * edits them too. */
QUELT_API quelt_error_t quelt_manager_kob_native_create(const char* context, uint64_t data_flags,
                                                        quelt_kob_handle* out_kob);
/* Appends a value under `key`. */
QUELT_API quelt_error_t quelt_manager_kob_value_add(quelt_kob_handle kob, const char* key,
                                                    const char* text);
/* Appends `child` under `key` ("context!qualifier"); the parent takes its
 * own reference. */
QUELT_API quelt_error_t quelt_manager_kob_child_add(quelt_kob_handle parent, const char* key,
                                                    quelt_kob_handle child);

/* ---- error records ------------------------------------------------------------- */

/* The calling thread's last error record, as the SDK's modules left it. */
typedef struct quelt_manager_errorinfo {
  quelt_error_t code;        /* the result the operation returned */
  quelt_error_t source_code; /* the code it came from */
  const char* api_name;      /* exported function name, or null */
  const char* message;       /* message, or null */
} quelt_manager_errorinfo;

/* The record stays valid until the thread's next error record is written.
 * Never fails; a thread without a record reads all zero. */
QUELT_API const quelt_manager_errorinfo* quelt_manager_errorinfo_get(void);

/* ---- logging -------------------------------------------------------------------- */

/* Receives every log line that passes the log-enable table. `code` is the
 * result code or package value given to log_write; `text` the formatted
 * line (empty for error lines, which carry only the code). */
typedef void (*quelt_manager_log_fn)(void* user_data, uint32_t line, const char* source,
                                     uint32_t level, uint32_t code, const char* text);

/* Sets the enable bits (QUELT_LOG_*) of one package id. */
QUELT_API quelt_error_t quelt_manager_log_enable(uint32_t package_id, uint8_t level_bits);
/* Sets the sink (null: lines are dropped). Nothing is logged unless enabled. */
QUELT_API quelt_error_t quelt_manager_log_sink_set(quelt_manager_log_fn sink, void* user_data);
/* A sink that prints each line to standard error. */
QUELT_API void quelt_manager_log_sink_stderr(void* user_data, uint32_t line, const char* source,
                                             uint32_t level, uint32_t code, const char* text);

/* ---- serialization ---------------------------------------------------------------- */

/* Encodes bytes in the host's serialized text form (base64); the text is
 * freed with quelt_manager_serial_free. */
QUELT_API quelt_error_t quelt_manager_serial_encode(const void* bytes, uint32_t length,
                                                    char** out_text);
QUELT_API void quelt_manager_serial_free(void* data);

#ifdef __cplusplus
}
#endif

#endif /* QUELT_MANAGER_H */
