// quelt_lookup_local_catalog_create and _import: the catalog JSON format
// read into the catalog in one transaction.
#include <stdarg.h>
#include <stdio.h>

#include "catalog.h"
#include "corx_utils.h"
#include "fold.h"
#include "search_index.h"
#include "json_reader.h"
#include "local_internal.h"
#include "quelt_lookup_local.h"

namespace {

constexpr int64_t kFormatVersion = 1;
constexpr const char* kFormatName = "quelt-local-catalog";

// qeuid kinds of the records that carry one.
constexpr uint32_t kKindAlbum = 1;
constexpr uint32_t kKindLyric = 3;
constexpr uint32_t kKindContributor = 5;
constexpr uint32_t kKindTrack = 10;

// Members each kind of record may have; anything else is a mistake worth
// reporting rather than data silently lost.
const char* const kTopKeys[] = {"format", "version", "contributors", "albums", "lyrics", nullptr};
const char* const kContributorKeys[] = {"id",    "name",          "sortable",        "global_id",
                                        "qeuid", "collaboration", "alternate_names", nullptr};
const char* const kAltNameKeys[] = {"name", "language", nullptr};
const char* const kAltTitleKeys[] = {"title", "language", nullptr};
const char* const kXidKeys[] = {"source", "value", nullptr};
const char* const kAlbumKeys[] = {
    "qeuid", "tui",   "tui_tag",  "mui",         "media_id", "title",        "sortable_title",   "artist", "year",
    "genre", "label", "language", "compilation", "revision", "external_ids", "alternate_titles", "discs",  nullptr};
const char* const kDiscKeys[] = {"toc", "tracks", nullptr};
const char* const kTrackKeys[] = {"title", "artist", "composer", "duration_ms", "tui", "tui_tag", "qeuid", nullptr};
const char* const kLyricKeys[] = {"qeuid", "title", "artist", "language", "text", "track", nullptr};

// Where an import reports its progress; calls nothing without a callback.
class Progress {
 public:
  Progress(quelt_lookup_local_import_progress_fn fn, void* data) : fn_(fn), data_(data) {}
  void report(uint32_t stage, uint64_t done, uint64_t total) const {
    if (!fn_) return;
    quelt_lookup_local_import_progress p = {sizeof p, stage, done, total};
    fn_(data_, &p);
  }
  // Records stored: reported at least every thousandth and at the last.
  void stored(uint64_t done, uint64_t total) const {
    uint64_t step = total / 1000 ? total / 1000 : 1;
    if (done % step == 0 || done == total) report(QUELT_LOOKUP_LOCAL_IMPORT_STORING, done, total);
  }

 private:
  quelt_lookup_local_import_progress_fn fn_;
  void* data_;
};

class Importer {
 public:
  Importer(sqlite3* db, const char* source, char* message, uint32_t message_size, const Progress& progress)
      : db_(db),
        cache_(db),
        source_(source ? source : "catalog"),
        message_(message),
        message_size_(message_size),
        progress_(progress) {
    path_.append("$");
  }

  quelt_error_t run(const JsonNode* root);

 private:
  // Reports a bad record at `at` (its line) and the current path plus
  // `member` when given.
  bool fail(const JsonNode* at, const char* member, const char* format, ...) __attribute__((format(printf, 4, 5))) {
    if (rc_ == 0) rc_ = LOCALERR_INVALID_FORMAT;
    if (message_ && message_size_ && !reported_) {
      char what[256];
      va_list args;
      va_start(args, format);
      vsnprintf(what, sizeof what, format, args);
      va_end(args);
      snprintf(message_, message_size_, "%s:%u: %s%s%s: %s", source_, at ? at->line : 0, path_.text(),
               member ? "." : "", member ? member : "", what);
    }
    reported_ = true;
    return false;
  }

  bool sql_fail(const JsonNode* at, int rc) {
    rc_ = local_sqlite_result(rc);
    if (message_ && message_size_ && !reported_) {
      snprintf(message_, message_size_, "%s:%u: %s: catalog refused the record: %s", source_, at ? at->line : 0,
               path_.text(), sqlite3_errmsg(db_));
    }
    reported_ = true;
    return false;
  }

  bool no_memory() {
    rc_ = LOCALERR_NO_MEMORY;
    if (message_ && message_size_ && !reported_) snprintf(message_, message_size_, "%s: out of memory", source_);
    reported_ = true;
    return false;
  }

  // Appends a path segment for the life of the scope.
  class Scope {
   public:
    Scope(TextBuf* path, const char* key, int64_t index) : path_(path), mark_(path->length()) {
      if (key) path->appendf(".%s", key);
      if (index >= 0) path->appendf("[%lld]", static_cast<long long>(index));
    }
    ~Scope() { path_->truncate(mark_); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    TextBuf* path_;
    size_t mark_;
  };

  bool keys(const JsonNode* obj, const char* const* allowed) {
    if (!obj || obj->type != JSON_OBJECT) return fail(obj, nullptr, "expected an object");
    for (const JsonNode* m = obj->first; m; m = m->next) {
      bool known = false;
      for (const char* const* k = allowed; *k; ++k) known = known || strcmp(*k, m->key) == 0;
      if (!known) return fail(m, m->key, "unknown member");
    }
    return true;
  }

  // A string member; missing gives null (an error when required).
  bool text(const JsonNode* obj, const char* key, bool required, const char** out) {
    *out = nullptr;
    const JsonNode* m = JsonDoc::member(obj, key);
    if (!m || m->type == JSON_NULL) return required ? fail(obj, key, "missing") : true;
    if (m->type != JSON_STRING) return fail(m, key, "expected a string");
    if (required && !*m->text) return fail(m, key, "must not be empty");
    *out = m->text;
    return true;
  }

  bool number(const JsonNode* obj, const char* key, int64_t lo, int64_t hi, bool* present, int64_t* out) {
    *present = false;
    const JsonNode* m = JsonDoc::member(obj, key);
    if (!m || m->type == JSON_NULL) return true;
    if (m->type != JSON_NUMBER || !m->integral) return fail(m, key, "expected an integer");
    if (m->integer < lo || m->integer > hi) {
      return fail(m, key, "must lie between %lld and %lld", static_cast<long long>(lo), static_cast<long long>(hi));
    }
    *present = true;
    *out = m->integer;
    return true;
  }

  bool flag(const JsonNode* obj, const char* key, bool* out) {
    *out = false;
    const JsonNode* m = JsonDoc::member(obj, key);
    if (!m || m->type == JSON_NULL) return true;
    if (m->type != JSON_BOOL) return fail(m, key, "expected true or false");
    *out = m->boolean;
    return true;
  }

  const JsonNode* list(const JsonNode* obj, const char* key, bool required) {
    const JsonNode* m = JsonDoc::member(obj, key);
    if (!m || m->type == JSON_NULL) {
      if (required) fail(obj, key, "missing");
      return nullptr;
    }
    if (m->type != JSON_ARRAY) {
      fail(m, key, "expected an array");
      return nullptr;
    }
    return m;
  }

  bool qeuid(const JsonNode* obj, const char* key, uint32_t kind, bool required, const char** out) {
    if (!text(obj, key, required, out)) return false;
    if (!*out) return true;
    uint32_t found = 0;
    if (strlen(*out) != 16 || corx_qeuid_parse(*out, nullptr, &found) != 0) {
      return fail(JsonDoc::member(obj, key), key, "not a qeuid (16 hexadecimal digits)");
    }
    if (found != kind)
      return fail(JsonDoc::member(obj, key), key, "qeuid of kind %u where kind %u is needed", found, kind);
    return true;
  }

  bool language(const JsonNode* obj, const char* key, const char** out) {
    if (!text(obj, key, false, out)) return false;
    if (!*out) return true;
    const char* l = *out;
    bool ok = strlen(l) == 3;
    for (int i = 0; ok && i < 3; ++i) ok = l[i] >= 'a' && l[i] <= 'z';
    return ok ? true : fail(JsonDoc::member(obj, key), key, "expected an ISO 639-2 code such as \"eng\"");
  }

  // Folds `text` and appends it, separated by a space, to `out`.
  bool fold_into(TextBuf* out, const char* value, const JsonNode* at, const char* key) {
    if (!value || !*value) return true;
    char* folded = nullptr;
    quelt_error_t rc = local_fold(value, &folded);
    if (rc == LOCALERR_NO_MEMORY) return no_memory();
    if (rc) return fail(at, key, "not valid UTF-8");
    HostBuffer<char> owned(folded);
    if (out->length() && *folded) out->append(" ");
    out->append(folded);
    return out->ok() ? true : no_memory();
  }

  // Runs a bound statement to completion.
  bool exec(Stmt& s, const JsonNode* at) {
    if (!s.ok()) return sql_fail(at, sqlite3_errcode(db_));
    int rc = s.step();
    if (rc != SQLITE_DONE) return sql_fail(at, rc);
    return true;
  }

  // The catalog row of contributor `artist_id`, with its folded names.
  bool contributor_row(const JsonNode* at, const char* key, const char* artist_id, int64_t* out_id,
                       TextBuf* out_names) {
    Stmt s = cache_.get(
        "SELECT c.id, f.name FROM contributor c JOIN contributor_fts f ON f.rowid = c.id WHERE c.artist_id = ?1");
    if (!s.ok()) return sql_fail(at, sqlite3_errcode(db_));
    s.text(1, artist_id);
    int rc = s.step();
    if (rc == SQLITE_DONE) return fail(at, key, "no contributor with id \"%s\"", artist_id);
    if (rc != SQLITE_ROW) return sql_fail(at, rc);
    *out_id = s.column_int(0);
    if (out_names) {
      out_names->append(s.column_text(1) ? s.column_text(1) : "");
      if (!out_names->ok()) return no_memory();
    }
    return true;
  }

  bool contributor(const JsonNode* c);
  bool album(const JsonNode* a);
  bool disc(const JsonNode* d, int64_t album_id, int64_t album_artist, int64_t disc_number, int64_t* track_number);
  bool lyric(const JsonNode* l);

  sqlite3* db_;
  StmtCache cache_;
  const char* source_;
  char* message_;
  uint32_t message_size_;
  TextBuf path_;
  const Progress& progress_;
  quelt_error_t rc_ = 0;
  bool reported_ = false;
};

bool Importer::contributor(const JsonNode* c) {
  if (!keys(c, kContributorKeys)) return false;
  const char *id, *name, *sortable, *global_id, *q;
  bool collaboration;
  if (!text(c, "id", true, &id) || !text(c, "name", true, &name) || !text(c, "sortable", false, &sortable) ||
      !text(c, "global_id", false, &global_id) || !qeuid(c, "qeuid", kKindContributor, false, &q) ||
      !flag(c, "collaboration", &collaboration)) {
    return false;
  }
  TextBuf folded, names;
  if (!fold_into(&folded, name, c, "name")) return false;
  names.append(folded.text());
  Stmt ins = cache_.get(
      "INSERT INTO contributor(artist_id, name, name_folded, sortable, global_id, qeuid, collaboration)"
      " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  ins.text(1, id);
  ins.text(2, name);
  ins.text(3, folded.text());
  ins.text(4, sortable);
  ins.text(5, global_id);
  ins.text(6, q);
  ins.integer(7, collaboration ? 1 : 0);
  if (!exec(ins, c)) return false;
  int64_t row = sqlite3_last_insert_rowid(db_);
  if (const JsonNode* alts = list(c, "alternate_names", false)) {
    Scope s1(&path_, "alternate_names", -1);
    int64_t i = 0;
    for (const JsonNode* a = alts->first; a; a = a->next, ++i) {
      Scope s2(&path_, nullptr, i);
      const char *alt, *lang;
      if (!keys(a, kAltNameKeys) || !text(a, "name", true, &alt) || !language(a, "language", &lang)) return false;
      Stmt ai = cache_.get("INSERT INTO contributor_altname(contributor_id, name, language) VALUES(?1, ?2, ?3)");
      ai.integer(1, row);
      ai.text(2, alt);
      ai.text(3, lang);
      if (!exec(ai, a) || !fold_into(&names, alt, a, "name")) return false;
    }
  } else if (rc_) {
    return false;
  }
  Stmt fts = cache_.get("INSERT INTO contributor_fts(rowid, name) VALUES(?1, ?2)");
  fts.integer(1, row);
  fts.text(2, names.text());
  return exec(fts, c);
}

bool Importer::disc(const JsonNode* d, int64_t album_id, int64_t album_artist, int64_t disc_number,
                    int64_t* track_number) {
  if (!keys(d, kDiscKeys)) return false;
  const JsonNode* toc = list(d, "toc", true);
  const JsonNode* tracks = toc ? list(d, "tracks", true) : nullptr;
  if (!toc || !tracks) return false;
  if (toc->count < 2 || toc->count > 100) return fail(toc, "toc", "needs 2 to 100 offsets (the last is the lead-out)");
  int64_t offsets[100];
  TextBuf toc_text;
  {
    Scope s1(&path_, "toc", -1);
    int64_t i = 0;
    for (const JsonNode* o = toc->first; o; o = o->next, ++i) {
      Scope s2(&path_, nullptr, i);
      if (o->type != JSON_NUMBER || !o->integral || o->integer < 0 || o->integer > 1000000) {
        return fail(o, nullptr, "expected an offset from 0 to 1000000");
      }
      if (i && o->integer <= offsets[i - 1]) return fail(o, nullptr, "offsets must ascend");
      offsets[i] = o->integer;
      toc_text.appendf(i ? " %lld" : "%lld", static_cast<long long>(o->integer));
    }
  }
  if (!toc_text.ok()) return no_memory();
  const uint32_t track_count = toc->count - 1;
  if (tracks->count != track_count) {
    return fail(tracks, "tracks", "%u tracks where the toc has %u", tracks->count, track_count);
  }
  Stmt ins = cache_.get("INSERT INTO disc(album_id, number, track_count, toc, length) VALUES(?1, ?2, ?3, ?4, ?5)");
  ins.integer(1, album_id);
  ins.integer(2, disc_number);
  ins.integer(3, track_count);
  ins.text(4, toc_text.text());
  ins.integer(5, offsets[track_count] - offsets[0]);
  if (!exec(ins, d)) return false;

  Scope s1(&path_, "tracks", -1);
  int64_t i = 0;
  for (const JsonNode* t = tracks->first; t; t = t->next, ++i) {
    Scope s2(&path_, nullptr, i);
    if (!keys(t, kTrackKeys)) return false;
    const char *title, *artist, *composer, *tui, *tui_tag, *q;
    bool has_duration;
    int64_t duration = 0;
    if (!text(t, "title", true, &title) || !text(t, "artist", false, &artist) ||
        !text(t, "composer", false, &composer) || !number(t, "duration_ms", 0, 86400000, &has_duration, &duration) ||
        !text(t, "tui", false, &tui) || !text(t, "tui_tag", false, &tui_tag) ||
        !qeuid(t, "qeuid", kKindTrack, false, &q)) {
      return false;
    }
    // Without a duration the track lasts from its offset to the next one.
    if (!has_duration) duration = (offsets[i + 1] - offsets[i]) * 1000 / 75;
    int64_t artist_row = album_artist;
    TextBuf title_folded, artist_folded, composer_folded;
    if (artist && !contributor_row(t, "artist", artist, &artist_row, &artist_folded)) return false;
    if (!fold_into(&title_folded, title, t, "title") || !fold_into(&composer_folded, composer, t, "composer")) {
      return false;
    }
    ++*track_number;
    Stmt ti = cache_.get(
        "INSERT INTO track(album_id, number, disc, disc_position, title, artist_id, composer, duration_ms,"
        " tui, tui_tag, qeuid) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    ti.integer(1, album_id);
    ti.integer(2, *track_number);
    ti.integer(3, disc_number);
    ti.integer(4, i + 1);
    ti.text(5, title);
    if (artist) {
      ti.integer(6, artist_row);
    } else {
      ti.null(6);
    }
    ti.text(7, composer);
    ti.integer(8, duration);
    ti.text(9, tui);
    ti.text(10, tui_tag);
    ti.text(11, q);
    if (!exec(ti, t)) return false;
    int64_t track_row = sqlite3_last_insert_rowid(db_);
    if (!artist) {
      Stmt names = cache_.get("SELECT artist FROM album_fts WHERE rowid = ?1");
      names.integer(1, album_id);
      if (names.ok() && names.step() == SQLITE_ROW && names.column_text(0)) artist_folded.append(names.column_text(0));
      if (!artist_folded.ok()) return no_memory();
    }
    Stmt fts = cache_.get("INSERT INTO track_fts(rowid, title, artist, composer) VALUES(?1, ?2, ?3, ?4)");
    fts.integer(1, track_row);
    fts.text(2, title_folded.text());
    fts.text(3, artist_folded.text());
    fts.text(4, composer_folded.text());
    if (!exec(fts, t)) return false;
  }
  return true;
}

bool Importer::album(const JsonNode* a) {
  if (!keys(a, kAlbumKeys)) return false;
  const char *q, *tui, *tui_tag, *mui, *media_id, *title, *sortable, *artist, *genre, *label, *lang;
  bool has_year, has_revision, compilation;
  int64_t year = 0, revision = 1;
  if (!qeuid(a, "qeuid", kKindAlbum, true, &q) || !text(a, "tui", false, &tui) ||
      !text(a, "tui_tag", false, &tui_tag) || !text(a, "mui", false, &mui) || !text(a, "media_id", false, &media_id) ||
      !text(a, "title", true, &title) || !text(a, "sortable_title", false, &sortable) ||
      !text(a, "artist", true, &artist) || !number(a, "year", 1000, 9999, &has_year, &year) ||
      !text(a, "genre", false, &genre) || !text(a, "label", false, &label) || !language(a, "language", &lang) ||
      !flag(a, "compilation", &compilation) || !number(a, "revision", 1, 1000000, &has_revision, &revision)) {
    return false;
  }
  const JsonNode* discs = list(a, "discs", true);
  if (!discs) return false;
  if (discs->count == 0) return fail(discs, "discs", "an album needs at least one disc");
  int64_t artist_row = 0;
  TextBuf artist_names, title_names;
  if (!contributor_row(a, "artist", artist, &artist_row, &artist_names)) return false;
  if (!fold_into(&title_names, title, a, "title")) return false;
  uint32_t tracks = 0;
  for (const JsonNode* d = discs->first; d; d = d->next) {
    const JsonNode* t = JsonDoc::member(d, "tracks");
    if (t && t->type == JSON_ARRAY) tracks += t->count;
  }
  Stmt ins = cache_.get(
      "INSERT INTO album(qeuid, tui, tui_tag, mui, media_id, title, title_folded, sortable_title, artist_id,"
      " year, genre, label, language, compilation, revision, disc_count, track_count)"
      " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)");
  ins.text(1, q);
  ins.text(2, tui);
  ins.text(3, tui_tag);
  ins.text(4, mui);
  ins.text(5, media_id);
  ins.text(6, title);
  ins.text(7, title_names.text());
  ins.text(8, sortable);
  ins.integer(9, artist_row);
  if (has_year) {
    ins.integer(10, year);
  } else {
    ins.null(10);
  }
  ins.text(11, genre);
  ins.text(12, label);
  ins.text(13, lang);
  ins.integer(14, compilation ? 1 : 0);
  ins.integer(15, revision);
  ins.integer(16, discs->count);
  ins.integer(17, tracks);
  if (!exec(ins, a)) return false;
  int64_t row = sqlite3_last_insert_rowid(db_);

  if (const JsonNode* xids = list(a, "external_ids", false)) {
    Scope s1(&path_, "external_ids", -1);
    int64_t i = 0;
    for (const JsonNode* x = xids->first; x; x = x->next, ++i) {
      Scope s2(&path_, nullptr, i);
      const char *source, *value;
      if (!keys(x, kXidKeys) || !text(x, "source", true, &source) || !text(x, "value", true, &value)) return false;
      Stmt xi = cache_.get("INSERT INTO album_xid(album_id, source, value) VALUES(?1, ?2, ?3)");
      xi.integer(1, row);
      xi.text(2, source);
      xi.text(3, value);
      if (!exec(xi, x)) return false;
    }
  } else if (rc_) {
    return false;
  }
  if (const JsonNode* alts = list(a, "alternate_titles", false)) {
    Scope s1(&path_, "alternate_titles", -1);
    int64_t i = 0;
    for (const JsonNode* x = alts->first; x; x = x->next, ++i) {
      Scope s2(&path_, nullptr, i);
      const char *alt, *alt_lang;
      if (!keys(x, kAltTitleKeys) || !text(x, "title", true, &alt) || !language(x, "language", &alt_lang)) {
        return false;
      }
      Stmt ai = cache_.get("INSERT INTO album_altname(album_id, title, language) VALUES(?1, ?2, ?3)");
      ai.integer(1, row);
      ai.text(2, alt);
      ai.text(3, alt_lang);
      if (!exec(ai, x) || !fold_into(&title_names, alt, x, "title")) return false;
    }
  } else if (rc_) {
    return false;
  }
  // The album's index row goes in before its tracks, which take their
  // artist words from it when they name no artist of their own.
  Stmt fts = cache_.get("INSERT INTO album_fts(rowid, title, artist) VALUES(?1, ?2, ?3)");
  fts.integer(1, row);
  fts.text(2, title_names.text());
  fts.text(3, artist_names.text());
  if (!exec(fts, a)) return false;

  Scope s1(&path_, "discs", -1);
  int64_t number = 0;
  int64_t i = 0;
  for (const JsonNode* d = discs->first; d; d = d->next, ++i) {
    Scope s2(&path_, nullptr, i);
    if (!disc(d, row, artist_row, i + 1, &number)) return false;
  }
  return true;
}

bool Importer::lyric(const JsonNode* l) {
  if (!keys(l, kLyricKeys)) return false;
  const char *q, *title, *artist, *lang, *body, *track;
  if (!qeuid(l, "qeuid", kKindLyric, true, &q) || !text(l, "title", true, &title) ||
      !text(l, "artist", true, &artist) || !language(l, "language", &lang) || !text(l, "text", true, &body) ||
      !qeuid(l, "track", kKindTrack, false, &track)) {
    return false;
  }
  int64_t artist_row = 0;
  TextBuf artist_names, title_folded, body_folded;
  if (!contributor_row(l, "artist", artist, &artist_row, &artist_names)) return false;
  int64_t track_row = 0;
  if (track) {
    Stmt s = cache_.get("SELECT id FROM track WHERE qeuid = ?1");
    s.text(1, track);
    if (!s.ok()) return sql_fail(l, sqlite3_errcode(db_));
    int rc = s.step();
    if (rc == SQLITE_DONE) return fail(JsonDoc::member(l, "track"), "track", "no track with qeuid \"%s\"", track);
    if (rc != SQLITE_ROW) return sql_fail(l, rc);
    track_row = s.column_int(0);
  }
  if (!fold_into(&title_folded, title, l, "title") || !fold_into(&body_folded, body, l, "text")) return false;
  Stmt ins =
      cache_.get("INSERT INTO lyric(qeuid, title, artist_id, track_id, language, body) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  ins.text(1, q);
  ins.text(2, title);
  ins.integer(3, artist_row);
  if (track_row) {
    ins.integer(4, track_row);
  } else {
    ins.null(4);
  }
  ins.text(5, lang);
  ins.text(6, body);
  if (!exec(ins, l)) return false;
  Stmt fts = cache_.get("INSERT INTO lyric_fts(rowid, title, artist, body) VALUES(?1, ?2, ?3, ?4)");
  fts.integer(1, sqlite3_last_insert_rowid(db_));
  fts.text(2, title_folded.text());
  fts.text(3, artist_names.text());
  fts.text(4, body_folded.text());
  return exec(fts, l);
}

quelt_error_t Importer::run(const JsonNode* root) {
  if (!keys(root, kTopKeys)) return rc_;
  const char* format = nullptr;
  bool has_version = false;
  int64_t version = 0;
  if (!text(root, "format", true, &format)) return rc_;
  if (strcmp(format, kFormatName) != 0) {
    fail(JsonDoc::member(root, "format"), "format", "expected \"%s\"", kFormatName);
    return rc_;
  }
  if (!number(root, "version", 1, 1000000, &has_version, &version)) return rc_;
  if (!has_version) {
    fail(root, "version", "missing");
    return rc_;
  }
  if (version > kFormatVersion) {
    fail(JsonDoc::member(root, "version"), "version", "format version %lld is newer than this reader (%lld)",
         static_cast<long long>(version), static_cast<long long>(kFormatVersion));
    return rc_;
  }
  struct Section {
    const char* key;
    bool (Importer::*read)(const JsonNode*);
  };
  // Contributors first: albums and lyrics name them; lyrics last: they may
  // name tracks.
  static const Section kSections[] = {
      {"contributors", &Importer::contributor},
      {"albums", &Importer::album},
      {"lyrics", &Importer::lyric},
  };
  uint64_t total = 0;
  for (const Section& section : kSections) {
    const JsonNode* items = JsonDoc::member(root, section.key);
    if (items && items->type == JSON_ARRAY) total += items->count;
  }
  progress_.report(QUELT_LOOKUP_LOCAL_IMPORT_STORING, 0, total);
  uint64_t done = 0;
  for (const Section& section : kSections) {
    const JsonNode* items = list(root, section.key, false);
    if (!items) {
      if (rc_) return rc_;
      continue;
    }
    Scope s1(&path_, section.key, -1);
    int64_t i = 0;
    for (const JsonNode* item = items->first; item; item = item->next, ++i) {
      Scope s2(&path_, nullptr, i);
      if (!(this->*section.read)(item)) return rc_ ? rc_ : LOCALERR_INVALID_FORMAT;
      progress_.stored(++done, total);
    }
  }
  return rc_;
}

void put_message(char* message, uint32_t size, const char* format, const char* a, const char* b) {
  if (message && size) snprintf(message, size, format, a, b);
}

quelt_error_t import_text(const char* catalog_path, const char* text, size_t length, const char* source, char* message,
                          uint32_t message_size, const Progress& progress) {
  if (message && message_size) message[0] = 0;
  JsonDoc doc;
  char where[320];
  if (quelt_error_t rc = doc.parse(text, length, where, sizeof where)) {
    put_message(message, message_size, "%s:%s", source, where);
    return rc;
  }
  sqlite3* raw = nullptr;
  if (quelt_error_t rc = local_db_open_write(catalog_path, true, &raw)) {
    put_message(message, message_size, "%s: cannot open the catalog%s", catalog_path, "");
    return rc;
  }
  struct Close {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Close> db(raw);
  // One transaction for the whole file: a bad record anywhere leaves the
  // catalog as it was.
  int rc = sqlite3_exec(db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    put_message(message, message_size, "%s: %s", catalog_path, sqlite3_errmsg(db.get()));
    return local_sqlite_result(rc);
  }
  Importer importer(db.get(), source, message, message_size, progress);
  quelt_error_t result = importer.run(doc.root());
  if (result == 0) result = local_search_index_fill(db.get());
  if (result == 0) {
    progress.report(QUELT_LOOKUP_LOCAL_IMPORT_COMMITTING, 1, 1);
    rc = sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      put_message(message, message_size, "%s: %s", catalog_path, sqlite3_errmsg(db.get()));
      result = local_sqlite_result(rc);
    }
  }
  if (result != 0) sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  return result;
}

}  // namespace

extern "C" QUELT_API quelt_error_t quelt_lookup_local_catalog_create(const char* catalog_path) {
  sqlite3* db = nullptr;
  if (quelt_error_t rc = local_db_open_write(catalog_path, true, &db)) return rc;
  sqlite3_close_v2(db);
  return 0;
}

extern "C" QUELT_API quelt_error_t quelt_lookup_local_catalog_import_text(const char* catalog_path,
                                                                          const char* json_text,
                                                                          const char* source_name, char* message,
                                                                          uint32_t message_size) {
  if (!catalog_path || !*catalog_path || !json_text) return LOCALERR_INVALID_ARG;
  return import_text(catalog_path, json_text, strlen(json_text), source_name ? source_name : "catalog", message,
                     message_size, Progress(nullptr, nullptr));
}

extern "C" QUELT_API quelt_error_t quelt_lookup_local_catalog_import_progress(
    const char* catalog_path, const char* json_path, quelt_lookup_local_import_progress_fn progress,
    void* progress_data, char* message, uint32_t message_size) {
  if (!catalog_path || !*catalog_path || !json_path || !*json_path) return LOCALERR_INVALID_ARG;
  const Progress reporter(progress, progress_data);
  FILE* f = fopen(json_path, "rb");
  if (!f) {
    put_message(message, message_size, "%s: cannot read the file%s", json_path, "");
    return LOCALERR_NOT_FOUND;
  }
  struct CloseFile {
    void operator()(FILE* file) const noexcept { fclose(file); }
  };
  std::unique_ptr<FILE, CloseFile> file(f);
  // The size is only for the progress: a file that is not seekable
  // reports what was read as its total.
  uint64_t size = 0;
  if (fseek(f, 0, SEEK_END) == 0) {
    long end = ftell(f);
    if (end > 0) size = static_cast<uint64_t>(end);
    rewind(f);
  }
  TextBuf text;
  char chunk[65536];
  size_t n;
  reporter.report(QUELT_LOOKUP_LOCAL_IMPORT_READING, 0, size);
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
    text.append(chunk, n);
    if (text.length() > size) size = text.length();
    reporter.report(QUELT_LOOKUP_LOCAL_IMPORT_READING, text.length(), size);
  }
  if (ferror(f)) {
    put_message(message, message_size, "%s: read error%s", json_path, "");
    return LOCALERR_SYSTEM;
  }
  if (!text.ok()) return LOCALERR_NO_MEMORY;
  if (text.length() < size) reporter.report(QUELT_LOOKUP_LOCAL_IMPORT_READING, text.length(), text.length());
  const char* base = strrchr(json_path, '/');
  return import_text(catalog_path, text.text(), text.length(), base ? base + 1 : json_path, message, message_size,
                     reporter);
}

extern "C" QUELT_API quelt_error_t quelt_lookup_local_catalog_import(const char* catalog_path, const char* json_path,
                                                                     char* message, uint32_t message_size) {
  return quelt_lookup_local_catalog_import_progress(catalog_path, json_path, nullptr, nullptr, message, message_size);
}
