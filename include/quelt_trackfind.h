/*
 * quelt_trackfind.h - the music-identification module.
 *
 * An application starts the manager (quelt_manager.h), initializes this
 * module with the manager handle, creates a query, gives it input (a CD
 * table of contents, text, fingerprint data or a data object of an earlier
 * answer), sets options and asks for albums, tracks, text matches or lyrics.
 * Answers are data objects (kob) read and released with the manager's
 * quelt_manager_kob_* functions.
 *
 * Conventions:
 *  1. Every function returns a result code unless it says otherwise: 0 is
 *     success, bit 31 marks an error (QUELTERR_*), other non-zero codes are
 *     warnings (QUELTWARN_*). Every code leaving this module carries package
 *     id 0x81.
 *  2. Out-parameters are written only on success.
 *  3. Every function except shutdown, the version and the build date records
 *     its outcome as the calling thread's error record
 *     (quelt_manager_errorinfo_get), success included.
 *  4. Texts are NUL-terminated UTF-8; keys and field names are ASCII, option
 *     keys compare ignoring letter case.
 *  5. The caller owns the query and batch handles it creates and releases
 *     them here; response data objects are released with
 *     quelt_manager_kob_release.
 *  6. Texts returned by option and data getters belong to the handle and stay
 *     valid until the same item changes or the handle is released.
 *  7. While the module is not initialized every function except initialize,
 *     shutdown, the version and the build date returns QUELTERR_NOT_INITED.
 */
#ifndef QUELT_TRACKFIND_H
#define QUELT_TRACKFIND_H

#include <stdint.h>

#include "quelt_export.h"
#include "quelt_host.h"
#include "quelt_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- handles and callbacks ---------------------------------------------- */

typedef struct quelt_trackfind_query_s* quelt_trackfind_query_handle;
typedef struct quelt_trackfind_batch_s* quelt_trackfind_batch_handle;

/* Status callback of queries and batches: called synchronously during a find
 * with a status value, a percentage and byte counts. Writing exactly 1 into
 * *abort asks to abort the find. */
typedef void (*quelt_trackfind_status_fn)(void* callback_data, uint32_t status, uint32_t percent,
                                          uint64_t bytes_sent, uint64_t bytes_received,
                                          uint8_t* abort);

#define QUELT_STATUS_BEGIN 1u
#define QUELT_STATUS_PROGRESS 2u
#define QUELT_STATUS_COMPLETE 3u
#define QUELT_STATUS_ERROR 4u
#define QUELT_STATUS_5 5u
#define QUELT_STATUS_SENDING 6u
#define QUELT_STATUS_RECEIVING 7u
#define QUELT_STATUS_8 8u
#define QUELT_STATUS_ABORTED 11u
#define QUELT_STATUS_12 12u

/* ---- result codes --------------------------------------------------------- */

#define QUELTERR_INVALID_ARG 0x90810001u        /* missing or bad argument */
#define QUELTERR_NO_MEMORY 0x90810002u          /* allocation failed */
#define QUELTERR_NOT_FOUND 0x90810003u          /* not present */
#define QUELTWARN_NOT_FOUND 0x10810003u         /* not present (warning) */
#define QUELTERR_BUSY 0x90810006u               /* find started from the handle's own callback */
#define QUELTERR_NOT_INITED 0x90810007u         /* module not initialized */
#define QUELTWARN_NOT_INITED 0x10810007u        /* shutdown while not initialized */
#define QUELTERR_INIT_FAILED 0x9081000Au        /* the module's start failed */
#define QUELTERR_UNSUPPORTED 0x9081000Bu        /* unsupported format, setting, key or kind */
#define QUELTERR_BAD_VALUE 0x9081000Cu          /* a value that is none of the known names */
#define QUELTERR_NOT_AVAILABLE 0x9081003Fu      /* no engine or provider for the request */
#define QUELTWARN_NOT_AVAILABLE 0x1081003Fu     /* identifier lookup not available */
#define QUELTERR_TIMEOUT 0x90810084u            /* a wait timed out */
#define QUELTERR_INVALID_TOC 0x908100C4u        /* TOC offsets unusable */
#define QUELTWARN_ABORTED 0x108101A0u           /* the status callback asked to abort */
#define QUELTERR_UNKNOWN_FP_TYPE 0x908101A3u    /* fingerprint kind is none of the known kinds */
#define QUELTERR_NO_INPUT 0x908101A4u           /* nothing usable for the search */
#define QUELTERR_CALL_ORDER 0x90810209u         /* operation called out of order */
#define QUELTERR_INVALID_HANDLE 0x90810320u     /* handle tag wrong */
#define QUELTERR_HANDLE_MISMATCH 0x90810321u    /* handle of another kind or SDK version */
#define QUELTERR_OUT_OF_RANGE 0x90810361u       /* index or value out of range */
#define QUELTERR_ALREADY_EXISTS 0x90810368u     /* a batch entry of that identifier exists */
#define QUELTERR_INVALID_INPUT_TEXT 0x908103A0u /* input text is not valid UTF-8 */
#define QUELTWARN_INSUFFICIENT_AUDIO 0x10810441u /* not enough non-silent audio */
#define QUELTWARN_NOT_READY 0x10810450u         /* no classifier or fingerprint verdict yet */
#define QUELTWARN_PAYLOAD_CREATED 0x108107A0u   /* managed mode built a request payload */

/* ---- option keys ----------------------------------------------------------- */

#define QUELT_QUERYOPT_LOOKUP_MODE "quelt_queryopt_lookup_mode"
#define QUELT_QUERYOPT_NETWORK_INTF "quelt_queryopt_network_intf"
#define QUELT_QUERYOPT_SERVICE_URL "quelt_queryopt_service_url"
#define QUELT_QUERYOPT_ENABLE_AIM "quelt_queryopt_enable_aim"
#define QUELT_QUERYOPT_ENABLE_MVOCS "quelt_queryopt_enable_mvocs"
#define QUELT_TRACKFIND_RESULT_RANGE_START "quelt_trackfind_result_range_start"
#define QUELT_TRACKFIND_RESULT_RANGE_SIZE "quelt_trackfind_result_range_size"
#define QUELT_TRACKFIND_PREFERRED_LANG "quelt_trackfind_preferred_lang"
#define QUELT_TRACKFIND_SINGLE_RESULT "quelt_trackfind_single_result"
#define QUELT_TRACKFIND_RESULT_PREFER_XID "quelt_trackfind_result_prefer_xid"
#define QUELT_TRACKFIND_RESULT_PREFER_COVERART "quelt_trackfind_result_prefer_coverart"
#define QUELT_TRACKFIND_OPTION_ENABLE_CLASSICAL "quelt_trackfind_option_enable_classical"
#define QUELT_TRACKFIND_OPTION_ENABLE_EQ "quelt_trackfind_option_enable_eq"
#define QUELT_TRACKFIND_OPTION_ENABLE_ALTNAMES "quelt_trackfind_option_enable_altnames"
#define QUELT_TRACKFIND_OPTION_ENABLE_GLOBALIDS "quelt_trackfind_option_enable_globalids"
#define QUELT_TRACKFIND_OPTION_ENABLE_DSP "quelt_trackfind_option_enable_dsp"
#define QUELT_TRACKFIND_OPTION_ENABLE_SONIC "quelt_trackfind_option_enable_sonic"
#define QUELT_TRACKFIND_OPTION_ENABLE_PLAYLIST "quelt_trackfind_option_enable_playlist"
#define QUELT_TRACKFIND_OPTION_ENABLE_LINK "quelt_trackfind_option_enable_link"
#define QUELT_TRACKFIND_OPTION_ENABLE_XIDS "quelt_trackfind_option_enable_xids"
#define QUELT_TRACKFIND_OPTION_ENABLE_CONTENT "quelt_trackfind_option_enable_content"
#define QUELT_TRACKFIND_OPTION_ENABLE_SORTABLE "quelt_trackfind_option_enable_sortable"
#define QUELT_TRACKFIND_OPTION_ENABLE_RECORD_LABEL_DATA "quelt_trackfind_option_enable_record_label_data"
#define QUELT_TRACKFIND_OPTION_REVISION_CHECK "quelt_trackfind_option_revision_check"
#define QUELT_TRACKFIND_OPTION_INLINE_IMAGE_SIZE "quelt_trackfind_option_inline_image_size"
#define QUELT_TRACKFIND_OPTION_SEARCH_PRESET "quelt_trackfind_option_search_preset"
#define QUELT_TRACKFIND_OPTION_OUTPUT "quelt_trackfind_option_output"
#define QUELT_TRACKFIND_OPTION_ADDITIONAL_CREDITS "quelt_trackfind_option_additional_credits"
#define QUELT_TRACKFIND_OPTION_ENABLE_FULL_RESULT "quelt_trackfind_option_enable_full_result"
#define QUELT_TRACKFIND_OPTION_ALL_TEXT_RESULTS "quelt_trackfind_option_all_text_results"
#define QUELT_TRACKFIND_OPTION_AUDIO_QUALITY "quelt_trackfind_option_audio_quality"
#define QUELT_TRACKFIND_OPTION_AUDIO_DURATION "quelt_trackfind_option_audio_duration"
#define QUELT_TRACKFIND_OPTION_ENABLE_AUDIO_SUITABILITY_PROCESSING \
  "quelt_trackfind_option_enable_audio_suitability_processing"
#define QUELT_TRACKFIND_OPTION_AUDIO_SUITABILITY_THRESHOLD \
  "quelt_trackfind_option_audio_suitability_threshold"

/* ---- lookup modes (compared exactly) ---------------------------------------- */

#define QUELT_LOOKUPMODE_ONLINE "quelt_lookupmode_online"
#define QUELT_LOOKUPMODE_ONLINE_NOCACHE "quelt_lookupmode_online_nocache"
#define QUELT_LOOKUPMODE_ONLINE_NORCACHE "quelt_lookupmode_online_norcache"
#define QUELT_LOOKUPMODE_ONLINE_CACHEONLY "quelt_lookupmode_online_cacheonly"
#define QUELT_LOOKUPMODE_LOCAL "quelt_lookupmode_local"
#define QUELT_LOOKUPMODE_MANAGED "quelt_lookupmode_managed"

/* ---- search fields (compared exactly) ---------------------------------------- */

#define QUELT_TRACKFIND_FIELD_ALBUM_ARTIST "quelt_trackfind_field_album_artist"
#define QUELT_TRACKFIND_FIELD_TRACK_ARTIST "quelt_trackfind_field_track_artist"
#define QUELT_TRACKFIND_FIELD_ALBUM "quelt_trackfind_field_album"
#define QUELT_TRACKFIND_FIELD_TITLE "quelt_trackfind_field_title"
#define QUELT_TRACKFIND_FIELD_ARTIST "quelt_trackfind_field_artist"
#define QUELT_TRACKFIND_FIELD_COMPOSER "quelt_trackfind_field_composer"
#define QUELT_TRACKFIND_FIELD_FRAGMENT "quelt_trackfind_field_fragment"
#define QUELT_TRACKFIND_FIELD_LYRIC "quelt_trackfind_field_lyric"

/* ---- fingerprint data types and algorithms ------------------------------------- */

#define QUELT_TRACKFIND_FP_FILE "quelt_trackfind_fp_file"
#define QUELT_TRACKFIND_FP_3STREAM "quelt_trackfind_fp_3stream"
#define QUELT_TRACKFIND_FP_6STREAM "quelt_trackfind_fp_6stream"
#define QUELT_TRACKFIND_FP_STREAMFP "quelt_trackfind_fp_streamfp"

/* Values of QUELT_TRACKFIND_OPTION_AUDIO_QUALITY run from
 * "quelt_trackfind_audio_quality_weakbits_4" to "..._weakbits_14" (the
 * default); values of QUELT_TRACKFIND_OPTION_AUDIO_DURATION are these. */
#define QUELT_TRACKFIND_AUDIO_DURATION_1SECS "quelt_trackfind_audio_duration_1secs"
#define QUELT_TRACKFIND_AUDIO_DURATION_3SECS "quelt_trackfind_audio_duration_3secs"
#define QUELT_TRACKFIND_AUDIO_DURATION_6SECS "quelt_trackfind_audio_duration_6secs"
#define QUELT_TRACKFIND_AUDIO_DURATION_9SECS "quelt_trackfind_audio_duration_9secs"

/* Keys of quelt_trackfind_query_fingerprint_info_get (letter case free),
 * answered while suitability processing is on for the session. */
/* "1" or "0" once the fingerprint is complete; QUELTWARN_NOT_READY before. */
#define QUELT_TRACKFIND_FP_INFO_SUITABLE_FOR_QUERY "quelt_trackfind_query_fp_info_suitable_for_query"
#define QUELT_TRACKFIND_AUDIO_INFO_SUITABILITY_SCORE "quelt_trackfind_audio_info_suitability_score"
#define QUELT_TRACKFIND_AUDIO_INFO_SUITABILITY_SPEECH "quelt_trackfind_audio_info_suitability_speech"
#define QUELT_TRACKFIND_AUDIO_INFO_SUITABILITY_MUSIC "quelt_trackfind_audio_info_suitability_music"
#define QUELT_TRACKFIND_AUDIO_INFO_SUITABILITY_MUSIC_QUALITY "quelt_trackfind_audio_info_suitability_music_quality"

/* ---- lifecycle ------------------------------------------------------------------ */

/* Starts the module (counted) against the manager handle. */
QUELT_API quelt_error_t quelt_trackfind_initialize(const quelt_manager_handle* manager);
/* Counts down; the last call stops the module unless handles or data
 * objects of it are still alive. */
QUELT_API quelt_error_t quelt_trackfind_shutdown(void);
/* Static texts; available before initialize. */
QUELT_API const char* quelt_trackfind_get_version(void);
QUELT_API const char* quelt_trackfind_get_build_date(void);

/* ---- query ------------------------------------------------------------------------ */

QUELT_API quelt_error_t quelt_trackfind_query_create(quelt_user_handle user,
                                                     quelt_trackfind_status_fn callback,
                                                     void* callback_data,
                                                     quelt_trackfind_query_handle* out_query);
QUELT_API quelt_error_t quelt_trackfind_query_release(quelt_trackfind_query_handle query);
QUELT_API quelt_error_t quelt_trackfind_query_set_toc_string(quelt_trackfind_query_handle query,
                                                             const char* toc);
QUELT_API quelt_error_t quelt_trackfind_query_add_toc_offset(quelt_trackfind_query_handle query,
                                                             uint32_t offset);
QUELT_API quelt_error_t quelt_trackfind_query_set_text(quelt_trackfind_query_handle query,
                                                       const char* search_field,
                                                       const char* text);
QUELT_API quelt_error_t quelt_trackfind_query_set_fp_data(quelt_trackfind_query_handle query,
                                                          const char* fp_data,
                                                          const char* data_type);
QUELT_API quelt_error_t quelt_trackfind_query_get_fp_data(quelt_trackfind_query_handle query,
                                                          const char** out_fp_data);
QUELT_API quelt_error_t quelt_trackfind_query_set_kob(quelt_trackfind_query_handle query,
                                                      quelt_kob_handle kob);
QUELT_API quelt_error_t quelt_trackfind_query_set_locale(quelt_trackfind_query_handle query,
                                                         quelt_locale_handle locale);
/*
 * Fingerprints from raw audio. Begin opens a session for an algorithm
 * (QUELT_TRACKFIND_FP_*) over interleaved PCM of 8, 16 or 32 bits and 1 or
 * 2 channels; it drops the query's other inputs unless a TOC is held, which
 * stays for one lookup together with the fingerprint. Write feeds audio in
 * pieces of any size; *out_complete (may be null) says whether that write
 * completed the fingerprint, after which writes are refused. End declares
 * the end of the audio. The fingerprint data then becomes the query's
 * fingerprint input; get_fp_data returns it (building it from what was
 * written so far when called earlier), or QUELTWARN_INSUFFICIENT_AUDIO
 * when the audio held too little non-silent sound. The session lasts until
 * the next begin or the query's release.
 */
QUELT_API quelt_error_t quelt_trackfind_query_fingerprint_begin(quelt_trackfind_query_handle query,
                                                                const char* algorithm,
                                                                uint32_t sample_rate,
                                                                uint32_t sample_size,
                                                                uint32_t channels);
QUELT_API quelt_error_t quelt_trackfind_query_fingerprint_write(quelt_trackfind_query_handle query,
                                                                const void* audio,
                                                                uint32_t byte_count,
                                                                uint8_t* out_complete);
QUELT_API quelt_error_t quelt_trackfind_query_fingerprint_end(quelt_trackfind_query_handle query);
QUELT_API quelt_error_t quelt_trackfind_query_fingerprint_info_get(
    quelt_trackfind_query_handle query, const char* info_key, const char** out_text);
QUELT_API quelt_error_t quelt_trackfind_query_option_set(quelt_trackfind_query_handle query,
                                                         const char* key, const char* value);
QUELT_API quelt_error_t quelt_trackfind_query_option_get(quelt_trackfind_query_handle query,
                                                         const char* key,
                                                         const char** out_value);
QUELT_API quelt_error_t quelt_trackfind_query_find_albums(quelt_trackfind_query_handle query,
                                                          quelt_kob_handle* out_response);
QUELT_API quelt_error_t quelt_trackfind_query_find_tracks(quelt_trackfind_query_handle query,
                                                          quelt_kob_handle* out_response);
QUELT_API quelt_error_t quelt_trackfind_query_find_matches(quelt_trackfind_query_handle query,
                                                           quelt_kob_handle* out_response);
QUELT_API quelt_error_t quelt_trackfind_query_find_lyrics(quelt_trackfind_query_handle query,
                                                          quelt_kob_handle* out_response);

/* ---- batch ------------------------------------------------------------------------ */

/* A batch answers up to 201 entries with one lookup. Entries are made under
 * identifiers the caller chooses, compared ignoring ASCII letter case
 * (QUELTERR_ALREADY_EXISTS for a second "ALBUM1" beside "Album1";
 * QUELTERR_OUT_OF_RANGE past 201), and filled exactly as a query's inputs
 * are; an unknown identifier is QUELTWARN_NOT_FOUND. Entries may be made
 * and filled from any thread, also while a search runs on another. A
 * search adds one request per entry to one lookup; each entry's answer is
 * then fetched by its identifier, any number of times, as a response with
 * its single best result (the single-result and range options are fixed:
 * setting them is QUELTERR_UNSUPPORTED). Fetching before a search has
 * completed its lookup is QUELTERR_UNSUPPORTED; searching or fetching from
 * inside the batch's own status callback is QUELTERR_BUSY. */

QUELT_API quelt_error_t quelt_trackfind_batch_create(quelt_user_handle user,
                                                     quelt_trackfind_status_fn callback,
                                                     void* callback_data,
                                                     quelt_trackfind_batch_handle* out_batch);
QUELT_API quelt_error_t quelt_trackfind_batch_option_set(quelt_trackfind_batch_handle batch,
                                                         const char* key, const char* value);
QUELT_API quelt_error_t quelt_trackfind_batch_option_get(quelt_trackfind_batch_handle batch,
                                                         const char* key,
                                                         const char** out_value);
QUELT_API quelt_error_t quelt_trackfind_batch_set_locale(quelt_trackfind_batch_handle batch,
                                                         quelt_locale_handle locale);
QUELT_API quelt_error_t quelt_trackfind_batch_find_matches(quelt_trackfind_batch_handle batch);
QUELT_API quelt_error_t quelt_trackfind_batch_find_albums(quelt_trackfind_batch_handle batch);
QUELT_API quelt_error_t quelt_trackfind_batch_response_get(quelt_trackfind_batch_handle batch,
                                                           const char* query_id,
                                                           quelt_kob_handle* out_response);
QUELT_API quelt_error_t quelt_trackfind_batch_clear(quelt_trackfind_batch_handle batch);
QUELT_API quelt_error_t quelt_trackfind_batch_release(quelt_trackfind_batch_handle batch);
QUELT_API quelt_error_t quelt_trackfind_batch_query_create(quelt_trackfind_batch_handle batch,
                                                           const char* query_id);
QUELT_API quelt_error_t quelt_trackfind_batch_query_set_text(quelt_trackfind_batch_handle batch,
                                                             const char* query_id,
                                                             const char* search_field,
                                                             const char* text);
QUELT_API quelt_error_t quelt_trackfind_batch_query_set_toc_string(
    quelt_trackfind_batch_handle batch, const char* query_id, const char* toc);
QUELT_API quelt_error_t quelt_trackfind_batch_query_add_toc_offset(
    quelt_trackfind_batch_handle batch, const char* query_id, uint32_t offset);
QUELT_API quelt_error_t quelt_trackfind_batch_query_set_kob(quelt_trackfind_batch_handle batch,
                                                            const char* query_id,
                                                            quelt_kob_handle kob);
QUELT_API quelt_error_t quelt_trackfind_batch_query_set_fp_data(
    quelt_trackfind_batch_handle batch, const char* query_id, const char* fp_data,
    const char* data_type);

/* ---- the published interface table ------------------------------------------------- */

#define QUELT_IFACE_TRACKFIND "_quelt_trackfind_interface"

/*
 * "_quelt_trackfind_interface": the same operations for other SDK modules,
 * without the trace line, the not-initialized check and the translation
 * done by the exported functions. 37 pointer slots; slot 0 releases the
 * reference.
 */
typedef struct quelt_trackfind_interface {
  quelt_interface_release_fn interface_release; /* 0 */
  const char* (*get_version)(void);             /* 1 */
  const char* (*get_build_date)(void);          /* 2 */
  quelt_error_t (*query_create)(quelt_user_handle, quelt_trackfind_status_fn, void*,
                                quelt_trackfind_query_handle*);                      /* 3 */
  quelt_error_t (*query_release)(quelt_trackfind_query_handle);                      /* 4 */
  quelt_error_t (*query_set_toc_string)(quelt_trackfind_query_handle, const char*);  /* 5 */
  quelt_error_t (*query_add_toc_offset)(quelt_trackfind_query_handle, uint32_t);     /* 6 */
  quelt_error_t (*query_set_text)(quelt_trackfind_query_handle, const char*, const char*); /* 7 */
  quelt_error_t (*query_set_fp_data)(quelt_trackfind_query_handle, const char*,
                                     const char*);                                   /* 8 */
  quelt_error_t (*query_get_fp_data)(quelt_trackfind_query_handle, const char**);    /* 9 */
  quelt_error_t (*query_set_kob)(quelt_trackfind_query_handle, quelt_kob_handle);     /* 10 */
  quelt_error_t (*query_set_locale)(quelt_trackfind_query_handle, quelt_locale_handle); /* 11 */
  quelt_error_t (*query_fingerprint_begin)(quelt_trackfind_query_handle, const char*, uint32_t,
                                           uint32_t, uint32_t);                       /* 12 */
  quelt_error_t (*query_fingerprint_write)(quelt_trackfind_query_handle, const void*, uint32_t,
                                           uint8_t*);                                 /* 13 */
  quelt_error_t (*query_fingerprint_end)(quelt_trackfind_query_handle);              /* 14 */
  quelt_error_t (*query_fingerprint_info_get)(quelt_trackfind_query_handle, const char*,
                                              const char**);                          /* 15 */
  quelt_error_t (*query_option_set)(quelt_trackfind_query_handle, const char*, const char*); /* 16 */
  quelt_error_t (*query_option_get)(quelt_trackfind_query_handle, const char*, const char**); /* 17 */
  quelt_error_t (*query_find_albums)(quelt_trackfind_query_handle, quelt_kob_handle*);  /* 18 */
  quelt_error_t (*query_find_tracks)(quelt_trackfind_query_handle, quelt_kob_handle*);  /* 19 */
  quelt_error_t (*query_find_matches)(quelt_trackfind_query_handle, quelt_kob_handle*); /* 20 */
  quelt_error_t (*query_find_lyrics)(quelt_trackfind_query_handle, quelt_kob_handle*);  /* 21 */
  quelt_error_t (*batch_create)(quelt_user_handle, quelt_trackfind_status_fn, void*,
                                quelt_trackfind_batch_handle*);                        /* 22 */
  quelt_error_t (*batch_option_set)(quelt_trackfind_batch_handle, const char*, const char*); /* 23 */
  quelt_error_t (*batch_option_get)(quelt_trackfind_batch_handle, const char*, const char**); /* 24 */
  quelt_error_t (*batch_set_locale)(quelt_trackfind_batch_handle, quelt_locale_handle); /* 25 */
  quelt_error_t (*batch_find_matches)(quelt_trackfind_batch_handle);                   /* 26 */
  quelt_error_t (*batch_find_albums)(quelt_trackfind_batch_handle);                    /* 27 */
  quelt_error_t (*batch_response_get)(quelt_trackfind_batch_handle, const char*,
                                      quelt_kob_handle*);                              /* 28 */
  quelt_error_t (*batch_clear)(quelt_trackfind_batch_handle);                          /* 29 */
  quelt_error_t (*batch_release)(quelt_trackfind_batch_handle);                        /* 30 */
  quelt_error_t (*batch_query_create)(quelt_trackfind_batch_handle, const char*);      /* 31 */
  quelt_error_t (*batch_query_set_text)(quelt_trackfind_batch_handle, const char*, const char*,
                                        const char*);                                  /* 32 */
  quelt_error_t (*batch_query_set_toc_string)(quelt_trackfind_batch_handle, const char*,
                                              const char*);                            /* 33 */
  quelt_error_t (*batch_query_add_toc_offset)(quelt_trackfind_batch_handle, const char*,
                                              uint32_t);                               /* 34 */
  quelt_error_t (*batch_query_set_kob)(quelt_trackfind_batch_handle, const char*,
                                       quelt_kob_handle);                              /* 35 */
  quelt_error_t (*batch_query_set_fp_data)(quelt_trackfind_batch_handle, const char*,
                                           const char*, const char*);                  /* 36 */
} quelt_trackfind_interface;

#ifdef __cplusplus
}
#endif

#endif /* QUELT_TRACKFIND_H */
