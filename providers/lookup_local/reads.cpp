// local_sqlite_reads: the catalog reads of reads.h on a catalog file.
#include "reads.h"

#include "catalog.h"
#include "local_internal.h"

namespace {

// Answers each catalog read from one table of fixed SQL, indexed by the read's enum value. A run
// takes the statement from the connection's cache, binds the caller's arguments, steps it, and
// shows each row to the callback through a thin view of the statement. The table's entries must
// stay in the order of local_read, since nothing but position ties a read to its SQL. The column
// order of each SELECT matters as much, because callbacks fetch columns by number; the three track
// reads share this list so that one callback can decode them all.
#define TRACK_COLUMNS \
  "id, number, disc, disc_position, title, artist_id, composer, duration_ms, tui, tui_tag, qeuid, album_id"

// The statement of each read, in local_read order; ?N is its Nth argument.
const char* const kSql[LOCAL_READ_COUNT] = {
    /* CONTRIBUTOR */
    "SELECT artist_id, name, sortable, global_id, qeuid, collaboration FROM contributor WHERE id = ?1",
    /* CONTRIBUTOR_ALTNAMES */
    "SELECT name, language FROM contributor_altname WHERE contributor_id = ?1 ORDER BY rowid",
    /* ALBUM */
    "SELECT qeuid, tui, tui_tag, mui, media_id, title, sortable_title, artist_id, year, genre, label,"
    " language, compilation, revision, disc_count, track_count FROM album WHERE id = ?1",
    /* ALBUM_ALTNAMES */
    "SELECT title, language FROM album_altname WHERE album_id = ?1 ORDER BY rowid",
    /* ALBUM_XIDS */
    "SELECT source, value FROM album_xid WHERE album_id = ?1 ORDER BY rowid",
    /* ALBUM_TRACKS */
    "SELECT " TRACK_COLUMNS " FROM track WHERE album_id = ?1 ORDER BY number",
    /* ALBUM_TRACK */
    "SELECT " TRACK_COLUMNS " FROM track WHERE album_id = ?1 AND id = ?2",
    /* TRACK */
    "SELECT " TRACK_COLUMNS " FROM track WHERE id = ?1",
    /* TRACK_ALBUM */
    "SELECT qeuid, title, artist_id FROM album WHERE id = ?1",
    /* LYRIC */
    "SELECT l.qeuid, l.title, l.artist_id, l.language, l.body, t.qeuid FROM lyric l"
    " LEFT JOIN track t ON t.id = l.track_id WHERE l.id = ?1",
    /* TOC_EXACT */
    "SELECT album_id, number FROM disc WHERE toc = ?1 ORDER BY album_id, number",
    /* TOC_SHAPE */
    "SELECT d.album_id, d.number, d.toc FROM disc_span s JOIN disc d ON d.id = s.disc_id"
    " WHERE s.track_count = ?1 AND s.length BETWEEN ?2 AND ?3 AND s.first_length BETWEEN ?4 AND ?5",
    /* ALBUM_BY_TUI */
    "SELECT id, 0 FROM album WHERE tui = ?1 ORDER BY id LIMIT 1",
    /* ALBUM_BY_TUI_TAG */
    "SELECT id, 0 FROM album WHERE tui = ?1 AND tui_tag = ?2 ORDER BY id LIMIT 1",
    /* TRACK_BY_TUI */
    "SELECT album_id, id FROM track WHERE tui = ?1 ORDER BY id LIMIT 1",
    /* TRACK_BY_TUI_TAG */
    "SELECT album_id, id FROM track WHERE tui = ?1 AND tui_tag = ?2 ORDER BY id LIMIT 1",
    /* ALBUM_BY_MUI */
    "SELECT id, 0 FROM album WHERE mui = ?1 ORDER BY id LIMIT 1",
    /* ALBUM_BY_MUI_MEDIA */
    "SELECT id, 0 FROM album WHERE mui = ?1 AND media_id = ?2 ORDER BY id LIMIT 1",
    /* ALBUM_BY_QEUID */
    "SELECT id, 0 FROM album WHERE qeuid = ?1",
    /* TRACK_BY_QEUID */
    "SELECT album_id, id FROM track WHERE qeuid = ?1",
    /* ALBUM_REVISION */
    "SELECT revision FROM album WHERE id = ?1",
    /* ALBUM_TRACK_IDS */
    "SELECT id FROM track WHERE album_id = ?1 ORDER BY number",
    /* PRINT_POSTINGS */
    "SELECT n, postings FROM print_post WHERE key = ?1",
    /* PRINT_ITEMS */
    "SELECT track_id, pos FROM print_item WHERE key = ?1 LIMIT ?2",
    /* TRACK_PRINT */
    "SELECT file_items FROM track_print WHERE track_id = ?1",
    /* TRACK_ALBUM_ID */
    "SELECT album_id FROM track WHERE id = ?1",
};

#undef TRACK_COLUMNS

// A view that owns nothing: it reads whatever row the statement stands on, so its pointers must
// not be kept past the callback.
class SqliteRow final : public local_row {
 public:
  explicit SqliteRow(const Stmt& s) : s_(s) {}
  const char* text(int column) const override { return s_.column_text(column); }
  int64_t integer(int column) const override { return s_.column_int(column); }
  bool null(int column) const override { return s_.column_null(column); }
  // The pointer is fetched before the size, the order SQLite advises, so that the size belongs to
  // the form of the value just returned.
  quelt_error_t blob(int column, const uint8_t** data, size_t* bytes) const override {
    *data = static_cast<const uint8_t*>(sqlite3_column_blob(s_.get(), column));
    *bytes = *data ? size_t(sqlite3_column_bytes(s_.get(), column)) : 0;
    // SQLite gives a null pointer for NULL, for a zero-length blob and when memory runs out; the
    // type rules out the first and the connection's error code tells the other two apart.
    if (!*data && sqlite3_column_type(s_.get(), column) != SQLITE_NULL &&
        sqlite3_errcode(sqlite3_db_handle(s_.get())) == SQLITE_NOMEM) {
      return LOCALERR_NO_MEMORY;
    }
    return 0;
  }

 private:
  const Stmt& s_;
};

}  // namespace

quelt_error_t local_sqlite_reads::run(local_read what, const local_arg* args, uint32_t count, local_row_fn row,
                                      void* data, uint32_t* out_rows) {
  // Cleared before any check, so a read that fails early reports 0 rows.
  if (out_rows) *out_rows = 0;
  // Guards the table lookup below against a value past its last entry.
  if (what >= LOCAL_READ_COUNT) return LOCALERR_INVALID_ARG;
  Stmt s = db_->get(kSql[what]);
  if (!s.ok()) return s.result();
  for (uint32_t i = 0; i < count; ++i) {
    if (args[i].is_text) {
      // SQLite numbers parameters from 1, so args[0] binds ?1 and args[1] binds ?2.
      s.text(static_cast<int>(i) + 1, args[i].text);
    } else {
      s.integer(static_cast<int>(i) + 1, args[i].number);
    }
  }
  SqliteRow current(s);
  uint32_t rows = 0;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    ++rows;
    // Stored before the callback runs, so the row that ends a read is counted: a callback that
    // stops on the second row leaves 2 here.
    if (out_rows) *out_rows = rows;
    if (quelt_error_t e = row(data, current)) return e;
  }
  // Reached on SQLITE_DONE or on an error from a step; a read that matched nothing also ends here,
  // and *out_rows of 0 is what tells it apart.
  return local_sqlite_result(rc);
}
