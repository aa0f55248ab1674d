/*
 * pg_text.h - the text searches the PostgreSQL catalog serves: album
 * searches by album title, album artist and track artist (an artist's
 * albums, by their own tracks or as album artist), ranked as the catalog
 * file ranks them; misspelt titles and album artists forgiven through
 * trigrams when no album holds the words. A misspelt track artist, which
 * the catalog file looks for among the tracks, answers UNSUPPORTED with
 * its reason in `why`.
 */
#ifndef QUELT_SERVER_PG_TEXT_H
#define QUELT_SERVER_PG_TEXT_H

#include <string>

#include "local_internal.h"

namespace trackfind_server {

class PgReads;

/* True when `q` is a text search served here. */
bool pg_serves_text(const local_query* q);
/* Answers such a search (a response kob for the caller on success). */
quelt_error_t pg_search_albums(PgReads* reads, const local_query* q, quelt_kob_handle* out, std::string* why);

/* True when `q` is a track lookup by track title, track artist or
 * composer alone (no album field), which pg_search_tracks answers as the
 * catalog file does (pg_tracks.cpp); one that finds no track holding every
 * word (which the file then answers by forgiving misspellings) answers
 * UNSUPPORTED with its reason in `why`. */
bool pg_serves_tracks(const local_query* q);
quelt_error_t pg_search_tracks(PgReads* reads, const local_query* q, quelt_kob_handle* out, std::string* why);

/* Answers a lyric lookup as the catalog file does (pg_lyrics.cpp); a
 * catalog imported before the lyrics' tokens were held answers UNSUPPORTED
 * with its reason in `why`. */
quelt_error_t pg_search_lyrics(PgReads* reads, const local_query* q, quelt_kob_handle* out, std::string* why);

}  // namespace trackfind_server

#endif
