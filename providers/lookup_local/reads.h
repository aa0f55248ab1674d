/*
 * reads.h - the fixed catalog reads that the answer builders, the TOC
 * search and the identifier search make, behind one small interface, so
 * that the same code answers from the SQLite catalog file or from another
 * store of the same rows (a catalog database shared by many services).
 *
 * Each read is named by a local_read and takes its arguments in order, as
 * texts or numbers; its rows carry the columns its comment lists, in that
 * order, and come in the order the comment gives. A store runs every read
 * with its arguments bound as parameters, never spliced into a statement.
 */
#ifndef QUELT_LOOKUP_LOCAL_READS_H
#define QUELT_LOOKUP_LOCAL_READS_H

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <type_traits>

#include "quelt_result.h"

class StmtCache;

enum local_read : uint32_t {
  /* (contributor id): artist_id, name, sortable, global_id, qeuid, collaboration */
  LOCAL_READ_CONTRIBUTOR,
  /* (contributor id): name, language; in the order they were imported */
  LOCAL_READ_CONTRIBUTOR_ALTNAMES,
  /* (album id): qeuid, tui, tui_tag, mui, media_id, title, sortable_title, artist_id, year, genre, label,
   * language, compilation, revision, disc_count, track_count */
  LOCAL_READ_ALBUM,
  /* (album id): title, language; in import order */
  LOCAL_READ_ALBUM_ALTNAMES,
  /* (album id): source, value; in import order */
  LOCAL_READ_ALBUM_XIDS,
  /* (album id): the track columns below, by track number */
  LOCAL_READ_ALBUM_TRACKS,
  /* (album id, track id): the track columns, the one track when it is the album's */
  LOCAL_READ_ALBUM_TRACK,
  /* (track id): the track columns */
  LOCAL_READ_TRACK,
  /* (album id): qeuid, title, artist_id */
  LOCAL_READ_TRACK_ALBUM,
  /* (lyric id): qeuid, title, artist_id, language, body, its track's qeuid */
  LOCAL_READ_LYRIC,
  /* (canonical TOC text): album_id, disc number; by album id, then number */
  LOCAL_READ_TOC_EXACT,
  /* (track count, least and most length, least and most first-track
   * length, all in frames from the first offset): album_id, disc number, toc
   * of every disc of that shape; in no set order */
  LOCAL_READ_TOC_SHAPE,
  /* Identifiers, each one row of (album id, track id or 0) at most, the
   * lowest id first when several records carry it: */
  LOCAL_READ_ALBUM_BY_TUI,         /* (tui) */
  LOCAL_READ_ALBUM_BY_TUI_TAG,     /* (tui, tag) */
  LOCAL_READ_TRACK_BY_TUI,         /* (tui) */
  LOCAL_READ_TRACK_BY_TUI_TAG,     /* (tui, tag) */
  LOCAL_READ_ALBUM_BY_MUI,         /* (mui) */
  LOCAL_READ_ALBUM_BY_MUI_MEDIA,   /* (mui, media id) */
  LOCAL_READ_ALBUM_BY_QEUID,       /* (qeuid) */
  LOCAL_READ_TRACK_BY_QEUID,       /* (qeuid) */
  /* (album id): revision */
  LOCAL_READ_ALBUM_REVISION,
  /* (album id): track id; by track number */
  LOCAL_READ_ALBUM_TRACK_IDS,
  /* Fingerprints (fp_index.h): */
  /* (stream hash key): n, postings (blob, fp_print.h's packing, or NULL
   * for a key past its cap); one row at most */
  LOCAL_READ_PRINT_POSTINGS,
  /* (file item key, limit): track_id, pos; at most `limit` rows */
  LOCAL_READ_PRINT_ITEMS,
  /* (track id): file_items (blob); one row at most */
  LOCAL_READ_TRACK_PRINT,
  /* (track id): album_id */
  LOCAL_READ_TRACK_ALBUM_ID,
  LOCAL_READ_COUNT
};

/* The track columns: id, number, disc, disc_position, title, artist_id,
 * composer, duration_ms, tui, tui_tag, qeuid, album_id. */

/* One argument of a read. */
struct local_arg {
  const char* text;
  int64_t number;
  bool is_text;
};
inline local_arg local_text_arg(const char* text) { return {text, 0, true}; }
inline local_arg local_number_arg(int64_t number) { return {nullptr, number, false}; }

/* The current row of a read; it lives for the call that gets it. */
class local_row {
 public:
  /* Null for NULL. */
  virtual const char* text(int column) const = 0;
  virtual int64_t integer(int column) const = 0;
  virtual bool null(int column) const = 0;
  /* The bytes of a blob column (*data null and *bytes 0 for NULL or
   * empty); they live as long as the row. LOCALERR_NO_MEMORY when they
   * could not be had. */
  virtual quelt_error_t blob(int column, const uint8_t** data, size_t* bytes) const = 0;

 protected:
  ~local_row() = default;
};

typedef quelt_error_t (*local_row_fn)(void* data, const local_row& row);

/* A store of catalog rows. */
class local_reads {
 public:
  virtual ~local_reads() = default;
  /* Runs `what` with its `count` arguments and calls `row` on each row in
   * order; the first non-zero result of `row` ends the read and is
   * returned. *out_rows (may be null) receives the number of rows seen.
   * A read may be run while a row of another read is being looked at. */
  virtual quelt_error_t run(local_read what, const local_arg* args, uint32_t count, local_row_fn row, void* data,
                            uint32_t* out_rows) = 0;
};

/* run() with a callable: `each(row)` returns 0 to go on. */
template <class F>
quelt_error_t local_read_each(local_reads* reads, local_read what, std::initializer_list<local_arg> args, F&& each,
                              uint32_t* out_rows = nullptr) {
  using Fn = std::remove_reference_t<F>;
  auto thunk = [](void* data, const local_row& row) -> quelt_error_t { return (*static_cast<Fn*>(data))(row); };
  return reads->run(what, args.begin(), static_cast<uint32_t>(args.size()), thunk, &each, out_rows);
}

/* The reads of a catalog file, on one of its connections (catalog.h). */
class local_sqlite_reads final : public local_reads {
 public:
  explicit local_sqlite_reads(StmtCache* db) : db_(db) {}
  quelt_error_t run(local_read what, const local_arg* args, uint32_t count, local_row_fn row, void* data,
                    uint32_t* out_rows) override;

 private:
  StmtCache* db_;
};

#endif /* QUELT_LOOKUP_LOCAL_READS_H */
