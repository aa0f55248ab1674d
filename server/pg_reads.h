/*
 * pg_reads.h - the catalog reads of the local catalog's answer code
 * (providers/lookup_local/reads.h) on one connection to the PostgreSQL
 * catalog, inside one read-only snapshot per lookup.
 */
#ifndef QUELT_SERVER_PG_READS_H
#define QUELT_SERVER_PG_READS_H

#include <libpq-fe.h>

#include <memory>
#include <string>

#include "pg_catalog.h"
#include "pg_tokens.h"
#include "reads.h"

namespace trackfind_server {

struct PgResultFree {
  void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;

/* Statements of the service's own beside the catalog reads, each prepared
 * once per connection under its number. */
enum PgStatement : uint32_t {
  PG_ALBUM_LIST = LOCAL_READ_COUNT, /* and the 2 after it: title, artist, both */
  PG_ALBUM_COUNT = PG_ALBUM_LIST + 3, /* the same */
  PG_WORD_VARIANTS = PG_ALBUM_COUNT + 3,
  PG_ARTIST_ALBUMS, /* and the 3 after it: with a title (bit 0), with an album artist of its own (bit 1) */
  PG_SCHEMA_VERSION = PG_ARTIST_ALBUMS + 4,
  PG_LYRICS,
  PG_LYRIC_RANKED, /* and the 5 after it (pg_terms.h) */
  PG_TRACK_RANKED = PG_LYRIC_RANKED + 6, /* and the 10 after it */
  PG_STATEMENT_COUNT = PG_TRACK_RANKED + 11
};

class PgReads final : public local_reads {
 public:
  explicit PgReads(PgCatalog::Conn* conn) : conn_(conn) {}
  PgReads(const PgReads&) = delete;
  PgReads& operator=(const PgReads&) = delete;
  quelt_error_t run(local_read what, const local_arg* args, uint32_t count, local_row_fn row, void* data,
                    uint32_t* out_rows) override;
  /* Runs statement `slot` (`sql` prepared on first use) with `count` text
   * parameters (null: NULL) and hands over its rows in *out. */
  quelt_error_t exec(uint32_t slot, const char* sql, const char* const* values, int count, PgResult* out);
  /* The same for a statement run once, not kept prepared. */
  quelt_error_t exec_once(const char* sql, const char* const* values, int count, PgResult* out);
  /* The catalog file's tokenizer, kept with the connection (null when it
   * cannot be had; see PgTokenizer::ok()). */
  PgTokenizer* tokenizer();
  /* The catalog's schema version (0: none stamped), read once per
   * snapshot. */
  quelt_error_t schema_version(int* out);
  /* Opens the snapshot every read of a lookup sees; end() closes it. */
  quelt_error_t begin();
  void end();
  /* The first failure of the database (0: none) and its message. */
  quelt_error_t failed() const { return failed_; }
  const std::string& why() const { return why_; }

 private:
  quelt_error_t fail(quelt_error_t code);
  PgCatalog::Conn* conn_;
  quelt_error_t failed_ = 0;
  int schema_version_ = -1;  // -1: not read in this snapshot
  std::string why_;
};

}  // namespace trackfind_server

#endif
