// How each kind of find grows with the catalog, and how right its answers
// are: every find kind on generated catalogs of 10,000 and 100,000 albums
// (catalog_gen.py, skewed like a real catalog by default), two ways side by
// side in one run:
//
//   provider  the request straight through the local provider's table
//             (full albums, the first page of ten), as the module sends it;
//   sql       the bare SQLite statements of the same find over the
//             catalog's own tables and indexes, prepared once on a
//             connection of their own, in one read transaction, every
//             column of every shown row read. They answer the same
//             question in the plainest way the schema allows, unranked
//             (catalog order): they are the cost floor a find is held to.
//
// Kinds (the artist always goes as album and as track artist, as the
// module sends it):
//
//   toc_exact     a disc of the catalog;                   sql: disc by TOC
//   toc_drifted   that disc with a longer pregap and every boundary moved
//                 by up to 20 frames;  sql: exact TOC, then the discs of that
//                 track count and length, compared in code
//   title         an album's whole title;          sql: album index, title
//   artist        an album's artist name (a compilation's "Various
//                 Artists");   sql: contributor index -> albums and tracks
//   title_artist  title and artist (compilations included);
//                 sql: album index, title and artist columns
//   common_word   one of the catalog's most common title words, as title
//   misspelled    title and artist with one word (four letters or more,
//                 Latin letters) misspelt by one edit at a random place:
//                 insertion, deletion, substitution or transposition of
//                 neighbours;  sql: the same forgiving search, bare: the
//                 exact album-index match of the text as typed, and when it
//                 finds nothing, per folded word the spelling-index lookups
//                 of the word and of each of its one-character deletions
//                 (words kept when within one edit), then the album-index
//                 statement over those alternatives, every candidate's
//                 columns read (the track index likewise when the album
//                 index finds none)
//   misspelt_as_spelt  the same provider finds against the old, easier
//                 reference: the correctly spelt title_artist statement
//                 (way sql_spelt; kept to compare with earlier figures)
//   lyric         three to five consecutive words of a lyric;
//                 sql: lyric index, body column
//
// Queries are drawn from the catalog with a fixed seed, popular artists more
// often (an album's weight is the square root of its artist's album count;
// compilations make 5 % of the draws), and every answer is checked against
// the catalog's truth outside the timed part. Each repetition runs every
// query of its kind once; repetitions of all kinds, sizes and ways run in
// random interleaved order.
//
// After the table it prints, per kind and size, p50 and p99 of each way
// (the p50 range over the repetitions beside it), bare SQL / provider
// (above 1 = the provider is faster than its bare SQL), the growth of the
// median from 10,000 to 100,000 albums, and the shares answered right.
//
// Environment: QUELT_BENCH_QUERIES (queries per kind and size, default
// 300), QUELT_BENCH_SHAPE=uniform, QUELT_BENCH_NUMBERED_ARTISTS=1 (see
// local_catalog.h), QUELT_BENCH_SHOW_WRONG=1 (every wrong answer of the
// first repetition on standard error: the query, the album meant, the
// first three albums answered, a whole page for an artist).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bare_sql.h"
#include "fold.h"
#include "search_index.h"
#include "local_catalog.h"
#include "misspell.h"
#include "quelt_lookup_interface.h"
#include "quelt_lookup_local.h"
#include "quelt_manager.h"

namespace {

constexpr int kSizes[] = {10000, 100000};
constexpr uint32_t kPage = 10;

enum Kind { kTocExact, kTocDrifted, kTitle, kArtist, kTitleArtist, kCommonWord, kMisspelled, kLyric, kKinds };
const char* const kKindNames[kKinds] = {"toc_exact",    "toc_drifted", "title",      "artist",
                                        "title_artist", "common_word", "misspelled", "lyric"};
// sql_spelt runs for misspelled queries alone.
enum Way { kProvider, kSql, kSqlSpelt, kWays };
const char* const kWayNames[kWays] = {"provider", "sql", "sql_spelt"};

uint32_t queries_per_kind() {
  const char* v = getenv("QUELT_BENCH_QUERIES");
  int n = v ? atoi(v) : 0;
  return n > 0 ? static_cast<uint32_t>(n) : 300u;
}

using bench_misspell::lower;
using bench_misspell::misspell;
using bench_misspell::Rng;

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(' ', start);
    if (end == std::string::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// ---- the catalog's truth ------------------------------------------------------

struct AlbumTruth {
  std::string qeuid, title, artist;
  int64_t artist_id = 0;
  bool compilation = false;
  std::vector<std::string> tocs;
};

struct LyricTruth {
  int64_t id = 0;
  std::string qeuid, body;
  int64_t album = 0;
};

struct Truth {
  std::vector<AlbumTruth> albums;  // by album row id; [0] unused
  std::unordered_map<std::string, int64_t> album_by_qeuid;
  std::vector<LyricTruth> lyrics;
  std::unordered_map<int64_t, std::string> lyric_qeuid;
  std::unordered_map<int64_t, int64_t> own_albums;      // contributor -> albums it is album artist of
  std::unordered_set<uint64_t> plays_on;                // album << 32 | contributor, tracks with an own artist

  bool by(int64_t album, int64_t contributor) const {
    return albums[static_cast<size_t>(album)].artist_id == contributor ||
           plays_on.count(static_cast<uint64_t>(album) << 32 | static_cast<uint64_t>(contributor));
  }
};

void load_truth(const std::string& path, Truth* t) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  auto each = [db](const char* sql, auto fn) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
      fprintf(stderr, "reading the catalog failed: %s\n", sqlite3_errmsg(db));
      exit(1);
    }
    while (sqlite3_step(s) == SQLITE_ROW) fn(s);
    sqlite3_finalize(s);
  };
  auto text = [](sqlite3_stmt* s, int i) {
    const unsigned char* v = sqlite3_column_text(s, i);
    return std::string(v ? reinterpret_cast<const char*>(v) : "");
  };
  t->albums.resize(static_cast<size_t>(bench_catalog::scalar(db, "SELECT max(id) FROM album")) + 1);
  each("SELECT a.id, a.qeuid, a.title, c.name, a.artist_id, a.compilation FROM album a"
       " JOIN contributor c ON c.id = a.artist_id",
       [&](sqlite3_stmt* s) {
         AlbumTruth& a = t->albums[static_cast<size_t>(sqlite3_column_int64(s, 0))];
         a.qeuid = text(s, 1);
         a.title = text(s, 2);
         a.artist = text(s, 3);
         a.artist_id = sqlite3_column_int64(s, 4);
         a.compilation = sqlite3_column_int(s, 5) != 0;
         t->album_by_qeuid[a.qeuid] = sqlite3_column_int64(s, 0);
         ++t->own_albums[a.artist_id];
       });
  each("SELECT album_id, toc FROM disc ORDER BY album_id, number", [&](sqlite3_stmt* s) {
    t->albums[static_cast<size_t>(sqlite3_column_int64(s, 0))].tocs.push_back(text(s, 1));
  });
  each("SELECT DISTINCT album_id, artist_id FROM track WHERE artist_id IS NOT NULL", [&](sqlite3_stmt* s) {
    t->plays_on.insert(static_cast<uint64_t>(sqlite3_column_int64(s, 0)) << 32 |
                       static_cast<uint64_t>(sqlite3_column_int64(s, 1)));
  });
  each("SELECT l.id, l.qeuid, l.body, t.album_id FROM lyric l JOIN track t ON t.id = l.track_id ORDER BY l.id",
       [&](sqlite3_stmt* s) {
         LyricTruth l;
         l.id = sqlite3_column_int64(s, 0);
         l.qeuid = text(s, 1);
         l.body = text(s, 2);
         l.album = sqlite3_column_int64(s, 3);
         t->lyric_qeuid[l.id] = l.qeuid;
         t->lyrics.push_back(std::move(l));
       });
  sqlite3_close(db);
}

// ---- queries ------------------------------------------------------------------------

struct Query {
  // What the provider is sent.
  bool lyric = false;
  std::vector<std::pair<std::string, std::string>> data;
  // What the bare statements bind (an FTS5 expression, or a TOC).
  std::string expr;
  // Misspelled: the statement of the correct spelling, and the fields as
  // typed.
  std::string expr_spelt, title, artist;
  // What a right answer holds.
  int64_t album = 0;
  int64_t contributor = 0;
  std::string lyric_qeuid;
  std::string word;
};

// The FTS5 expression of a text's folded words, each a quoted string, all
// required: `{column} : ( "w1" "w2" )`, or "" when it folds to nothing.
std::string fts(const char* column, const std::string& text) {
  char* folded = nullptr;
  local_fold(text.c_str(), &folded);
  std::vector<std::string> words = split(folded ? folded : "");
  mem_free(folded);
  if (words.empty()) return "";
  std::string out = std::string("{") + column + "} : (";
  for (const std::string& w : words) {
    out += " \"";
    for (char c : w) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    out += "\"";
  }
  return out + " )";
}

// The same disc pressed with a longer pregap and every boundary moved by
// up to 20 frames: found only by the fuzzy match.
std::string drift(Rng& rng, const std::string& toc) {
  std::vector<long> offsets;
  for (const std::string& v : split(toc)) offsets.push_back(atol(v.c_str()));
  long shift = 1 + static_cast<long>(rng.below(40));
  std::string out;
  for (size_t i = 0; i < offsets.size(); ++i) {
    long moved = offsets[i] + shift + (i ? static_cast<long>(rng.below(41)) - 20 : 0);
    if (!out.empty()) out += ' ';
    out += std::to_string(moved);
  }
  return out;
}

struct Draws {
  std::vector<int64_t> albums;  // non-compilations
  std::vector<double> cumulative;
  std::vector<int64_t> compilations;
  std::vector<double> lyric_cumulative;
  std::vector<std::string> common_words;
};

Draws prepare_draws(const Truth& t) {
  Draws d;
  double sum = 0;
  std::unordered_map<int64_t, double> lyric_weight;
  for (size_t id = 1; id < t.albums.size(); ++id) {
    const AlbumTruth& a = t.albums[id];
    if (a.qeuid.empty()) continue;
    if (a.compilation) {
      d.compilations.push_back(static_cast<int64_t>(id));
      continue;
    }
    double w = std::sqrt(static_cast<double>(t.own_albums.at(a.artist_id)));
    d.albums.push_back(static_cast<int64_t>(id));
    d.cumulative.push_back(sum += w);
  }
  double lsum = 0;
  for (const LyricTruth& l : t.lyrics) {
    const AlbumTruth& a = t.albums[static_cast<size_t>(l.album)];
    lsum += std::sqrt(static_cast<double>(t.own_albums.at(a.artist_id)));
    d.lyric_cumulative.push_back(lsum);
  }
  // The catalog's most common title words of three or more Latin letters.
  std::unordered_map<std::string, int> counts;
  for (const AlbumTruth& a : t.albums) {
    std::unordered_set<std::string> seen;
    for (const std::string& w : split(lower(a.title))) {
      bool latin = w.size() >= 3;
      for (char c : w) latin = latin && c >= 'a' && c <= 'z';
      if (latin && seen.insert(w).second) ++counts[w];
    }
  }
  std::vector<std::pair<int, std::string>> ranked;
  for (const auto& [w, n] : counts) ranked.emplace_back(-n, w);
  std::sort(ranked.begin(), ranked.end());
  for (size_t i = 0; i < ranked.size() && i < 10; ++i) d.common_words.push_back(ranked[i].second);
  return d;
}

size_t pick(Rng& rng, const std::vector<double>& cumulative) {
  double r = rng.real() * cumulative.back();
  return static_cast<size_t>(std::lower_bound(cumulative.begin(), cumulative.end(), r) - cumulative.begin());
}

int64_t draw_album(Rng& rng, const Draws& d) {
  if (!d.compilations.empty() && rng.real() < 0.05) return d.compilations[rng.below(d.compilations.size())];
  return d.albums[pick(rng, d.cumulative)];
}

std::vector<Query> draw_queries(Kind kind, const Truth& t, const Draws& d, uint32_t count) {
  Rng rng{0x5EED0000ull + static_cast<uint64_t>(kind)};
  std::vector<Query> out;
  for (uint32_t attempts = 0; out.size() < count && attempts < count * 20; ++attempts) {
    Query q;
    if (kind == kLyric) {
      if (t.lyrics.empty()) break;
      const LyricTruth& l = t.lyrics[pick(rng, d.lyric_cumulative)];
      std::vector<std::string> words = split(lower(l.body));
      size_t n = 3 + rng.below(3);
      if (words.size() < n) continue;
      size_t at = rng.below(words.size() - n + 1);
      std::string fragment;
      for (size_t i = 0; i < n; ++i) fragment += (i ? " " : "") + words[at + i];
      q.lyric = true;
      q.data = {{"quelt_lookup_data_lyric_fragment", fragment}};
      q.expr = fts("body", fragment);
      q.lyric_qeuid = l.qeuid;
      q.album = l.album;
      out.push_back(std::move(q));
      continue;
    }
    if (kind == kCommonWord) {
      // The most common words most often.
      std::vector<double> weights;
      double sum = 0;
      for (size_t i = 0; i < d.common_words.size(); ++i) weights.push_back(sum += 1.0 / static_cast<double>(i + 1));
      q.word = d.common_words[pick(rng, weights)];
      q.data = {{"quelt_lookup_data_album_title", q.word}};
      q.expr = fts("title", q.word);
      out.push_back(std::move(q));
      continue;
    }
    q.album = draw_album(rng, d);
    const AlbumTruth& a = t.albums[static_cast<size_t>(q.album)];
    q.contributor = a.artist_id;
    std::string title = a.title, artist = a.artist;
    switch (kind) {
      case kTocExact:
      case kTocDrifted: {
        const std::string& toc = a.tocs[rng.below(a.tocs.size())];
        q.expr = kind == kTocExact ? toc : drift(rng, toc);
        q.data = {{"quelt_lookup_data_toc", q.expr}};
        break;
      }
      case kTitle:
        q.data = {{"quelt_lookup_data_album_title", title}};
        q.expr = fts("title", title);
        break;
      case kArtist:
        q.data = {{"quelt_lookup_data_album_artist", artist}, {"quelt_lookup_data_track_artist", artist}};
        q.expr = fts("name", artist);
        break;
      case kMisspelled:
        if (!misspell(rng, &title, &artist)) continue;
        [[fallthrough]];
      case kTitleArtist:
        q.data = {{"quelt_lookup_data_album_title", title},
                  {"quelt_lookup_data_album_artist", artist},
                  {"quelt_lookup_data_track_artist", artist}};
        q.expr = fts("title", a.title) + " AND " + fts("artist", a.artist);
        if (kind == kMisspelled) {
          q.expr_spelt = q.expr;
          q.expr = fts("title", title) + " AND " + fts("artist", artist);
          q.title = title;
          q.artist = artist;
        }
        break;
      default:
        break;
    }
    out.push_back(std::move(q));
  }
  return out;
}

// ---- an answer and how right it is ------------------------------------------------

struct Answer {
  std::vector<std::string> ids;  // qeuids of the shown albums or lyrics, in order
};

enum Outcome { kWrong = 0, kOnPage = 1, kFirst = 2 };

int judge(Kind kind, const Truth& t, const Query& q, const Answer& a) {
  auto album_of = [&](const std::string& qeuid) -> const AlbumTruth* {
    auto it = t.album_by_qeuid.find(qeuid);
    return it == t.album_by_qeuid.end() ? nullptr : &t.albums[static_cast<size_t>(it->second)];
  };
  if (kind == kLyric) {
    for (size_t i = 0; i < a.ids.size(); ++i) {
      if (a.ids[i] == q.lyric_qeuid) return i == 0 ? kFirst : kOnPage;
    }
    return kWrong;
  }
  if (kind == kCommonWord) {
    const AlbumTruth* first = a.ids.empty() ? nullptr : album_of(a.ids[0]);
    if (!first) return kWrong;
    for (const std::string& w : split(lower(first->title))) {
      if (w == q.word) return kFirst;
    }
    return kOnPage;
  }
  if (kind == kArtist) {
    // The first page opens with as many of the artist's albums as it has
    // albums of its own (up to a page); a compilation it plays on counts
    // as one of its albums there too, an album of an artist whose name
    // only holds the name does not.
    auto it = t.own_albums.find(q.contributor);
    size_t want = std::min<size_t>(kPage, it == t.own_albums.end() ? 0 : static_cast<size_t>(it->second));
    if (a.ids.size() < want) return kWrong;
    for (size_t i = 0; i < want; ++i) {
      auto found = t.album_by_qeuid.find(a.ids[i]);
      if (found == t.album_by_qeuid.end() || !t.by(found->second, q.contributor)) return kWrong;
    }
    return kFirst;
  }
  const AlbumTruth& meant = t.albums[static_cast<size_t>(q.album)];
  for (size_t i = 0; i < a.ids.size(); ++i) {
    const AlbumTruth* got = album_of(a.ids[i]);
    if (!got) continue;
    // An album with the same title and artist as the one meant is as
    // right (the query cannot tell them apart); by TOC only the album.
    bool same = got == &meant || ((kind == kTitleArtist || kind == kMisspelled) && lower(got->title) == lower(meant.title) &&
                                  lower(got->artist) == lower(meant.artist)) ||
                (kind == kTitle && lower(got->title) == lower(meant.title));
    if (same) return i == 0 ? kFirst : kOnPage;
  }
  return kWrong;
}

// ---- through the provider -----------------------------------------------------

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The host and the provider on one catalog; switching catalogs stops and
// starts both.
struct Session {
  int albums = 0;
  const quelt_manager_handle* manager = nullptr;
  const quelt_lookup_interface* iface = nullptr;

  void end() {
    if (!manager) return;
    iface->interface_release(iface);
    quelt_lookup_local_stop();
    quelt_manager_stop();
    *this = Session();
  }

  void use(int size, const std::string& path) {
    if (albums == size) return;
    end();
    quelt_manager_start(&manager);
    if (quelt_lookup_local_start(manager, path.c_str()) != 0) {
      fprintf(stderr, "cannot start the provider on %s\n", path.c_str());
      exit(1);
    }
    const void* table = nullptr;
    manager->interface_get(QUELT_IFACE_LOOKUP, QUELT_LOOKUP_CAP_LOCAL | QUELT_LOOKUP_CAP_TOC, 0, &table);
    iface = static_cast<const quelt_lookup_interface*>(table);
    albums = size;
  }
};

Session& session() {
  static Session s;
  return s;
}

// One find; returns the seconds it took: building and running the request
// and releasing it, without reading the answer's identifiers out.
double provider_find(const Query& q, Answer* out) {
  const quelt_lookup_interface* i = session().iface;
  Clock::time_point t0 = Clock::now();
  quelt_lookup_handle h = nullptr;
  i->lookup_create(i, nullptr, nullptr, &h);
  i->lookup_add_request(h, q.lyric ? "quelt_lookup_type_lyric" : "quelt_lookup_type_album", "TFD_1", "tfd", 0);
  for (const auto& [key, value] : q.data) i->lookup_add_data(h, "TFD_1", key.c_str(), value.c_str(), 1);
  if (!q.lyric) i->lookup_set_request_option(h, "TFD_1", "quelt_lookup_option_full_result", "1");
  i->lookup_execute(h, nullptr, nullptr);
  quelt_kob_handle r = nullptr;
  quelt_error_t rc = i->lookup_get_response(h, "TFD_1", &r);
  Clock::time_point t1 = Clock::now();
  const char* key = q.lyric ? "quelt_ctx_lyric!" : "quelt_ctx_album!";
  uint32_t n = 0;
  if (rc == 0) quelt_manager_kob_child_count(r, key, &n);
  for (uint32_t k = 1; k <= n; ++k) {
    quelt_kob_handle c = nullptr;
    const char* qeuid = nullptr;
    if (quelt_manager_kob_child_get(r, key, k, 0, &c) == 0 &&
        quelt_manager_kob_value_get(c, "quelt_val_qeuid", 1, &qeuid) == 0 && qeuid) {
      out->ids.emplace_back(qeuid);
    }
    quelt_manager_kob_release(c);
  }
  Clock::time_point t2 = Clock::now();
  quelt_manager_kob_release(r);
  i->lookup_release(h);
  Clock::time_point t3 = Clock::now();
  return seconds(t0, t1) + seconds(t2, t3);
}

// ---- the bare statements ------------------------------------------------------------

class BareSql : public bench_sql::Connection {
 public:
  BareSql(const std::string& path, const Truth& truth) : Connection(path), truth_(truth) {
    disc_ = prepare("SELECT album_id, number FROM disc WHERE toc = ?1 ORDER BY album_id, number");
    shape_ = prepare("SELECT album_id, number, toc FROM disc WHERE track_count = ?1 AND length BETWEEN ?2 AND ?3");
    album_fts_ = prepare("SELECT rowid FROM album_fts WHERE album_fts MATCH ?1");
    artist_ = prepare(
        "SELECT a.id FROM contributor_fts f JOIN album a ON a.artist_id = f.rowid WHERE contributor_fts MATCH ?1"
        " UNION SELECT t.album_id FROM contributor_fts f JOIN track t ON t.artist_id = f.rowid"
        " WHERE contributor_fts MATCH ?1 ORDER BY 1");
    lyric_fts_ = prepare("SELECT rowid FROM lyric_fts WHERE lyric_fts MATCH ?1");
    known_ = prepare("SELECT 1 FROM spell_word WHERE word = ?1");
    keyed_ = prepare("SELECT w.word FROM spell_key k JOIN spell_word w ON w.id = k.word_id WHERE k.key = ?1");
    album_candidates_ = prepare(
        "SELECT f.rowid, f.title, f.artist, a.title_folded FROM album_fts f JOIN album a ON a.id = f.rowid"
        " WHERE album_fts MATCH ?1 LIMIT ?2");
    track_candidates_ = prepare(
        "SELECT f.rowid, t.album_id, f.title, f.artist, f.composer FROM track_fts f"
        " JOIN track t ON t.id = f.rowid WHERE track_fts MATCH ?1"
        " AND t.album_id IN (SELECT rowid FROM album_fts WHERE album_fts MATCH ?3) LIMIT ?2");
    lyric_ = prepare("SELECT qeuid, title, artist_id, track_id, language, body FROM lyric WHERE id = ?1");
    track_qeuid_ = prepare("SELECT qeuid FROM track WHERE id = ?1");
  }
  ~BareSql() {
    for (sqlite3_stmt* s : {disc_, shape_, album_fts_, artist_, lyric_fts_, lyric_, track_qeuid_, known_, keyed_,
                            album_candidates_, track_candidates_}) {
      sqlite3_finalize(s);
    }
  }

  // One find; returns the seconds it took (the identifiers of the shown
  // rows are looked up afterwards).
  double find(Kind kind, Way way, const Query& q, Answer* out) {
    std::vector<int64_t> shown;
    Clock::time_point t0 = Clock::now();
    run(begin_);
    switch (kind) {
      case kTocExact:
      case kTocDrifted:
        toc(q.expr, &shown);
        break;
      case kArtist:
        list(artist_, q.expr, &shown);
        break;
      case kLyric:
        list(lyric_fts_, q.expr, &shown);
        break;
      case kMisspelled:
        if (way == kSqlSpelt) {
          list(album_fts_, q.expr_spelt, &shown);
        } else {
          forgiving(q, &shown);
        }
        break;
      default:
        list(album_fts_, q.expr, &shown);
        break;
    }
    for (int64_t id : shown) {
      if (kind == kLyric) {
        lyric(id);
      } else {
        album(id);
      }
    }
    run(commit_);
    Clock::time_point t1 = Clock::now();
    for (int64_t id : shown) {
      if (kind == kLyric) {
        auto it = truth_.lyric_qeuid.find(id);
        out->ids.push_back(it == truth_.lyric_qeuid.end() ? "" : it->second);
      } else {
        out->ids.push_back(truth_.albums[static_cast<size_t>(id)].qeuid);
      }
    }
    return seconds(t0, t1);
  }

  int64_t sink() const { return sink_; }

 private:
  // Every matching row is read, so the count is known; the first page is
  // shown.
  void list(sqlite3_stmt* s, const std::string& expr, std::vector<int64_t>* shown) {
    if (expr.empty()) return;
    sqlite3_bind_text(s, 1, expr.c_str(), -1, SQLITE_STATIC);
    int64_t total = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      if (shown->size() < kPage) shown->push_back(sqlite3_column_int64(s, 0));
      ++total;
    }
    sqlite3_reset(s);
    sink_ += total;
  }

  // The forgiving search of a misspelt title and artist: the exact match
  // first, then the alternatives of every word from the spelling index.
  void forgiving(const Query& q, std::vector<int64_t>* shown) {
    list(album_fts_, q.expr, shown);
    if (!shown->empty()) return;
    std::string title = spelled("title", q.title), artist = spelled("artist", q.artist);
    if (title.empty() || artist.empty()) return;
    std::string expr = title + " AND " + artist;
    // As many candidates as are weighed unranked (four times the candidate
    // limit), one more to know there are more.
    const int limit = 4 * 200 + 1;
    sqlite3_bind_text(album_candidates_, 1, expr.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(album_candidates_, 2, limit);
    while (sqlite3_step(album_candidates_) == SQLITE_ROW) {
      sink_ += read_row(album_candidates_);
      if (shown->size() < kPage) shown->push_back(sqlite3_column_int64(album_candidates_, 0));
    }
    sqlite3_reset(album_candidates_);
    if (!shown->empty()) return;
    // The artist on others' albums: the track index within the albums of
    // the title.
    std::string track = spelled("artist", q.artist);
    sqlite3_bind_text(track_candidates_, 1, track.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(track_candidates_, 2, limit);
    sqlite3_bind_text(track_candidates_, 3, title.c_str(), -1, SQLITE_STATIC);
    while (sqlite3_step(track_candidates_) == SQLITE_ROW) {
      sink_ += read_row(track_candidates_);
      int64_t album = sqlite3_column_int64(track_candidates_, 1);
      if (shown->size() < kPage && std::find(shown->begin(), shown->end(), album) == shown->end()) {
        shown->push_back(album);
      }
    }
    sqlite3_reset(track_candidates_);
  }

  // `{column} : ( ( w OR v ... ) AND ... )` for the folded words of `text`,
  // each with the catalog's words within one edit of it; "" when a word has
  // none.
  std::string spelled(const char* column, const std::string& text) {
    char* raw = nullptr;
    local_fold(text.c_str(), &raw);
    std::vector<std::string> words = split(raw ? raw : "");
    mem_free(raw);
    std::string groups;
    for (const std::string& w : words) {
      bool searchable = false, splits = false;
      for (unsigned char c : w) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        searchable = searchable || c >= 0x80 || alnum;
        splits = splits || (c < 0x80 && !alnum);
      }
      if (!searchable) continue;
      std::vector<std::string> alts;
      if (splits) {
        alts.push_back(w);
      } else {
        sqlite3_bind_text(known_, 1, w.c_str(), static_cast<int>(w.size()), SQLITE_STATIC);
        if (sqlite3_step(known_) == SQLITE_ROW) alts.push_back(w);
        sqlite3_reset(known_);
        const size_t chars = local_utf8_chars(w.c_str(), w.size());
        if (chars + 1 >= LOCAL_SPELL_MIN_WORD) {
          variants(w, w, &alts);
          if (chars >= LOCAL_SPELL_MIN_WORD) {
            for (size_t i = 0; i < w.size();) {
              size_t n = 1;
              while (i + n < w.size() && (static_cast<unsigned char>(w[i + n]) & 0xC0) == 0x80) ++n;
              variants(w.substr(0, i) + w.substr(i + n), w, &alts);
              i += n;
            }
          }
        }
      }
      if (alts.empty()) return "";
      groups += groups.empty() ? "( " : " AND ( ";
      for (size_t i = 0; i < alts.size(); ++i) groups += (i ? " OR \"" : "\"") + alts[i] + "\"";
      groups += " )";
    }
    return groups.empty() ? "" : std::string("{") + column + "} : ( " + groups + " )";
  }

  // Adds the catalog words filed under `key` within one edit of `word`.
  void variants(const std::string& key, const std::string& word, std::vector<std::string>* alts) {
    sqlite3_bind_text(keyed_, 1, key.c_str(), static_cast<int>(key.size()), SQLITE_STATIC);
    while (sqlite3_step(keyed_) == SQLITE_ROW && alts->size() < LOCAL_SPELL_MAX_VARIANTS) {
      const char* v = reinterpret_cast<const char*>(sqlite3_column_text(keyed_, 0));
      if (!v) continue;
      const size_t n = strlen(v);
      if (!local_within_one_edit(word.c_str(), word.size(), v, n)) continue;
      if (std::find(alts->begin(), alts->end(), std::string(v, n)) == alts->end()) alts->emplace_back(v, n);
    }
    sqlite3_reset(keyed_);
  }

  // Exact discs first; without one, the discs of that shape within the
  // tolerance once aligned on the first track, nearest first.
  void toc(const std::string& text, std::vector<int64_t>* shown) {
    sqlite3_bind_text(disc_, 1, text.c_str(), -1, SQLITE_STATIC);
    while (sqlite3_step(disc_) == SQLITE_ROW) {
      if (shown->size() < kPage) shown->push_back(sqlite3_column_int64(disc_, 0));
    }
    sqlite3_reset(disc_);
    if (!shown->empty()) return;
    std::vector<long> query;
    for (const char* p = text.c_str(); *p;) {
      char* end = nullptr;
      query.push_back(strtol(p, &end, 10));
      p = *end ? end + 1 : end;
    }
    long length = query.back() - query.front();
    sqlite3_bind_int64(shape_, 1, static_cast<int64_t>(query.size()) - 1);
    sqlite3_bind_int64(shape_, 2, length - 75);
    sqlite3_bind_int64(shape_, 3, length + 75);
    std::vector<std::pair<long, int64_t>> hits;
    while (sqlite3_step(shape_) == SQLITE_ROW) {
      const char* p = reinterpret_cast<const char*>(sqlite3_column_text(shape_, 2));
      long first = -1, sum = 0;
      size_t i = 0;
      bool ok = true;
      while (p && *p && ok) {
        char* end = nullptr;
        long v = strtol(p, &end, 10);
        if (first < 0) first = v;
        if (i < query.size()) {
          long d = labs((v - first) - (query[i] - query[0]));
          ok = d <= 75;
          sum += d;
        }
        ++i;
        p = *end ? end + 1 : end;
      }
      if (ok && i == query.size()) hits.emplace_back(sum, sqlite3_column_int64(shape_, 0));
    }
    sqlite3_reset(shape_);
    std::sort(hits.begin(), hits.end());
    for (size_t i = 0; i < hits.size() && shown->size() < kPage; ++i) shown->push_back(hits[i].second);
  }

  void lyric(int64_t id) {
    sqlite3_bind_int64(lyric_, 1, id);
    int64_t artist = 0, track = 0;
    if (sqlite3_step(lyric_) == SQLITE_ROW) {
      sink_ += read_row(lyric_);
      artist = sqlite3_column_int64(lyric_, 2);
      track = sqlite3_column_int64(lyric_, 3);
    }
    sqlite3_reset(lyric_);
    contributor(artist);
    sqlite3_bind_int64(track_qeuid_, 1, track);
    if (sqlite3_step(track_qeuid_) == SQLITE_ROW) sink_ += read_row(track_qeuid_);
    sqlite3_reset(track_qeuid_);
  }

  const Truth& truth_;
  sqlite3_stmt *disc_, *shape_, *album_fts_, *artist_, *lyric_fts_, *lyric_, *track_qeuid_, *known_, *keyed_,
      *album_candidates_, *track_candidates_;
};

// ---- one catalog: its truth, its queries, its bare connection --------------------

struct Catalog {
  int albums = 0;
  std::string path;
  Truth truth;
  std::vector<Query> queries[kKinds];
  std::unique_ptr<BareSql> sql;
};

std::map<int, Catalog>& catalogs() {
  static std::map<int, Catalog> c;
  return c;
}

void load(int albums) {
  Catalog& c = catalogs()[albums];
  c.albums = albums;
  c.path = bench_catalog::ensure(albums);
  load_truth(c.path, &c.truth);
  Draws d = prepare_draws(c.truth);
  for (int k = 0; k < kKinds; ++k) {
    c.queries[k] = draw_queries(static_cast<Kind>(k), c.truth, d, queries_per_kind());
  }
  c.sql = std::make_unique<BareSql>(c.path, c.truth);
}

// ---- samples ------------------------------------------------------------------------

struct Sample {
  double seconds;
  int outcome;
};

// Every timed find of one kind, size and way, by repetition.
std::map<std::string, std::vector<std::vector<Sample>>>& samples() {
  static std::map<std::string, std::vector<std::vector<Sample>>> s;
  return s;
}

std::string label(Kind kind, Way way, int albums) {
  return std::string(kKindNames[kind]) + "/" + kWayNames[way] + "/" + std::to_string(albums);
}

double run_one(Catalog& c, Kind kind, Way way, const Query& q, Answer* a) {
  return way == kProvider ? provider_find(q, a) : c.sql->find(kind, way, q, a);
}

bool show_wrong() {
  const char* v = getenv("QUELT_BENCH_SHOW_WRONG");
  return v && *v == '1';
}

// One wrong answer on standard error: the query, what was meant, what came.
void print_wrong(const Catalog& c, Kind kind, Way way, const Query& q, const Answer& a) {
  fprintf(stderr, "wrong %s/%s/%d:", kKindNames[kind], kWayNames[way], c.albums);
  for (const auto& [key, value] : q.data) fprintf(stderr, " %s=\"%s\"", key.c_str() + key.rfind('_') + 1, value.c_str());
  if (q.album) {
    const AlbumTruth& meant = c.truth.albums[static_cast<size_t>(q.album)];
    fprintf(stderr, "  meant: \"%s\" by \"%s\"", meant.title.c_str(), meant.artist.c_str());
  }
  fprintf(stderr, "\n");
  for (size_t i = 0; i < a.ids.size() && i < (kind == kArtist ? kPage : 3); ++i) {
    auto it = c.truth.album_by_qeuid.find(a.ids[i]);
    if (it == c.truth.album_by_qeuid.end()) {
      fprintf(stderr, "    got %s\n", a.ids[i].c_str());
    } else {
      const AlbumTruth& got = c.truth.albums[static_cast<size_t>(it->second)];
      fprintf(stderr, "    got \"%s\" by \"%s\"\n", got.title.c_str(), got.artist.c_str());
    }
  }
  if (a.ids.empty()) fprintf(stderr, "    got nothing\n");
}

void BM_find(benchmark::State& state, Kind kind, Way way) {
  const int albums = static_cast<int>(state.range(0));
  Catalog& c = catalogs()[albums];
  if (way == kProvider) session().use(albums, c.path);
  const std::vector<Query>& qs = c.queries[kind];
  if (qs.empty()) {
    state.SkipWithError("no queries of this kind in the catalog");
    return;
  }
  // A few finds first, so that a catalog just opened has its statements
  // prepared and its first pages read on both sides alike.
  for (size_t i = 0; i < qs.size() && i < 10; ++i) {
    Answer a;
    run_one(c, kind, way, qs[i], &a);
  }
  std::vector<std::vector<Sample>>& reps = samples()[label(kind, way, albums)];
  reps.emplace_back();
  reps.back().reserve(qs.size());
  size_t k = 0;
  for (auto _ : state) {
    const Query& q = qs[k++ % qs.size()];
    Answer a;
    double t = run_one(c, kind, way, q, &a);
    state.SetIterationTime(t);
    int outcome = judge(kind, c.truth, q, a);
    reps.back().push_back({t, outcome});
    if (outcome == kWrong && reps.size() == 1 && show_wrong()) print_wrong(c, kind, way, q, a);
  }
}

// ---- the report -----------------------------------------------------------------------

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(std::floor(p * static_cast<double>(v.size() - 1)));
  return v[i];
}

struct Stats {
  size_t n = 0;
  double p50 = 0, p99 = 0, rep_lo = 0, rep_hi = 0;
  double first = 0, page = 0;  // shares
};

// outcome_filter: -1 all samples, else only samples with outcome >= 1
// (answered) when 1, or outcome 0 (unanswered) when 0.
Stats stats_of(const std::vector<std::vector<Sample>>& reps, int outcome_filter = -1) {
  Stats s;
  std::vector<double> all;
  size_t first = 0, page = 0;
  bool any_rep = false;
  for (const std::vector<Sample>& rep : reps) {
    std::vector<double> times;
    for (const Sample& x : rep) {
      if (outcome_filter == 1 && x.outcome == kWrong) continue;
      if (outcome_filter == 0 && x.outcome != kWrong) continue;
      times.push_back(x.seconds);
      first += x.outcome == kFirst;
      page += x.outcome != kWrong;
    }
    if (times.empty()) continue;
    double m = percentile(times, 0.5);
    s.rep_lo = any_rep ? std::min(s.rep_lo, m) : m;
    s.rep_hi = any_rep ? std::max(s.rep_hi, m) : m;
    any_rep = true;
    all.insert(all.end(), times.begin(), times.end());
  }
  s.n = all.size();
  if (s.n) {
    s.p50 = percentile(all, 0.5);
    s.p99 = percentile(all, 0.99);
    s.first = static_cast<double>(first) / static_cast<double>(s.n);
    s.page = static_cast<double>(page) / static_cast<double>(s.n);
  }
  return s;
}

class Reporter : public benchmark::ConsoleReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto get = [](Kind k, Way w, int n) -> Stats {
      auto it = samples().find(label(k, w, n));
      return it == samples().end() ? Stats() : stats_of(it->second);
    };
    printf("\nPer find, wall time of every timed find over all repetitions (ms); [p50 range over repetitions]\n");
    printf("%-17s %7s | %8s %8s %-19s | %8s %8s | %s\n", "kind", "albums", "prov p50", "p99", "  [rep p50s]",
           "sql p50", "p99", "sql/provider");
    // The misspelled finds once more beside the old reference, the
    // correctly spelt statement.
    auto rows = [&](Kind k, Way way, const char* name) {
      for (int n : kSizes) {
        Stats p = get(k, kProvider, n), s = get(k, way, n);
        if (!p.n && !s.n) continue;
        char range[64];
        snprintf(range, sizeof range, "[%.3f-%.3f]", p.rep_lo * 1e3, p.rep_hi * 1e3);
        printf("%-17s %7d | %8.3f %8.3f %-19s | %8.3f %8.3f | %6.2fx\n", name, n, p.p50 * 1e3, p.p99 * 1e3, range,
               s.p50 * 1e3, s.p99 * 1e3, p.p50 > 0 && s.n ? s.p50 / p.p50 : 0.0);
      }
    };
    for (int k = 0; k < kKinds; ++k) rows(static_cast<Kind>(k), kSql, kKindNames[k]);
    rows(kMisspelled, kSqlSpelt, "misspelt_as_spelt");
    printf("\nGrowth of the median from %d to %d albums (goal <= 2x); sql/provider at %d (goal >= 0.67x, "
           "that is the provider within 1.5x of its bare SQL):\n",
           kSizes[0], kSizes[1], kSizes[1]);
    auto growth = [&](Kind k, Way way, const char* name) {
      Stats p0 = get(k, kProvider, kSizes[0]), p1 = get(k, kProvider, kSizes[1]);
      Stats s0 = get(k, way, kSizes[0]), s1 = get(k, way, kSizes[1]);
      if (!p0.n || !p1.n) return;
      printf("  %-17s provider %6.2fx   sql %6.2fx   sql/provider %6.2fx\n", name, p1.p50 / p0.p50,
             s0.p50 > 0 ? s1.p50 / s0.p50 : 0.0, p1.p50 > 0 ? s1.p50 / p1.p50 : 0.0);
    };
    for (int k = 0; k < kKinds; ++k) growth(static_cast<Kind>(k), kSql, kKindNames[k]);
    growth(kMisspelled, kSqlSpelt, "misspelt_as_spelt");
    printf("\nRight answers (share of the queries; first = the meant album or lyric first, page = on the first "
           "page; artist: the first page opens with the named artist's albums, as many as it has of its own):\n");
    for (int k = 0; k < kKinds; ++k) {
      for (int n : kSizes) {
        Stats p = get(static_cast<Kind>(k), kProvider, n), s = get(static_cast<Kind>(k), kSql, n);
        if (!p.n) continue;
        printf("  %-13s %7d  provider first %5.1f %% page %5.1f %%   sql first %5.1f %% page %5.1f %%\n",
               kKindNames[k], n, p.first * 100, p.page * 100, s.first * 100, s.page * 100);
      }
    }
    printf("\nMisspellings, answered (the meant album on the first page) apart from the unanswered (ms):\n");
    for (int n : kSizes) {
      auto it = samples().find(label(kMisspelled, kProvider, n));
      if (it == samples().end()) continue;
      Stats yes = stats_of(it->second, 1), no = stats_of(it->second, 0), all = stats_of(it->second);
      printf("  %7d albums: answered %5.1f %%  p50 %8.3f p99 %8.3f  |  unanswered p50 %8.3f p99 %8.3f\n", n,
             all.page * 100, yes.p50 * 1e3, yes.p99 * 1e3, no.p50 * 1e3, no.p99 * 1e3);
    }
    printf("\nCatalogs:\n");
    for (const auto& [n, c] : catalogs()) {
      printf("  %6d albums, %zu lyrics, %.1f MB: %s\n", n, c.truth.lyrics.size(),
             static_cast<double>(bench_catalog::file_size(c.path)) / 1e6, c.path.c_str());
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Defaults before the caller's own flags (a flag given again wins): five
  // repetitions of every benchmark in random interleaved order.
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  std::vector<char*> args = {argv[0], repetitions, interleave, aggregates};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  for (int size : kSizes) load(size);
  for (int k = 0; k < kKinds; ++k) {
    for (int w = 0; w < kWays; ++w) {
      if (w == kSqlSpelt && k != kMisspelled) continue;
      std::string name = std::string("BM_") + kKindNames[k] + "_" + kWayNames[w];
      for (int size : kSizes) {
        benchmark::RegisterBenchmark(name.c_str(), BM_find, static_cast<Kind>(k), static_cast<Way>(w))
            ->Arg(size)
            ->Iterations(static_cast<benchmark::IterationCount>(std::max<size_t>(1, catalogs()[size].queries[k].size())))
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  session().end();
  catalogs().clear();
  benchmark::Shutdown();
  return 0;
}
