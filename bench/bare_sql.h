// The bare SQLite side of the benchmarks that hold a find to the statements
// the provider runs: a read-only connection of its own with its statements
// prepared once, and an album read in full as an answer builder reads it
// (the album row, its artist, every track and each track artist other than
// the last one read), every column of every row read.
//
// AlbumFinds adds the album finds the module sends (a disc by TOC; a title
// and artist ranked through the provider's artist list), for the programs
// that time the same finds through the module or the provider beside them.
#ifndef QUELT_BENCH_BARE_SQL_H
#define QUELT_BENCH_BARE_SQL_H

#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "fold.h"
#include "search.h"

namespace bench_sql {

class Connection {
 public:
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

 protected:
  // Exits with a message when the catalog cannot be opened.
  explicit Connection(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      fprintf(stderr, "cannot open %s\n", path.c_str());
      exit(1);
    }
    begin_ = prepare("BEGIN");
    commit_ = prepare("COMMIT");
    album_ = prepare(
        "SELECT qeuid, tui, tui_tag, mui, media_id, title, sortable_title, artist_id, year, genre, label,"
        " language, compilation, revision, disc_count, track_count FROM album WHERE id = ?1");
    contributor_ = prepare(
        "SELECT artist_id, name, sortable, global_id, qeuid, collaboration FROM contributor WHERE id = ?1");
    tracks_ = prepare(
        "SELECT id, number, disc, disc_position, title, artist_id, composer, duration_ms, tui, tui_tag, qeuid,"
        " album_id FROM track WHERE album_id = ?1 ORDER BY number");
  }
  // A derived class finalizes its own statements first (its destructor
  // runs before this one), so the connection closes cleanly.
  ~Connection() {
    for (sqlite3_stmt* s : {begin_, commit_, album_, contributor_, tracks_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }

  // Exits with SQLite's message when `sql` does not prepare.
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
      fprintf(stderr, "prepare failed: %s\n", sqlite3_errmsg(db_));
      exit(1);
    }
    return s;
  }

  static void run(sqlite3_stmt* s) {
    sqlite3_step(s);
    sqlite3_reset(s);
  }

  // Reads every column of the current row, as an answer builder does.
  static int64_t read_row(sqlite3_stmt* s) {
    int64_t sum = 0;
    for (int i = 0, n = sqlite3_column_count(s); i < n; ++i) {
      const unsigned char* t = sqlite3_column_text(s, i);
      sum += t ? t[0] : 0;
    }
    return sum;
  }

  void contributor(int64_t id) {
    sqlite3_bind_int64(contributor_, 1, id);
    if (sqlite3_step(contributor_) == SQLITE_ROW) sink_ += read_row(contributor_);
    sqlite3_reset(contributor_);
  }

  // One album in full.
  void album(int64_t id) {
    sqlite3_bind_int64(album_, 1, id);
    int64_t artist = 0;
    if (sqlite3_step(album_) == SQLITE_ROW) {
      sink_ += read_row(album_);
      artist = sqlite3_column_int64(album_, 7);
    }
    sqlite3_reset(album_);
    contributor(artist);
    int64_t last_artist = artist;
    sqlite3_bind_int64(tracks_, 1, id);
    while (sqlite3_step(tracks_) == SQLITE_ROW) {
      sink_ += read_row(tracks_);
      // A track's own artist other than the last one built is read too.
      if (sqlite3_column_type(tracks_, 5) != SQLITE_NULL && sqlite3_column_int64(tracks_, 5) != last_artist) {
        last_artist = sqlite3_column_int64(tracks_, 5);
        contributor(last_artist);
      }
    }
    sqlite3_reset(tracks_);
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt *begin_, *commit_, *album_, *contributor_, *tracks_;
  // What was read, kept so the reads are not optimized away.
  int64_t sink_ = 0;
};

// What the provider derives from a title and artist query.
struct TextExprs {
  std::string artist_expr;   // over the contributors
  std::string title_expr;    // over the album titles
  std::string folded_title;
};

inline TextExprs derive(const std::string& title, const std::string& artist) {
  TextExprs t;
  TextBuf title_buf, artist_buf;
  uint32_t words = 0;
  local_fts_append(&title_buf, "title", title.c_str(), &words);
  local_fts_append(&artist_buf, nullptr, artist.c_str(), &words);
  t.title_expr = title_buf.text();
  t.artist_expr = artist_buf.text();
  char* folded = nullptr;
  local_fold(title.c_str(), &folded);
  t.folded_title = folded ? folded : "";
  mem_free(folded);
  return t;
}

class AlbumFinds : public Connection {
 protected:
  explicit AlbumFinds(const std::string& path) : Connection(path) {
    disc_ = prepare("SELECT album_id, number FROM disc WHERE toc = ?1 ORDER BY album_id, number");
    list_ = prepare(local_artist_albums_sql);
    title_ = prepare("SELECT 1 FROM album_fts WHERE album_fts MATCH ?1 AND rowid = ?2");
  }
  ~AlbumFinds() {
    for (sqlite3_stmt* s : {disc_, list_, title_}) sqlite3_finalize(s);
  }

  // The albums of the discs with these offsets, up to 16, in order.
  void toc_albums(const std::string& toc, std::vector<int64_t>* albums) {
    sqlite3_bind_text(disc_, 1, toc.c_str(), -1, SQLITE_STATIC);
    while (sqlite3_step(disc_) == SQLITE_ROW && albums->size() < 16) {
      albums->push_back(sqlite3_column_int64(disc_, 0));
    }
    sqlite3_reset(disc_);
  }

  // The text find as the module asks it (the artist both as album and as
  // track artist; `language` may be null): every candidate is read and its
  // title tested, so the count is known; the first ten that pass are shown.
  void text_albums(const TextExprs& q, const char* language, std::vector<int64_t>* albums) {
    // The album artist is the track artist: ?8 says so.
    sqlite3_bind_text(list_, 1, q.artist_expr.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(list_, 2, language, -1, SQLITE_STATIC);
    sqlite3_bind_int(list_, 5, 1);
    sqlite3_bind_text(list_, 6, q.folded_title.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(list_, 8, 1);
    int found = 0;
    while (sqlite3_step(list_) == SQLITE_ROW) {
      const int64_t id = sqlite3_column_int64(list_, 0);
      const char* indexed = reinterpret_cast<const char*>(sqlite3_column_text(list_, 2));
      int match = local_fts_row_matches(q.title_expr.c_str(), indexed ? indexed : "");
      if (match < 0) {
        sqlite3_bind_text(title_, 1, q.title_expr.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(title_, 2, id);
        match = sqlite3_step(title_) == SQLITE_ROW ? 1 : 0;
        sqlite3_reset(title_);
      }
      if (match == 0) continue;
      if (albums->size() < 10) albums->push_back(id);
      ++found;
    }
    sink_ += found;
    sqlite3_reset(list_);
  }

  sqlite3_stmt *disc_, *list_, *title_;
};

}  // namespace bench_sql

#endif  // QUELT_BENCH_BARE_SQL_H
