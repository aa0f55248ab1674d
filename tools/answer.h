/*
 * answer.h - reading the module's answers for printing.
 */
#ifndef TRACKFIND_ANSWER_H
#define TRACKFIND_ANSWER_H

#include "quelt_manager.h"

/* The text of value `key` of `kob`, or null when it has none. The text
 * belongs to the object. */
const char* answer_text(quelt_kob_handle kob, const char* key);

/* The display text under child key `key` of `kob` (a title, or for
 * "quelt_ctx_artist!" the artist's name), or null. The child that holds the
 * text is kept in *holder, which the caller releases (null when none). */
const char* answer_display(quelt_kob_handle kob, const char* key, quelt_kob_handle* holder);

#endif /* TRACKFIND_ANSWER_H */
