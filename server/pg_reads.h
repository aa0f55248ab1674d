/*
 * pg_reads.h - the catalog reads of the local catalog's answer code
 * (providers/lookup_local/reads.h) on one connection to the PostgreSQL
 * catalog, inside one read-only snapshot per lookup.
 */
#ifndef QUELT_SERVER_PG_READS_H
#define QUELT_SERVER_PG_READS_H

#include <string>

#include "pg_catalog.h"
#include "reads.h"

namespace trackfind_server {

class PgReads final : public local_reads {
 public:
  explicit PgReads(PgCatalog::Conn* conn) : conn_(conn) {}
  PgReads(const PgReads&) = delete;
  PgReads& operator=(const PgReads&) = delete;
  quelt_error_t run(local_read what, const local_arg* args, uint32_t count, local_row_fn row, void* data,
                    uint32_t* out_rows) override;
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
  std::string why_;
};

}  // namespace trackfind_server

#endif
