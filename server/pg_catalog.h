/*
 * pg_catalog.h - the catalog in PostgreSQL, shared by any number of
 * stateless lookup services: its schema, its fill from the same import as
 * the catalog file, the pool of connections a service reads it through,
 * and the lookup interface that answers from it with the local catalog's
 * own answer and search code.
 *
 * Conventions:
 *  1. Result codes are the local catalog's (package 0x82): the answers are
 *     built by its code and mean the same. The database being unreachable
 *     is QUELT_CODE_NOT_AVAILABLE, a statement that ran out of time
 *     QUELT_CODE_TIMEOUT, a database without a catalog NOT_A_CATALOG.
 *  2. Every statement takes its values as parameters; no text of a request
 *     or a catalog file becomes part of one.
 *  3. The connection text may carry a password: it is never logged nor
 *     put in a message. Messages carry the server's own text.
 *  4. A service only reads (a connection text of a streaming replica will
 *     do); the import writes, in one transaction, to the primary.
 */
#ifndef QUELT_SERVER_PG_CATALOG_H
#define QUELT_SERVER_PG_CATALOG_H

#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "quelt_lookup_interface.h"
#include "quelt_result.h"

typedef struct pg_conn PGconn;

namespace trackfind_server {

/* Version of the schema this build writes and reads: 2 adds the lyrics'
 * and tracks' index tokens (lyric_terms, track_terms), without which a
 * catalog of version 1 answers lyric and track lookups UNSUPPORTED; 3 the
 * fingerprint index (track_print, print_item, print_post), without which
 * fingerprint lookups answer UNSUPPORTED. */
constexpr int kPgSchemaVersion = 3;
/* The first version that holds the index tokens. */
constexpr int kPgTermsVersion = 2;
/* The first version that holds the fingerprint index. */
constexpr int kPgPrintsVersion = 3;

/* The catalog database of one service: its connection text and a pool of
 * open connections, each used by one lookup at a time. */
class PgCatalog {
 public:
  /* `statement_timeout_ms` bounds every statement a lookup runs. */
  PgCatalog(std::string conninfo, uint32_t statement_timeout_ms);
  ~PgCatalog();
  PgCatalog(const PgCatalog&) = delete;
  PgCatalog& operator=(const PgCatalog&) = delete;

  /* Connects once and checks that the database holds a catalog of this
   * schema version: 0, or the code with a message in `why`. */
  quelt_error_t check(std::string* why);

  struct Conn;
  /* A pooled connection, or a new one; null with the code and message when
   * none can be had. */
  Conn* acquire(quelt_error_t* code, std::string* why);
  /* Gives a connection back; one that broke is closed instead. */
  void give_back(Conn* conn);

 private:
  std::string conninfo_;
  uint32_t statement_timeout_ms_;
  std::mutex lock_;
  std::vector<Conn*> idle_;
};

/* The lookup interface that answers from `catalog` (which must outlive
 * it): TOC (exact and drifted), identifier, fingerprint (both kinds),
 * album lookups by album title and artists, track lookups by track fields and lyric lookups
 * answer as the local catalog does (pg_text.h); the
 * kinds not served from PostgreSQL yet answer QUELT_CODE_UNSUPPORTED with
 * a message naming them. */
const quelt_lookup_interface* pg_lookup_interface(PgCatalog* catalog);
void pg_lookup_interface_free(const quelt_lookup_interface* iface);

/* Fills the catalog database named by `conninfo` from `path`: a catalog
 * JSON document (docs/local_catalog.md), read and checked by the local
 * catalog's import, or a catalog file that import made. Creates the
 * schema when the database has none. Records already in the database
 * stay; a record whose identifier it already holds fails the whole import
 * with QUELT_CODE_ALREADY_EXISTS and nothing is written. Needs a started
 * host. Returns 0, or the code with a message in `why`. `out_albums`
 * (may be null) receives the number of albums written. */
quelt_error_t pg_import(const char* conninfo, const char* path, std::string* why, uint64_t* out_albums);

}  // namespace trackfind_server

#endif
