/*
 * interface_table.cpp - the module's published operations.
 *
 * Registered under "_quelt_trackfind_interface" at start; other SDK modules
 * call these slots directly, without the trace line, the not-initialized
 * check and the translation of the exported functions. The table is static
 * and never changes after publication; the host fills slot 0.
 */
#include "api_impl.h"
#include "internal.h"

static_assert(sizeof(quelt_trackfind_interface) == 37 * sizeof(void*),
              "the published table has 37 pointer slots");
static_assert(sizeof(quelt_lookupmanaged_interface) == 24, "the managed table is 24 bytes");

const quelt_trackfind_interface g_trackfind_interface = {
    /* 0 interface_release */ nullptr,
    /* 1 */ _trackfind_get_version,
    /* 2 */ _trackfind_get_build_date,
    /* 3 */ _trackfind_query_create,
    /* 4 */ _trackfind_query_release,
    /* 5 */ _trackfind_query_set_toc_string,
    /* 6 */ _trackfind_query_add_toc_offset,
    /* 7 */ _trackfind_query_set_text,
    /* 8 */ _trackfind_query_set_fp_data,
    /* 9 */ _trackfind_query_get_fp_data,
    /* 10 */ _trackfind_query_set_kob,
    /* 11 */ _trackfind_query_set_locale,
    /* 12 */ _trackfind_query_fingerprint_begin,
    /* 13 */ _trackfind_query_fingerprint_write,
    /* 14 */ _trackfind_query_fingerprint_end,
    /* 15 */ _trackfind_query_fingerprint_info_get,
    /* 16 */ _trackfind_query_option_set,
    /* 17 */ _trackfind_query_option_get,
    /* 18 */ _trackfind_query_find_albums,
    /* 19 */ _trackfind_query_find_tracks,
    /* 20 */ _trackfind_query_find_matches,
    /* 21 */ _trackfind_query_find_lyrics,
    /* 22 */ _trackfind_batch_create,
    /* 23 */ _trackfind_batch_option_set,
    /* 24 */ _trackfind_batch_option_get,
    /* 25 */ _trackfind_batch_set_locale,
    /* 26 */ _trackfind_batch_find_matches,
    /* 27 */ _trackfind_batch_find_albums,
    /* 28 */ _trackfind_batch_response_get,
    /* 29 */ _trackfind_batch_clear,
    /* 30 */ _trackfind_batch_release,
    /* 31 */ _trackfind_batch_query_create,
    /* 32 */ _trackfind_batch_query_set_text,
    /* 33 */ _trackfind_batch_query_set_toc_string,
    /* 34 */ _trackfind_batch_query_add_toc_offset,
    /* 35 */ _trackfind_batch_query_set_kob,
    /* 36 */ _trackfind_batch_query_set_fp_data,
};
