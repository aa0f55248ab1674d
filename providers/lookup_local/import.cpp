// quelt_lookup_local_catalog_create and _import: the catalog JSON format
// read into the catalog in one transaction.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "catalog.h"
#include "check.h"
#include "corx_utils.h"
#include "fold.h"
#include "search_index.h"
#include "json_reader.h"
#include "local_internal.h"
#include "problem.h"
#include "quelt_lookup_local.h"

namespace {

// The highest version version_member accepts. A document with a larger number is refused rather
// than read in part.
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
// The closing null ends the list, as keys() walks it until it meets one. The same holds for the
// lists below.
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
  // The struct lives on this stack frame, so a callback must copy what it wants to keep.
  void report(uint32_t stage, uint64_t done, uint64_t total) const {
    if (!fn_) return;
    quelt_lookup_local_import_progress p = {sizeof p, stage, done, total};
    fn_(data_, &p);
  }
  // Records stored: reported at least every thousandth and at the last.
  void stored(uint64_t done, uint64_t total) const {
    // With 5000 records the step is 5, giving 1000 reports. With 300 the division gives 0, so the
    // step becomes 1, which also keeps the remainder below from dividing by zero.
    uint64_t step = total / 1000 ? total / 1000 : 1;
    if (done % step == 0 || done == total) report(QUELT_LOOKUP_LOCAL_IMPORT_STORING, done, total);
  }

 private:
  quelt_lookup_local_import_progress_fn fn_;
  void* data_;
};

// The three record sections of a catalog document, in the order they are
// stored: albums and lyrics name contributors, lyrics may name tracks.
enum SectionId { kContributors, kAlbums, kLyrics, kSectionCount };
// Indexed by SectionId, so the names must stay in the order of the enum.
const char* const kSectionKeys[kSectionCount] = {"contributors", "albums", "lyrics"};

// Reads the records of a catalog document into the catalog.
class Importer {
 public:
  // Keeps the pointers it is given without copying, so the connection, both strings and the
  // message must outlive it. The path starts at "$" and grows as scopes open, for example to
  // $.albums[3].discs[0].tracks[2].
  Importer(sqlite3* db, const char* catalog_path, const char* source, LocalMessage* why)
      : db_(db), cache_(db), catalog_path_(catalog_path), source_(source), why_(why) {
    path_.append("$");
  }

  // Stores record `index` of `section`; false (with the message) when it
  // is bad or the catalog refuses it.
  bool store(SectionId section, int64_t index, const JsonNode* record) {
    // The first scope adds the section name and the second the index, giving ".albums" and then
    // "[3]". They end in reverse order, which brings the path back to "$" for the next record.
    Scope s1(&path_, kSectionKeys[section], -1);
    Scope s2(&path_, nullptr, index);
    bool stored = false;
    switch (section) {
      case kContributors:
        stored = contributor(record);
        break;
      case kAlbums:
        stored = album(record);
        break;
      default:
        stored = lyric(record);
        break;
    }
    // The path only names places in messages, but a failed allocation
    // fails the import like any other.
    return stored && (path_.ok() || no_memory());
  }
  // Meant for use after store() answered false. The fallback makes sure that a refused record
  // can't be returned as 0, which would count as success.
  quelt_error_t result() const { return rc_ ? rc_ : LOCALERR_INVALID_FORMAT; }

 private:
  // Reports a bad record at `at` (its line) and the current path plus
  // `member` when given.
  bool fail(const JsonNode* at, const char* member, const char* format, ...) __attribute__((format(printf, 4, 5))) {
    // An error code already set is kept, while the message is written anew. A bad year reads like
    // "cat.json:12: $.albums[0].year: must lie between 1000 and 9999". Without a node the line is
    // given as 0, and detail beyond 255 characters is cut.
    if (rc_ == 0) rc_ = LOCALERR_INVALID_FORMAT;
    char what[256];
    va_list args;
    va_start(args, format);
    vsnprintf(what, sizeof what, format, args);
    va_end(args);
    why_->set("%s:%u: %s%s%s: %s", source_, at ? at->line : 0, path_.text(), member ? "." : "", member ? member : "",
              what);
    return false;
  }

  bool sql_fail(const JsonNode* at, int rc) {
    // Prefers the connection's extended code and falls back on the caller's when the connection
    // reports none.
    rc = sqlite3_extended_errcode(db_) ? sqlite3_extended_errcode(db_) : rc;
    // The low byte of an extended code is its primary code: a unique violation is 2067, and 2067 &
    // 0xFF is 19, SQLITE_CONSTRAINT. Comparing the whole value would miss the specific kinds.
    if ((rc & 0xFF) == SQLITE_CONSTRAINT) {
      rc_ = LOCALERR_ALREADY_EXISTS;
      why_->set("%s:%u: %s: catalog refused the record: %s", source_, at ? at->line : 0, path_.text(),
                sqlite3_errmsg(db_));
      return false;
    }
    // Anything else is about the catalog, not the record: its message
    // says what to do, and the record it stopped at follows.
    LocalMessage about;
    // Written to a message of its own first, since the final text puts it in front of the place in
    // the document.
    rc_ = local_catalog_failure(catalog_path_, rc, sqlite3_errmsg(db_), &about);
    why_->set("%s (storing %s:%u: %s)", about.text(), source_, at ? at->line : 0, path_.text());
    return false;
  }

  // Replaces an earlier code, unlike fail(). The message leaves out the path, whose own buffer may
  // be what could not grow.
  bool no_memory() {
    rc_ = LOCALERR_NO_MEMORY;
    why_->set("%s: out of memory", source_);
    return false;
  }

  // Appends a path segment for the life of the scope.
  class Scope {
   public:
    // The length is noted before anything is appended, so the destructor can cut back to exactly
    // that point. A null key adds no name and a negative index adds no brackets.
    Scope(TextBuf* path, const char* key, int64_t index) : path_(path), mark_(path->length()) {
      if (key) path->appendf(".%s", key);
      if (index >= 0) path->appendf("[%lld]", static_cast<long long>(index));
    }
    // Works only if scopes end in the reverse order of their start, which local variables do by
    // themselves.
    ~Scope() { path_->truncate(mark_); }
    // A copy would cut the path a second time when it ended.
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    TextBuf* path_;
    size_t mark_;
  };

  // Also checks that the node is an object, so the methods that read records call it before they
  // look up members. The message shows an unknown name through json_shown_name rather than as it
  // stands in the document.
  bool keys(const JsonNode* obj, const char* const* allowed) {
    if (!obj || obj->type != JSON_OBJECT) return fail(obj, nullptr, "expected an object");
    for (const JsonNode* m = obj->first; m; m = m->next) {
      bool known = false;
      for (const char* const* k = allowed; *k; ++k) known = known || strcmp(*k, m->key) == 0;
      char shown[80];
      if (!known) return fail(m, json_shown_name(m->key, shown, sizeof shown), "unknown member");
    }
    return true;
  }

  // A string member; missing gives null (an error when required).
  bool text(const JsonNode* obj, const char* key, bool required, const char** out) {
    *out = nullptr;
    const JsonNode* m = JsonDoc::member(obj, key);
    // A JSON null counts as a missing member, here and in the readers below.
    if (!m || m->type == JSON_NULL) return required ? fail(obj, key, "missing") : true;
    if (m->type != JSON_STRING) return fail(m, key, "expected a string");
    // Only required strings must have content. An optional "" is passed on as an empty string, not
    // as null. The text handed out belongs to the node and lasts no longer than the document
    // memory holding it.
    if (required && !*m->text) return fail(m, key, "must not be empty");
    *out = m->text;
    return true;
  }

  // Both ends of the range are allowed. When the member is missing, *out is not touched, so a
  // caller can set its default beforehand: album() starts the revision at 1 and keeps that.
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

  // A missing flag reads as false, so the caller can't tell it from one that is written out.
  bool flag(const JsonNode* obj, const char* key, bool* out) {
    *out = false;
    const JsonNode* m = JsonDoc::member(obj, key);
    if (!m || m->type == JSON_NULL) return true;
    if (m->type != JSON_BOOL) return fail(m, key, "expected true or false");
    *out = m->boolean;
    return true;
  }

  // Null can mean an optional list that is absent or a failure already reported. A caller of an
  // optional list tells them apart by rc_, which is still 0 in the first case.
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

  // An identifier also states what kind of record it belongs to, so a track's qeuid given for an
  // album is refused with both kinds in the message. An optional one that is missing passes, with
  // *out null.
  bool qeuid(const JsonNode* obj, const char* key, uint32_t kind, bool required, const char** out) {
    if (!text(obj, key, required, out)) return false;
    if (!*out) return true;
    uint32_t found = 0;
    // The length is tested on its own, and the parser is asked only about strings of 16
    // characters.
    if (strlen(*out) != 16 || corx_qeuid_parse(*out, nullptr, &found) != 0) {
      return fail(JsonDoc::member(obj, key), key, "not a qeuid (16 hexadecimal digits)");
    }
    if (found != kind)
      return fail(JsonDoc::member(obj, key), key, "qeuid of kind %u where kind %u is needed", found, kind);
    return true;
  }

  // Checks the form only: "eng" passes, "en" and "ENG" do not, and three lowercase letters that
  // name no language pass too.
  bool language(const JsonNode* obj, const char* key, const char** out) {
    if (!text(obj, key, false, out)) return false;
    if (!*out) return true;
    const char* l = *out;
    bool ok = strlen(l) == 3;
    // `ok` is tested before each letter, so a string of the wrong length is not indexed at all.
    for (int i = 0; ok && i < 3; ++i) ok = l[i] >= 'a' && l[i] <= 'z';
    return ok ? true : fail(JsonDoc::member(obj, key), key, "expected an ISO 639-2 code such as \"eng\"");
  }

  // Folds `text` and appends it, separated by a space, to `out`.
  bool fold_into(TextBuf* out, const char* value, const JsonNode* at, const char* key) {
    // Missing or empty text adds nothing, which lets callers pass optional members straight in.
    if (!value || !*value) return true;
    char* folded = nullptr;
    quelt_error_t rc = local_fold(value, &folded);
    if (rc == LOCALERR_NO_MEMORY) return no_memory();
    if (rc) return fail(at, key, "not valid UTF-8");
    HostBuffer<char> owned(folded);
    // The space goes in only between two pieces that both have content, so the words of one name
    // don't run into the next and no stray space appears at either end.
    if (out->length() && *folded) out->append(" ");
    out->append(folded);
    return out->ok() ? true : no_memory();
  }

  // Runs a bound statement to completion.
  bool exec(Stmt& s, const JsonNode* at) {
    // Callers bind their values without checking and rely on this test before the step. The
    // statements passed here return no rows, so SQLITE_DONE is the one good outcome.
    if (!s.ok()) return sql_fail(at, sqlite3_errcode(db_));
    int rc = s.step();
    if (rc != SQLITE_DONE) return sql_fail(at, rc);
    return true;
  }

  // The catalog row of contributor `artist_id`, with its folded names.
  bool contributor_row(const JsonNode* at, const char* key, const char* artist_id, int64_t* out_id,
                       TextBuf* out_names) {
    // The index row shares its rowid with the contributor's id, so a single read gives both the id
    // and the folded names. The contributor may come from this document or from an earlier import,
    // but must already be stored.
    Stmt s = cache_.get(
        "SELECT c.id, f.name FROM contributor c JOIN contributor_fts f ON f.rowid = c.id WHERE c.artist_id = ?1");
    if (!s.ok()) return sql_fail(at, sqlite3_errcode(db_));
    s.text(1, artist_id);
    int rc = s.step();
    // No row means the document names an unknown contributor, which is a bad record. Other results
    // are failures of the catalog and take the other route.
    if (rc == SQLITE_DONE) return fail(at, key, "no contributor with id \"%s\"", artist_id);
    if (rc != SQLITE_ROW) return sql_fail(at, rc);
    *out_id = s.column_int(0);
    if (out_names) {
      // Copied into the caller's buffer at once, because SQLite keeps column text only until the
      // statement is stepped or reset.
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
  const char* catalog_path_;
  const char* source_;
  LocalMessage* why_;
  TextBuf path_;
  // Stays 0 until the first failure. Callers of list() depend on this, so it must not be set for
  // something the import then carries on from.
  quelt_error_t rc_ = 0;
};

// Stores the contributor, then its alternate names, and the index row last, because that row holds
// the folded forms of them all. This is also the text contributor_row later hands to albums,
// tracks and lyrics, so they can be found under an alternate name of their artist.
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
  // Two buffers are needed: `folded` stays the main name for the name_folded column, while `names`
  // goes on to gather the alternates.
  names.append(folded.text());
  if (!names.ok()) return no_memory();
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
  // Must be read before the next insert, which would replace it with its own rowid.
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
    // list() gave null, and rc_ shows that it was for a member of the wrong type and not for an
    // absent one.
    return false;
  }
  Stmt fts = cache_.get("INSERT INTO contributor_fts(rowid, name) VALUES(?1, ?2)");
  // Uses the contributor's id as rowid, which is what the join in contributor_row matches on.
  fts.integer(1, row);
  fts.text(2, names.text());
  return exec(fts, c);
}

// Checks the whole toc and the number of tracks before it inserts the disc, then stores the tracks
// one by one. `track_number` points to a count that album() carries from disc to disc, while the
// position on the disc starts again at 1.
bool Importer::disc(const JsonNode* d, int64_t album_id, int64_t album_artist, int64_t disc_number,
                    int64_t* track_number) {
  if (!keys(d, kDiscKeys)) return false;
  const JsonNode* toc = list(d, "toc", true);
  // The tracks are looked at only when the toc was found, so that the message of the first failure
  // is not written over.
  const JsonNode* tracks = toc ? list(d, "tracks", true) : nullptr;
  if (!toc || !tracks) return false;
  // The last offset marks the end of the last track, so 2 offsets describe one track and 100
  // describe 99. The upper limit is also what keeps the loop below inside offsets[100].
  if (toc->count < 2 || toc->count > 100) return fail(toc, "toc", "needs 2 to 100 offsets (the last is the lead-out)");
  int64_t offsets[100];
  TextBuf toc_text;
  {
    // This scope sits in a block of its own so that ".toc" is off the path again before the later
    // messages and the "tracks" scope.
    Scope s1(&path_, "toc", -1);
    int64_t i = 0;
    for (const JsonNode* o = toc->first; o; o = o->next, ++i) {
      Scope s2(&path_, nullptr, i);
      if (o->type != JSON_NUMBER || !o->integral || o->integer < 0 || o->integer > 1000000) {
        return fail(o, nullptr, "expected an offset from 0 to 1000000");
      }
      // Equal offsets are refused too, so a track length worked out from two neighbours is always
      // above zero. The first offset has nothing before it to compare with.
      if (i && o->integer <= offsets[i - 1]) return fail(o, nullptr, "offsets must ascend");
      offsets[i] = o->integer;
      // Builds the stored form, the offsets with single spaces between them: 150, 18150 and 36150
      // become "150 18150 36150".
      toc_text.appendf(i ? " %lld" : "%lld", static_cast<long long>(o->integer));
    }
  }
  if (!toc_text.ok()) return no_memory();
  const uint32_t track_count = toc->count - 1;
  // This match is what lets the track loop read offsets[i + 1]: for the last track that is the
  // final offset, still inside the filled part of the array.
  if (tracks->count != track_count) {
    return fail(tracks, "tracks", "%u tracks where the toc has %u", tracks->count, track_count);
  }
  Stmt ins = cache_.get("INSERT INTO disc(album_id, number, track_count, toc, length) VALUES(?1, ?2, ?3, ?4, ?5)");
  ins.integer(1, album_id);
  ins.integer(2, disc_number);
  ins.integer(3, track_count);
  ins.text(4, toc_text.text());
  // From the first offset to the last, in the unit of the offsets: 36150 - 150 gives 36000.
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
    // `artist` holds the id of a contributor, not a name to show, and an id that isn't stored
    // fails the record.
    if (artist && !contributor_row(t, "artist", artist, &artist_row, &artist_folded)) return false;
    if (!fold_into(&title_folded, title, t, "title") || !fold_into(&composer_folded, composer, t, "composer")) {
      return false;
    }
    // Runs on through the album: after a first disc of 10 tracks, the first track of the second
    // disc gets number 11 with disc position 1.
    ++*track_number;
    Stmt ti = cache_.get(
        "INSERT INTO track(album_id, number, disc, disc_position, title, artist_id, composer, duration_ms,"
        " tui, tui_tag, qeuid) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    ti.integer(1, album_id);
    ti.integer(2, *track_number);
    ti.integer(3, disc_number);
    ti.integer(4, i + 1);
    ti.text(5, title);
    // A track that names no artist stores NULL, so the row still shows that it has none of its
    // own.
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
    // Taken before the index insert below, which would change the last rowid.
    int64_t track_row = sqlite3_last_insert_rowid(db_);
    // The track becomes findable by the words of the album's artist, alternate names included,
    // although its own artist_id stays NULL.
    if (!artist) {
      Stmt names = cache_.get("SELECT artist FROM album_fts WHERE rowid = ?1");
      names.integer(1, album_id);
      if (names.ok() && names.step() == SQLITE_ROW && names.column_text(0)) artist_folded.append(names.column_text(0));
      if (!artist_folded.ok()) return no_memory();
    }
    Stmt fts = cache_.get("INSERT INTO track_fts(rowid, title, artist, composer) VALUES(?1, ?2, ?3, ?4)");
    // The same rowid in both tables is the link between an index row and its track.
    fts.integer(1, track_row);
    fts.text(2, title_folded.text());
    fts.text(3, artist_folded.text());
    fts.text(4, composer_folded.text());
    if (!exec(fts, t)) return false;
  }
  return true;
}

// Members are read and the artist looked up before the first insert. Then come the album row, its
// external ids and alternate titles, its index row and finally its discs. The later steps need the
// id of the album row. A failure partway needs no cleaning up here, because the caller rolls back
// the whole import.
bool Importer::album(const JsonNode* a) {
  if (!keys(a, kAlbumKeys)) return false;
  const char *q, *tui, *tui_tag, *mui, *media_id, *title, *sortable, *artist, *genre, *label, *lang;
  bool has_year, has_revision, compilation;
  // The revision of 1 stands when the document gives none. The 0 for the year is not stored, as
  // has_year decides whether a year is bound.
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
  // The album row carries the number of its tracks but is inserted before the discs are read, so
  // they are counted ahead: discs of 10 and 12 tracks give 22. A `tracks` member that isn't an
  // array is passed over here and reported by disc().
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
  // At this point the buffer holds the main title alone. The alternates are added after this row
  // has been inserted and reach only the index row.
  ins.text(7, title_names.text());
  ins.text(8, sortable);
  ins.integer(9, artist_row);
  // An unknown year is stored as NULL, so it can't be taken for a year 0.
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
  // Needed as album_id by the rows that follow, and read now because the next insert replaces it.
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
      // Besides getting a row of its own, the alternate title is folded into the text of the
      // album's index row, so a search can match it there.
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
  // Counts the tracks over all discs of the album. disc() raises it through the pointer, so it
  // must not start again inside the loop.
  int64_t number = 0;
  int64_t i = 0;
  for (const JsonNode* d = discs->first; d; d = d->next, ++i) {
    Scope s2(&path_, nullptr, i);
    if (!disc(d, row, artist_row, i + 1, &number)) return false;
  }
  return true;
}

// The artist, and the track if one is named, must already be in the catalog, which is why lyrics
// are the last section to be stored. The lyric row keeps the text as written, and the index row
// gets the folded forms.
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
  // 0 stands for a lyric without a track and is turned into NULL when the row is bound.
  int64_t track_row = 0;
  if (track) {
    Stmt s = cache_.get("SELECT id FROM track WHERE qeuid = ?1");
    s.text(1, track);
    if (!s.ok()) return sql_fail(l, sqlite3_errcode(db_));
    int rc = s.step();
    // The qeuid is well formed, but no stored track has it, so the message points at the `track`
    // member and not at the lyric as a whole.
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
  // Evaluated before the index insert runs, so it still gives the rowid of the lyric inserted just
  // above.
  fts.integer(1, sqlite3_last_insert_rowid(db_));
  fts.text(2, title_folded.text());
  fts.text(3, artist_names.text());
  fts.text(4, body_folded.text());
  return exec(fts, l);
}


// A record may take this much arena memory to read; anything bigger is no
// record of a real catalog, and the limit keeps an import's memory bounded
// whatever the file holds.
constexpr size_t kRecordLimit = 8u << 20;

// The catalog document read as a stream. The first pass reads the whole
// document once: its syntax, the format and version members, where each
// record section starts and how many records it holds, one record in
// memory at a time. The second pass goes back to each section in the order
// records are stored and hands its records over one by one.
class CatalogStream {
 public:
  CatalogStream(JsonInput* in, const char* source, LocalMessage* why) : in_(in), source_(source), why_(why) {
    // The document memory is reset before each record, so the limit holds for one record at a time
    // and not for the file.
    doc_.set_limit(kRecordLimit);
  }

  // Must succeed before records() and each() are used, since it fills the places they read.
  quelt_error_t scan();
  // Covers the three sections together and serves as the total for progress reports. Before the
  // scan it is 0.
  uint64_t records() const {
    uint64_t n = 0;
    for (const Place& p : places_) n += p.records;
    return n;
  }
  // Reads the records of `section` from `in` (the same bytes the scan
  // read) and calls `store(index, record)` for each until it answers false.
  template <class Store>
  quelt_error_t each(JsonInput* in, SectionId section, Store store);

 private:
  struct Place {
    // Stays false for a section that is missing or null, and each() then has nothing to do.
    bool present = false;
    uint64_t offset = 0; /* of its '[' */
    // Lets the second pass go on counting lines from here, so its messages give the same line
    // numbers as the first.
    uint32_t line = 0;
    uint64_t records = 0;
  };

  // The message of a failed read: the input's own error first.
  quelt_error_t reader_failure(JsonInput* in, const JsonReader& r) {
    // A failed read also cuts the text short, so the parser's complaint about the JSON would hide
    // the real cause.
    if (int e = in->read_error()) {
      why_->set("%s: reading the file failed (%s)", source_, strerror(e));
      return LOCALERR_SYSTEM;
    }
    if (int e = in->copy_error()) {
      why_->set("%s: writing a temporary copy of the input failed (%s); set TMPDIR to a directory with room",
                source_, strerror(e));
      return LOCALERR_SYSTEM;
    }
    if (r.failure() == LOCALERR_NO_MEMORY) {
      why_->set("%s: out of memory", source_);
      return LOCALERR_NO_MEMORY;
    }
    // Falls back on the current line, on "$" and on a general text when the reader recorded none
    // of its own.
    why_->set("%s:%u: %s: %s", source_, r.error_line() ? r.error_line() : r.line(),
              r.error_path()[0] ? r.error_path() : "$", r.error() ? r.error() : "bad JSON");
    return LOCALERR_INVALID_FORMAT;
  }
  quelt_error_t bad(const char* member, uint32_t line, const char* what) {
    why_->set("%s:%u: $%s%s: %s", source_, line, member ? "." : "", member ? member : "", what);
    return LOCALERR_INVALID_FORMAT;
  }
  quelt_error_t format_member(const JsonNode* v);
  quelt_error_t version_member(const JsonNode* v);
  quelt_error_t section(JsonReader& r, SectionId id);

  JsonInput* in_;
  const char* source_;
  LocalMessage* why_;
  // One store of nodes for the whole stream. A reset lets go of what was read before, so a record
  // handed to `store` must be used up during that call.
  JsonDoc doc_;
  Place places_[kSectionCount];
  bool has_format_ = false;
  bool has_version_ = false;
};

quelt_error_t CatalogStream::format_member(const JsonNode* v) {
  // A null leaves has_format_ false, and the end of the scan then reports the member as missing.
  if (v->type == JSON_NULL) return 0;
  if (v->type != JSON_STRING) return bad("format", v->line, "expected a string");
  if (!*v->text) return bad("format", v->line, "must not be empty");
  if (strcmp(v->text, kFormatName) != 0) {
    char what[96];
    snprintf(what, sizeof what, "expected \"%s\"", kFormatName);
    return bad("format", v->line, what);
  }
  has_format_ = true;
  return 0;
}

// With a format version of 1, a document saying 1 is accepted, 2 is refused as newer than the
// reader, and 0 falls outside the allowed range. A null counts as missing, as for the format.
quelt_error_t CatalogStream::version_member(const JsonNode* v) {
  if (v->type == JSON_NULL) return 0;
  if (v->type != JSON_NUMBER || !v->integral) return bad("version", v->line, "expected an integer");
  if (v->integer < 1 || v->integer > 1000000) return bad("version", v->line, "must lie between 1 and 1000000");
  if (v->integer > kFormatVersion) {
    char what[96];
    snprintf(what, sizeof what, "format version %lld is newer than this reader (%lld)",
             static_cast<long long>(v->integer), static_cast<long long>(kFormatVersion));
    return bad("version", v->line, what);
  }
  has_version_ = true;
  return 0;
}

// One record section at the cursor (after its ':'): null, or an array of
// objects, each read and let go.
quelt_error_t CatalogStream::section(JsonReader& r, SectionId id) {
  Place& place = places_[id];
  int c = r.peek();
  if (c == '[') {
    place.present = true;
    // Taken while the '[' is still unread, since peek() does not move past it. each() comes back
    // to this offset and expects to find that bracket.
    place.offset = in_->offset();
    place.line = r.line();
    r.skip();
    if (r.peek() == ']') {
      r.skip();
      return 0;
    }
    TextBuf& path = r.path();
    for (uint64_t i = 0;; ++i) {
      size_t mark = path.length();
      path.append("[");
      path.append_number(static_cast<int64_t>(i));
      path.append("]");
      // Drops the previous record, which is what keeps the memory in use down to one record.
      doc_.reset();
      // Looked at before the value is read, but acted on after it. A value with broken syntax is
      // therefore reported for that, and a well-formed one that is not an object for its type.
      bool object = r.peek() == '{';
      const JsonNode* record = r.value(&doc_, 2);
      if (!record) return reader_failure(in_, r);
      if (!object) {
        why_->set("%s:%u: %s: expected an object", source_, record->line, path.text());
        return LOCALERR_INVALID_FORMAT;
      }
      // Only the successful way gets here. The messages above need the index still on the path.
      path.truncate(mark);
      ++place.records;
      c = r.peek();
      if (c == ',') {
        r.skip();
        continue;
      }
      if (c == ']') {
        r.skip();
        return 0;
      }
      r.fail_found("expected ',' or ']'");
      return reader_failure(in_, r);
    }
  }
  // Not an array: the value is read all the same, to let null through as an absent section and to
  // have a line for the message otherwise.
  doc_.reset();
  const JsonNode* v = r.value(&doc_, 1);
  if (!v) return reader_failure(in_, r);
  if (v->type == JSON_NULL) return 0;
  why_->set("%s:%u: %s: expected an array", source_, v->line, r.path().text());
  return LOCALERR_INVALID_FORMAT;
}

// Goes through the top-level members in whatever order the document has them and checks each value
// on the way. Sections are only located and counted here, so a document may list its lyrics before
// its albums and still have them stored in the right order. It answers 0 only when the document
// ended properly and both format and version were accepted.
quelt_error_t CatalogStream::scan() {
  // A byte-order mark some editors write at the start is not part of the
  // document.
  if (in_->more() && in_->limit() - in_->cursor() >= 3 && memcmp(in_->cursor(), "\xEF\xBB\xBF", 3) == 0) {
    in_->skip(3);
  }
  JsonReader r(in_);
  if (r.peek() != '{') {
    r.fail_found("expected an object");
    return reader_failure(in_, r);
  }
  // Kept for the messages about missing members, which are written when the reader is already at
  // the end of the document.
  const uint32_t root_line = r.line();
  r.skip();
  // One mark for each name in kTopKeys. A new name there needs a larger array here.
  bool seen[5] = {};
  // An empty object is sound JSON and skips the loop, then fails below for its missing format.
  if (r.peek() == '}') {
    r.skip();
  } else {
    while (true) {
      if (r.peek() != '"') {
        r.fail("expected a member name");
        return reader_failure(in_, r);
      }
      doc_.reset();
      const char* key = r.string(&doc_);
      if (!key) return reader_failure(in_, r);
      int which = -1;
      for (int k = 0; kTopKeys[k]; ++k) {
        if (strcmp(kTopKeys[k], key) == 0) which = k;
      }
      // A repeated section would overwrite the place noted for the first one and mix the two
      // counts, so a second member of the same name is refused.
      if (which >= 0 && seen[which]) {
        r.fail("duplicate member name");
        return reader_failure(in_, r);
      }
      char shown[80];
      if (which < 0) return bad(json_shown_name(key, shown, sizeof shown), r.line(), "unknown member");
      seen[which] = true;
      if (r.peek() != ':') {
        r.fail("expected ':'");
        return reader_failure(in_, r);
      }
      r.skip();
      TextBuf& path = r.path();
      size_t mark = path.length();
      path.append(".");
      path.append(kTopKeys[which]);
      quelt_error_t rc = 0;
      // The position in kTopKeys decides: 0 is the format, 1 the version, and 2 to 4 less 2 give
      // the SectionId. The order of kTopKeys and that of the enum must therefore agree.
      if (which < 2) {
        // The text of `key` was read into this same memory and must not be used after the reset.
        // From here on `which` stands for it.
        doc_.reset();
        const JsonNode* v = r.value(&doc_, 1);
        if (!v) return reader_failure(in_, r);
        rc = which == 0 ? format_member(v) : version_member(v);
      } else {
        rc = section(r, static_cast<SectionId>(which - 2));
      }
      if (rc) return rc;
      // Reached only when the member was accepted, so an error message written before this still
      // has the member's name in it.
      path.truncate(mark);
      int c = r.peek();
      if (c == ',') {
        r.skip();
        continue;
      }
      if (c == '}') {
        r.skip();
        break;
      }
      r.fail_found("expected ',' or '}'");
      return reader_failure(in_, r);
    }
  }
  // Blank space after the closing brace is accepted, while anything else is an error.
  if (r.skip_space()) {
    r.fail_found("unexpected text after the document");
    return reader_failure(in_, r);
  }
  // The text may seem to end well because reading stopped, or the copy may be incomplete, so the
  // input is asked once more before the second pass relies on it.
  if (in_->read_error() || in_->copy_error()) return reader_failure(in_, r);
  // Appending to the path is not checked along the way. A failed allocation shows up here.
  if (!r.path().ok()) {
    why_->set("%s: out of memory", source_);
    return LOCALERR_NO_MEMORY;
  }
  if (!has_format_) return bad("format", root_line, "missing");
  if (!has_version_) return bad("version", root_line, "missing");
  return 0;
}

// Returns 0 when the section is done, 1 when `store` refused a record, and otherwise an error that
// already has its message. It shares the document memory with the scan, so the two can't run at
// the same time.
template <class Store>
quelt_error_t CatalogStream::each(JsonInput* in, SectionId section, Store store) {
  const Place& place = places_[section];
  if (!place.present) return 0;
  if (!in->seek(place.offset)) {
    why_->set("%s: going back to its %s failed (%s)", source_, kSectionKeys[section], strerror(errno));
    return LOCALERR_SYSTEM;
  }
  JsonReader r(in);
  // A new reader starts without knowing where it is. The line and the path are set so that
  // messages read as they would in the first pass.
  r.set_line(place.line);
  r.path().append(".");
  r.path().append(kSectionKeys[section]);
  // The first pass read these bytes: the checks below only meet a file
  // that changed in between.
  if (r.peek() != '[') {
    r.fail_found("the file changed while it was imported: expected '['");
    return reader_failure(in, r);
  }
  r.skip();
  // Goes by the number of records counted in the first pass, not by the closing bracket, so it
  // stores no more than the total announced to the progress callback.
  for (int64_t i = 0; static_cast<uint64_t>(i) < place.records; ++i) {
    if (i && r.peek() == ',') r.skip();
    doc_.reset();
    const JsonNode* record = r.value(&doc_, 2);
    if (!record) return reader_failure(in, r);
    // Not an error code but a sign that the reason lies with whoever supplied `store`.
    // import_stream replaces it with the importer's own result.
    if (!store(i, record)) return 1;
  }
  if (!r.path().ok()) {
    why_->set("%s: out of memory", source_);
    return LOCALERR_NO_MEMORY;
  }
  return 0;
}

// Work that needs every record of the file in place; it runs inside the
// import's transaction, after the last record is stored and before the
// commit.
quelt_error_t records_stored(sqlite3* db, const char* catalog_path, LocalMessage* why) {
  quelt_error_t rc = local_search_index_fill(db);
  // Running out of memory is passed on as it is. Other failures are put into words from the
  // connection's error state.
  if (rc == 0 || rc == LOCALERR_NO_MEMORY) return rc;
  return local_catalog_failure(catalog_path, sqlite3_extended_errcode(db), sqlite3_errmsg(db), why);
}

struct CloseDb {
  // sqlite3_close_v2 accepts a connection that still has open statements and finishes closing once
  // they are gone.
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};

// Imports the document `scan_input` holds into the catalog at
// `catalog_path`. The first pass reads `scan_input`; the second reads
// `*store_input` (the same bytes: the same input, or a copy made during
// the first pass), which `ready_store` sets once the first pass is done.
template <class Ready>
quelt_error_t import_stream(const char* catalog_path, JsonInput* scan_input, JsonInput* const* store_input,
                            Ready ready_store, const char* source, const Progress& progress, LocalMessage* why) {
  // The whole document is scanned before the catalog is opened, so one with bad syntax or a wrong
  // version is turned away without touching the catalog or taking its lock.
  CatalogStream stream(scan_input, source, why);
  if (quelt_error_t rc = stream.scan()) return rc;
  // May change what store_input points to, so *store_input is not read until after this call.
  if (quelt_error_t rc = ready_store()) return rc;

  sqlite3* raw = nullptr;
  if (quelt_error_t rc = local_db_open_write(catalog_path, true, &raw, why)) return rc;
  std::unique_ptr<sqlite3, CloseDb> db(raw);
  // Failures now carry the detailed codes, which is why sql_fail masks the value before comparing
  // it.
  sqlite3_extended_result_codes(db.get(), 1);
  // One transaction for the whole file: a bad record anywhere, or an
  // import stopped midway, leaves the catalog as it was.
  int rc = sqlite3_exec(db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  // BEGIN IMMEDIATE asks for the write lock right away, so a catalog that another writer holds
  // fails here and not after part of the records are in.
  if (rc != SQLITE_OK) {
    return local_catalog_failure(catalog_path, sqlite3_extended_errcode(db.get()), sqlite3_errmsg(db.get()), why);
  }
  // Declared after `db`, so its cached statements go before the connection is closed.
  Importer importer(db.get(), catalog_path, source, why);
  const uint64_t total = stream.records();
  progress.report(QUELT_LOOKUP_LOCAL_IMPORT_STORING, 0, total);
  uint64_t done = 0;
  quelt_error_t result = 0;
  // Follows the order of the enum, whatever the order in the document: contributors first, then
  // the albums that name them, then the lyrics that may name both.
  for (int s = 0; s < kSectionCount && result == 0; ++s) {
    const SectionId section = static_cast<SectionId>(s);
    result = stream.each(*store_input, section, [&](int64_t index, const JsonNode* record) {
      // Answering false makes each() stop and return 1. The count goes up only for records that
      // were stored.
      if (!importer.store(section, index, record)) return false;
      progress.stored(++done, total);
      return true;
    });
    if (result == 1) result = importer.result();
  }
  // Runs inside the transaction, so if filling the index fails the records are undone along with
  // it.
  if (result == 0) result = records_stored(db.get(), catalog_path, why);
  if (result == 0) {
    progress.report(QUELT_LOOKUP_LOCAL_IMPORT_COMMITTING, 1, 1);
    rc = sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      result =
          local_catalog_failure(catalog_path, sqlite3_extended_errcode(db.get()), sqlite3_errmsg(db.get()), why);
    }
  }
  // Also covers a failed COMMIT, after which the transaction can still be open. The failure
  // messages were made before this point, as the rollback would replace the connection's error
  // text. Its own result is ignored: SQLite may have rolled back by itself, and `result` already
  // holds the cause.
  if (result != 0) sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  return result;
}

// Closes a file when the scope ends.
struct CloseFile {
  void operator()(FILE* file) const noexcept { fclose(file); }
};
using File = std::unique_ptr<FILE, CloseFile>;

// A temporary file for a copy of input that cannot be read twice, in
// $TMPDIR (else /tmp), gone from the directory at once and from the disk
// when closed.
FILE* temporary_copy(LocalMessage* why) {
  const char* dir = getenv("TMPDIR");
  // An empty TMPDIR counts as unset, as it would otherwise put the file in the root directory.
  if (!dir || !*dir) dir = "/tmp";
  TextBuf name;
  name.append(dir);
  name.append("/quelt-import-XXXXXX");
  // Returns without a message. import_file takes an empty message to mean out of memory.
  if (!name.ok()) return nullptr;
  // mkstemp writes the real name over the six X's, so it needs a buffer of its own that can be
  // changed.
  HostBuffer<char> path(name.release());
  int fd = mkstemp(path.get());
  if (fd < 0) {
    why->set("%s: cannot make a temporary copy of the input there (%s); set TMPDIR to a directory you can write",
             dir, strerror(errno));
    return nullptr;
  }
  unlink(path.get());
  // Opened for both directions, because the first pass writes the copy and the second reads it.
  FILE* f = fdopen(fd, "w+b");
  if (!f) {
    why->set("%s: cannot make a temporary copy of the input there (%s)", dir, strerror(errno));
    // Only after a successful fdopen does the stream own the descriptor. Here it is still ours to
    // close.
    close(fd);
  }
  return f;
}

// Opens the file, decides by its kind whether it can be read twice, and sets up the progress
// reports of the first pass. `ready` then switches import_stream to the right input for the
// second.
quelt_error_t import_file(const char* catalog_path, const char* json_path, const Progress& reporter,
                          LocalMessage* why) {
  if (!catalog_path || !*catalog_path) {
    why->set("no catalog path given");
    return LOCALERR_INVALID_ARG;
  }
  if (!json_path || !*json_path) {
    why->set("no catalog JSON file given");
    return LOCALERR_INVALID_ARG;
  }
  File file(fopen(json_path, "rb"));
  if (!file) {
    // Saved at once, since the calls that follow may change errno.
    int e = errno;
    if (e == ENOENT) {
      why->path(json_path, "no such file; check the path of the catalog JSON file");
      return LOCALERR_NOT_FOUND;
    }
    why->path(json_path, "cannot read the file (%s)", strerror(e));
    // A path that is too long is the caller's mistake, while the other causes lie with the system.
    return e == ENAMETOOLONG ? LOCALERR_INVALID_ARG : LOCALERR_SYSTEM;
  }
  struct stat st;
  if (fstat(fileno(file.get()), &st) != 0) {
    why->path(json_path, "cannot read the file (%s)", strerror(errno));
    return LOCALERR_SYSTEM;
  }
  // Opening a directory for reading can succeed, and the failure would then come only with the
  // first read, so it is caught here with a clearer message.
  if (S_ISDIR(st.st_mode)) {
    why->path(json_path, "is a directory; give the path of a catalog JSON file");
    return LOCALERR_INVALID_ARG;
  }
  const char* base = strrchr(json_path, '/');
  char shown[200];
  // Messages name the file without its directory: /data/cat.json is shown as cat.json. A path
  // ending in a slash has no last part, so the path itself is shown, from a buffer that lasts as
  // long as this call.
  const char* source = base && base[1] ? base + 1 : local_show_path(json_path, shown, sizeof shown);

  // A regular file is read twice; anything else (a pipe, a device) is
  // copied during the first pass and the copy read the second time.
  File copy;
  const bool seekable = S_ISREG(st.st_mode);
  if (!seekable) {
    copy.reset(temporary_copy(why));
    // temporary_copy leaves the message empty when memory ran out, and that is how the two causes
    // are told apart.
    if (!copy) return why->empty() ? LOCALERR_NO_MEMORY : LOCALERR_SYSTEM;
  }
  struct Reading {
    const Progress* progress;
    uint64_t size;
    uint64_t read;
    // Static because on_chunk takes a plain function, with the object passed along as `data`.
    static void chunk(void* data, uint64_t bytes) {
      auto* r = static_cast<Reading*>(data);
      r->read = bytes;
      // A pipe starts with a size of 0, so the total follows what has been read and the part done
      // is not reported as larger than the whole. The same helps with a file that grows while it
      // is read.
      if (bytes > r->size) r->size = bytes;
      r->progress->report(QUELT_LOOKUP_LOCAL_IMPORT_READING, bytes, r->size);
    }
  } reading = {&reporter, seekable ? static_cast<uint64_t>(st.st_size) : 0, 0};
  JsonInput scan;
  // For a regular file there is no copy and the second argument is null.
  if (scan.open_file(file.get(), copy.get())) {
    why->set("%s: out of memory", source);
    return LOCALERR_NO_MEMORY;
  }
  scan.on_chunk(Reading::chunk, &reading);
  reporter.report(QUELT_LOOKUP_LOCAL_IMPORT_READING, 0, reading.size);
  JsonInput stored;
  // import_stream is given the address of this pointer, so the change made in `ready` reaches it
  // after the first pass.
  JsonInput* store = &scan;
  auto ready = [&]() -> quelt_error_t {
    // The file may have been shorter than its size said.
    if (reading.read < reading.size) reporter.report(QUELT_LOOKUP_LOCAL_IMPORT_READING, reading.read, reading.read);
    // The second pass of a regular file reads through the same input and would otherwise report
    // the reading stage again.
    scan.on_chunk(nullptr, nullptr);
    if (seekable) return 0;
    // The end of the copy may still sit in the stream's buffer. The flush writes it out, and the
    // seek both goes back to the start and lets a stream that was written to be read.
    if (fflush(copy.get()) != 0 || fseeko(copy.get(), 0, SEEK_SET) != 0) {
      why->set("%s: writing a temporary copy of the input failed (%s)", source, strerror(errno));
      return LOCALERR_SYSTEM;
    }
    if (stored.open_file(copy.get(), nullptr)) {
      why->set("%s: out of memory", source);
      return LOCALERR_NO_MEMORY;
    }
    // Set last, after the copy could be opened. `stored` is declared outside the lambda because it
    // must live until the import is over.
    store = &stored;
    return 0;
  };
  return import_stream(catalog_path, &scan, &store, ready, source, reporter, why);
}

}  // namespace

// Takes no message buffer, so the caller gets the error code alone and local_finish is passed null
// and 0.
extern "C" QUELT_API quelt_error_t quelt_lookup_local_catalog_create(const char* catalog_path) {
  LocalMessage why;
  return local_finish(local_catalog_create(catalog_path, &why), "quelt_lookup_local_catalog_create", &why, nullptr, 0);
}

extern "C" QUELT_API quelt_error_t quelt_lookup_local_catalog_import_text(const char* catalog_path,
                                                                          const char* json_text,
                                                                          const char* source_name, char* message,
                                                                          uint32_t message_size) {
  LocalMessage why;
  quelt_error_t rc = 0;
  if (!catalog_path || !*catalog_path) {
    why.set("no catalog path given");
    rc = LOCALERR_INVALID_ARG;
  } else if (!json_text) {
    why.set("no catalog JSON text given");
    rc = LOCALERR_INVALID_ARG;
  } else {
    JsonInput text;
    // The text is handed over by pointer and length and read in both passes, so it must stay
    // unchanged until the call returns.
    text.open_text(json_text, strlen(json_text));
    JsonInput* store = &text;
    // Text in memory can be read again without a copy, so one input serves both passes and getting
    // ready is just a seek to the start. Progress without a callback reports nothing.
    rc = import_stream(
        catalog_path, &text, &store, [&]() -> quelt_error_t { return text.seek(0) ? 0 : LOCALERR_SYSTEM; },
        source_name ? source_name : "catalog", Progress(nullptr, nullptr), &why);
  }
  return local_finish(rc, "quelt_lookup_local_catalog_import_text", &why, message, message_size);
}

// The callback runs inside this call, so progress_data need not outlive it. A null callback is
// allowed and turns the reports off.
extern "C" QUELT_API quelt_error_t quelt_lookup_local_catalog_import_progress(
    const char* catalog_path, const char* json_path, quelt_lookup_local_import_progress_fn progress,
    void* progress_data, char* message, uint32_t message_size) {
  LocalMessage why;
  quelt_error_t rc = import_file(catalog_path, json_path, Progress(progress, progress_data), &why);
  return local_finish(rc, "quelt_lookup_local_catalog_import_progress", &why, message, message_size);
}

// The same import as the one with progress, run with an empty Progress.
extern "C" QUELT_API quelt_error_t quelt_lookup_local_catalog_import(const char* catalog_path, const char* json_path,
                                                                     char* message, uint32_t message_size) {
  LocalMessage why;
  quelt_error_t rc = import_file(catalog_path, json_path, Progress(nullptr, nullptr), &why);
  return local_finish(rc, "quelt_lookup_local_catalog_import", &why, message, message_size);
}
