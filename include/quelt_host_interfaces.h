/*
 * quelt_host_interfaces.h - the interface tables the host runtime publishes
 * for modules, in slot order.
 *
 * Conventions:
 *  1. Each table is obtained with the manager handle's interface_get under
 *     the name in its QUELT_IFACE_* constant and given back through slot 0.
 *  2. Functions return a result code; out-parameters are written only on 0.
 *  3. Texts handed out by the host (values, options, languages) belong to
 *     the object they were read from and stay valid while it lives and is
 *     not changed.
 *  4. Reference-counted objects (users, locales, data objects) come with one
 *     reference when an operation hands them out; the receiver releases it.
 *
 * Data objects (kob). A kob has a context name, text values by key and
 * ordinal (from 1), and children by key and ordinal (from 1).
 *  - A child key has the form "context!qualifier": the context of the child
 *    before the '!', a qualifier (possibly empty) after it, for example
 *    "quelt_ctx_album!" or "quelt_ctx_track!matching".
 *  - Keys of values and children are ASCII and compared ignoring letter
 *    case. A child key matches only children added under that same key: a
 *    child that should be found under "quelt_ctx_track!" and under
 *    "quelt_ctx_track!number" is added under both.
 *  - Native kobs are built by the host (quelt_manager.h and the kob builder
 *    below); provider kobs answer through a module's provider table given
 *    to kob_create.
 */
#ifndef QUELT_HOST_INTERFACES_H
#define QUELT_HOST_INTERFACES_H

#include <stdint.h>

#include "quelt_host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUELT_IFACE_ERRORINFO "_quelt_errorinfo_interface"
#define QUELT_IFACE_HANDLEMANAGER "_quelt_handlemanager_interface"
#define QUELT_IFACE_USERINFO "_quelt_userinfo_interface"
#define QUELT_IFACE_KOB "_quelt_kob_interface"
#define QUELT_IFACE_LISTMANAGER "_quelt_listmanager_interface"
#define QUELT_IFACE_SERIALIZATION "_quelt_serialization_interface"
#define QUELT_IFACE_KOB_BUILDER "_quelt_kob_builder_interface"

/* "_quelt_errorinfo_interface" */
typedef struct quelt_errorinfo_interface {
  quelt_interface_release_fn interface_release;
  quelt_error_t (*errorinfo_set)(quelt_error_t code, quelt_error_t source_code,
                                 const char* api_name, const char* message);
  /* The message is `format` with its one %s replaced by `argument`. */
  quelt_error_t (*errorinfo_set_formatted)(quelt_error_t code, quelt_error_t source_code,
                                           const char* api_name, const char* format,
                                           const char* argument);
} quelt_errorinfo_interface;

/* Called when a registered handle is released. */
typedef quelt_error_t (*quelt_handle_release_fn)(void* object);

/* "_quelt_handlemanager_interface" */
typedef struct quelt_handlemanager_interface {
  quelt_interface_release_fn interface_release;
  /* Registers `object` (whose first 32-bit word is `tag`) for `module`. */
  quelt_error_t (*handle_register)(quelt_module* module, void* object, uint32_t tag,
                                   quelt_handle_release_fn release_callback);
  /* 0 when `object` is registered with `tag` and still carries it. */
  quelt_error_t (*handle_validate)(const void* object, uint32_t tag);
  /* Unregisters `object` and runs its release callback; returns the
   * callback's result. */
  quelt_error_t (*handle_release)(void* object);
  quelt_error_t (*user_handle_validate)(quelt_user_handle user);
  quelt_error_t (*kob_handle_validate)(quelt_kob_handle kob);
  quelt_error_t (*locale_handle_validate)(quelt_locale_handle locale);
} quelt_handlemanager_interface;

/* "_quelt_userinfo_interface" */
typedef struct quelt_userinfo_interface {
  quelt_interface_release_fn interface_release;
  quelt_error_t (*user_addref)(quelt_user_handle user);
  quelt_error_t (*user_release)(quelt_user_handle user);
  /* Not set: QUELT_WARN(QUELT_PKG_MANAGER, QUELT_CODE_NOT_FOUND). The text
   * belongs to the user. */
  quelt_error_t (*user_option_get)(quelt_user_handle user, const char* key,
                                   const char** out_value);
} quelt_userinfo_interface;

/*
 * A module's provider table behind a provider kob: eleven slots; the host
 * calls only the slots that are filled. `data` is the provider data given to
 * kob_create (or handed out by a child get).
 */
typedef struct quelt_kob_provider quelt_kob_provider;
struct quelt_kob_provider {
  void* reserved0;
  quelt_error_t (*context_name)(void* data, const char** out_name);
  quelt_error_t (*child_count)(void* data, const char* child_key, uint32_t* out_count);
  quelt_error_t (*child_get)(void* data, const char* child_key, uint32_t ordinal,
                             uint32_t flags, void** out_child_data,
                             const quelt_kob_provider** out_child_table);
  quelt_error_t (*value_count)(void* data, const char* value_key, uint32_t* out_count);
  quelt_error_t (*value_get)(void* data, const char* value_key, uint32_t ordinal,
                             const char** out_text);
  void* reserved6;
  void* reserved7;
  quelt_error_t (*param_set)(void* data, uint64_t value);
  quelt_error_t (*param_get)(void* data, uint64_t* out_value);
  quelt_error_t (*release)(void* data);
};

/* "_quelt_kob_interface" */
typedef struct quelt_kob_interface {
  quelt_interface_release_fn interface_release;
  /* Wraps provider data in a new kob holding one reference; from then on
   * the kob owns the data and gives it back through the table's release
   * slot when its last reference goes. */
  quelt_error_t (*kob_create)(quelt_module* module, void* provider_data,
                              const quelt_kob_provider* provider_table, quelt_user_handle user,
                              const char* locale_group, uint64_t data_flags,
                              quelt_kob_handle* out_kob);
  quelt_error_t (*kob_addref)(quelt_kob_handle kob);
  quelt_error_t (*kob_release)(quelt_kob_handle kob); /* null accepted */
  quelt_error_t (*kob_type_get)(quelt_kob_handle kob, const char** out_context);
  quelt_error_t (*kob_value_count)(quelt_kob_handle kob, const char* key, uint32_t* out_count);
  /* Ordinal from 1. Missing: QUELT_WARN(QUELT_PKG_MANAGER, QUELT_CODE_NOT_FOUND). */
  quelt_error_t (*kob_value_get)(quelt_kob_handle kob, const char* key, uint32_t ordinal,
                                 const char** out_text);
  quelt_error_t (*kob_child_count)(quelt_kob_handle kob, const char* key, uint32_t* out_count);
  /* Ordinal from 1; the child comes with one reference. */
  quelt_error_t (*kob_child_get)(quelt_kob_handle kob, const char* key, uint32_t ordinal,
                                 uint32_t flags, quelt_kob_handle* out_child);
  quelt_error_t (*kob_flags_get)(quelt_kob_handle kob, uint64_t* out_flags);
  quelt_error_t (*kob_param_set)(quelt_kob_handle kob, uint64_t value);
  quelt_error_t (*kob_param_get)(quelt_kob_handle kob, uint64_t* out_value);
} quelt_kob_interface;

/* "_quelt_listmanager_interface" */
typedef struct quelt_listmanager_interface {
  quelt_interface_release_fn interface_release;
  /* Resolves an ISO 639-1 or 639-2 code or an English language name (any
   * letter case) to its canonical ISO 639-2 code, a static text. Unknown:
   * QUELT_WARN(QUELT_PKG_MANAGER, QUELT_CODE_NOT_FOUND). */
  quelt_error_t (*list_language_resolve)(const char* text, const char** out_language);
  /* The default locale of a group, with one reference. */
  quelt_error_t (*locale_default_get)(const char* group, quelt_locale_handle* out_locale);
  /* Language and region texts of a locale (owned by it); the arguments
   * marked reserved must be 0 or null. */
  quelt_error_t (*locale_info_get)(quelt_locale_handle locale, uint32_t reserved1,
                                   const char** out_language, const char** out_region,
                                   void* reserved2, void* reserved3);
  quelt_error_t (*locale_addref)(quelt_locale_handle locale);
  quelt_error_t (*locale_release)(quelt_locale_handle locale); /* null accepted */
} quelt_listmanager_interface;

/* "_quelt_serialization_interface": base64 text of bytes. */
typedef struct quelt_serialization_interface {
  quelt_interface_release_fn interface_release;
  /* Decodes `text`; the bytes (followed by one NUL not counted in the
   * length) are given back with serial_free. Malformed text:
   * QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_FORMAT). */
  quelt_error_t (*serial_decode)(const char* text, uint8_t** out_bytes, uint32_t* out_length);
  quelt_error_t (*serial_free)(void* bytes);
  /* Encodes bytes; the text is given back with serial_free. */
  quelt_error_t (*serial_encode)(const void* bytes, uint32_t length, char** out_text);
} quelt_serialization_interface;

/* "_quelt_kob_builder_interface": edits native kobs. */
typedef struct quelt_kob_builder_interface {
  quelt_interface_release_fn interface_release;
  /* Removes the child at `ordinal` (from 1) under `key`; the parent's
   * reference on it is released. */
  quelt_error_t (*kob_builder_child_remove)(quelt_kob_handle parent, const char* key,
                                            uint32_t ordinal);
  /* Appends `child` under `key`; the parent takes its own reference. */
  quelt_error_t (*kob_builder_child_add)(quelt_kob_handle parent, uint64_t data_flags,
                                         const char* key, quelt_kob_handle child);
  /* Sets value `key`: with `ordinal` 0 every value of the key is replaced
   * by `text`; with 1..count the value at that ordinal is replaced; with
   * count + 1 a value is appended. */
  quelt_error_t (*kob_builder_value_set)(quelt_kob_handle kob, uint32_t ordinal,
                                         const char* key, const char* text);
} quelt_kob_builder_interface;

#ifdef __cplusplus
}
#endif

#endif /* QUELT_HOST_INTERFACES_H */
