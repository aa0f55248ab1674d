// The catalog in PostgreSQL: schema, connections, the catalog reads the
// local catalog's answer code makes, and the import from a catalog file.
#include "pg_catalog.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "catalog.h"
#include "fp_print.h"
#include "local_internal.h"
#include "pg_reads.h"
#include "pg_tokens.h"
#include "quelt_lookup_local.h"

namespace trackfind_server {

namespace {

// These two codes are put together here from the local package and a general code.
// statement_failure() uses them to keep a database that cannot be reached apart from a statement
// that ran out of time.
#define LOCALERR_NOT_AVAILABLE QUELT_ERR(LOCAL_PKG, QUELT_CODE_NOT_AVAILABLE)
#define LOCALERR_TIMEOUT QUELT_ERR(LOCAL_PKG, QUELT_CODE_TIMEOUT)

// The schema, constant text. Exact TOCs are found by their canonical text;
// drifted ones by the disc's shape (offset count, length and first track's
// length, all from the first offset), which the drift search narrows by
// range. The text tables hold the folded words (and romanizations) the
// catalog file indexes; album titles and artists are searched by GIN
// indexes of their words and, for misspellings, through the trigrams of
// every word of them (album_word). The other text tables get their indexes with their
// searches.
const char* const kSchemaSql =
    "CREATE EXTENSION IF NOT EXISTS pg_trgm;"
    "CREATE TABLE IF NOT EXISTS trackfind_schema(version integer NOT NULL);"
    "CREATE TABLE IF NOT EXISTS contributor("
    " id bigint PRIMARY KEY, artist_id text NOT NULL UNIQUE, name text NOT NULL, name_folded text NOT NULL,"
    " sortable text, global_id text, qeuid text UNIQUE, collaboration integer NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS contributor_altname("
    " pos bigint PRIMARY KEY, contributor_id bigint NOT NULL REFERENCES contributor(id),"
    " name text NOT NULL, language text);"
    "CREATE INDEX IF NOT EXISTS contributor_altname_owner ON contributor_altname(contributor_id, pos);"
    "CREATE TABLE IF NOT EXISTS album("
    " id bigint PRIMARY KEY, qeuid text NOT NULL UNIQUE, tui text, tui_tag text, mui text, media_id text,"
    " title text NOT NULL, title_folded text NOT NULL, sortable_title text,"
    " artist_id bigint NOT NULL REFERENCES contributor(id), year integer, genre text, label text, language text,"
    " compilation integer NOT NULL DEFAULT 0, revision integer NOT NULL DEFAULT 1,"
    " disc_count integer NOT NULL, track_count integer NOT NULL);"
    "CREATE INDEX IF NOT EXISTS album_tui ON album(tui, id);"
    "CREATE INDEX IF NOT EXISTS album_mui ON album(mui, id);"
    // An artist's albums and tracks, read from the indexes alone.
    "CREATE INDEX IF NOT EXISTS album_artist ON album(artist_id, id);"
    "CREATE TABLE IF NOT EXISTS album_xid("
    " pos bigint PRIMARY KEY, album_id bigint NOT NULL REFERENCES album(id), source text NOT NULL,"
    " value text NOT NULL);"
    "CREATE INDEX IF NOT EXISTS album_xid_owner ON album_xid(album_id, pos);"
    "CREATE TABLE IF NOT EXISTS album_altname("
    " pos bigint PRIMARY KEY, album_id bigint NOT NULL REFERENCES album(id), title text NOT NULL, language text);"
    "CREATE INDEX IF NOT EXISTS album_altname_owner ON album_altname(album_id, pos);"
    "CREATE TABLE IF NOT EXISTS disc("
    " id bigint PRIMARY KEY, album_id bigint NOT NULL REFERENCES album(id), number integer NOT NULL,"
    " track_count integer NOT NULL, toc text NOT NULL, length integer NOT NULL,"
    " span_tracks integer NOT NULL, span_length integer NOT NULL, span_first integer NOT NULL,"
    " UNIQUE(album_id, number));"
    "CREATE INDEX IF NOT EXISTS disc_toc ON disc(toc);"
    "CREATE INDEX IF NOT EXISTS disc_span ON disc(span_tracks, span_length, span_first);"
    "CREATE TABLE IF NOT EXISTS track("
    " id bigint PRIMARY KEY, album_id bigint NOT NULL REFERENCES album(id), number integer NOT NULL,"
    " disc integer NOT NULL, disc_position integer NOT NULL, title text NOT NULL,"
    " artist_id bigint REFERENCES contributor(id), composer text, duration_ms bigint,"
    " tui text, tui_tag text, qeuid text UNIQUE, UNIQUE(album_id, number));"
    "CREATE INDEX IF NOT EXISTS track_tui ON track(tui, id);"
    "CREATE INDEX IF NOT EXISTS track_artist ON track(artist_id, album_id, number) WHERE artist_id IS NOT NULL;"
    "CREATE TABLE IF NOT EXISTS lyric("
    " id bigint PRIMARY KEY, qeuid text NOT NULL UNIQUE, title text NOT NULL,"
    " artist_id bigint NOT NULL REFERENCES contributor(id), track_id bigint REFERENCES track(id),"
    " language text, body text NOT NULL);"
    "CREATE TABLE IF NOT EXISTS album_text("
    " album_id bigint PRIMARY KEY REFERENCES album(id), title text NOT NULL, artist text NOT NULL,"
    " title_words text[] GENERATED ALWAYS AS (string_to_array(title, ' ')) STORED,"
    " artist_words text[] GENERATED ALWAYS AS (string_to_array(artist, ' ')) STORED);"
    "CREATE INDEX IF NOT EXISTS album_text_title_words ON album_text USING gin(title_words);"
    "CREATE INDEX IF NOT EXISTS album_text_artist_words ON album_text USING gin(artist_words);"
    "CREATE TABLE IF NOT EXISTS album_word(word text PRIMARY KEY);"
    "CREATE INDEX IF NOT EXISTS album_word_trgm ON album_word USING gin(word gin_trgm_ops);"
    "CREATE TABLE IF NOT EXISTS track_text("
    " track_id bigint PRIMARY KEY REFERENCES track(id), title text NOT NULL, artist text NOT NULL,"
    " composer text NOT NULL);"
    "CREATE TABLE IF NOT EXISTS contributor_text("
    " contributor_id bigint PRIMARY KEY REFERENCES contributor(id), name text NOT NULL,"
    " name_words text[] GENERATED ALWAYS AS (string_to_array(name, ' ')) STORED);"
    "CREATE INDEX IF NOT EXISTS contributor_text_name_words ON contributor_text USING gin(name_words);"
    // Each album's first track without an artist of its own (inherited)
    // and its first track, as the catalog file keeps them.
    "CREATE TABLE IF NOT EXISTS album_lead("
    " album_id bigint PRIMARY KEY REFERENCES album(id), inherited integer, first integer);"
    "CREATE TABLE IF NOT EXISTS lyric_text("
    " lyric_id bigint PRIMARY KEY REFERENCES lyric(id), title text NOT NULL, artist text NOT NULL,"
    " body text NOT NULL);"
    // The lyric index's columns as its tokenizer reads them, tokens joined
    // by single spaces: a lyric holds a quoted word when its column holds
    // the word's tokens one after the other, and a phrase likewise.
    "CREATE TABLE IF NOT EXISTS lyric_terms("
    " lyric_id bigint PRIMARY KEY REFERENCES lyric(id), title text NOT NULL, artist text NOT NULL,"
    " body text NOT NULL,"
    " title_tokens text[] GENERATED ALWAYS AS (string_to_array(title, ' ')) STORED,"
    " artist_tokens text[] GENERATED ALWAYS AS (string_to_array(artist, ' ')) STORED,"
    " body_tokens text[] GENERATED ALWAYS AS (string_to_array(body, ' ')) STORED);"
    "CREATE INDEX IF NOT EXISTS lyric_terms_body ON lyric_terms USING gin(body_tokens);"
    "CREATE INDEX IF NOT EXISTS lyric_terms_title ON lyric_terms USING gin(title_tokens);"
    "CREATE INDEX IF NOT EXISTS lyric_terms_artist ON lyric_terms USING gin(artist_tokens);"
    // The number of lyrics and of their tokens, which the ranking of finds
    // by lyric title and artist weighs words by; set by every import.
    "CREATE TABLE IF NOT EXISTS lyric_term_totals(rows bigint NOT NULL, tokens bigint NOT NULL);"
    // The same for the track index.
    "CREATE TABLE IF NOT EXISTS track_terms("
    " track_id bigint PRIMARY KEY REFERENCES track(id), title text NOT NULL, artist text NOT NULL,"
    " composer text NOT NULL,"
    " title_tokens text[] GENERATED ALWAYS AS (string_to_array(title, ' ')) STORED,"
    " artist_tokens text[] GENERATED ALWAYS AS (string_to_array(artist, ' ')) STORED,"
    " composer_tokens text[] GENERATED ALWAYS AS (string_to_array(composer, ' ')) STORED);"
    "CREATE INDEX IF NOT EXISTS track_terms_title ON track_terms USING gin(title_tokens);"
    "CREATE INDEX IF NOT EXISTS track_terms_artist ON track_terms USING gin(artist_tokens);"
    "CREATE INDEX IF NOT EXISTS track_terms_composer ON track_terms USING gin(composer_tokens);"
    "CREATE TABLE IF NOT EXISTS track_term_totals(rows bigint NOT NULL, tokens bigint NOT NULL);"
    // The fingerprint index as the catalog file holds it (fp_index.h): a
    // track's file print items, the file prints' postings, and the stream
    // postings packed per key. Each import adds its own part of a key's
    // stream postings (part: the import's first track id less one), so
    // that a key's parts read in part order are its postings in track
    // order.
    "CREATE TABLE IF NOT EXISTS track_print("
    " track_id bigint PRIMARY KEY REFERENCES track(id), file_items bytea);"
    "CREATE TABLE IF NOT EXISTS print_item("
    " key bigint NOT NULL, track_id bigint NOT NULL, pos integer NOT NULL, PRIMARY KEY(key, track_id, pos));"
    "CREATE TABLE IF NOT EXISTS print_post("
    " key bigint NOT NULL, part bigint NOT NULL, n integer NOT NULL, postings bytea, PRIMARY KEY(key, part));";

// The catalog reads of reads.h in PostgreSQL, in local_read order.
#define TRACK_COLUMNS \
  "id, number, disc, disc_position, title, artist_id, composer, duration_ms, tui, tui_tag, qeuid, album_id"
// Indexed by the local_read value itself, so an entry has to sit at its enumerator's place. The
// same value is the prepared statement's slot in PgReads::run(). Rows are read by column number,
// so the order of the selected columns is part of the contract. Album lookups by identifier select
// a constant 0 as second column, which gives them the same two-column shape as the track lookups
// that select album_id and id.
const char* const kReadSql[LOCAL_READ_COUNT] = {
    /* CONTRIBUTOR */
    "SELECT artist_id, name, sortable, global_id, qeuid, collaboration FROM contributor WHERE id = $1",
    /* CONTRIBUTOR_ALTNAMES */
    "SELECT name, language FROM contributor_altname WHERE contributor_id = $1 ORDER BY pos",
    /* ALBUM */
    "SELECT qeuid, tui, tui_tag, mui, media_id, title, sortable_title, artist_id, year, genre, label,"
    " language, compilation, revision, disc_count, track_count FROM album WHERE id = $1",
    /* ALBUM_ALTNAMES */
    "SELECT title, language FROM album_altname WHERE album_id = $1 ORDER BY pos",
    /* ALBUM_XIDS */
    "SELECT source, value FROM album_xid WHERE album_id = $1 ORDER BY pos",
    /* ALBUM_TRACKS */
    "SELECT " TRACK_COLUMNS " FROM track WHERE album_id = $1 ORDER BY number",
    /* ALBUM_TRACK */
    "SELECT " TRACK_COLUMNS " FROM track WHERE album_id = $1 AND id = $2",
    /* TRACK */
    "SELECT " TRACK_COLUMNS " FROM track WHERE id = $1",
    /* TRACK_ALBUM */
    "SELECT qeuid, title, artist_id FROM album WHERE id = $1",
    /* LYRIC */
    "SELECT l.qeuid, l.title, l.artist_id, l.language, l.body, t.qeuid FROM lyric l"
    " LEFT JOIN track t ON t.id = l.track_id WHERE l.id = $1",
    /* TOC_EXACT */
    "SELECT album_id, number FROM disc WHERE toc = $1 ORDER BY album_id, number",
    /* TOC_SHAPE */
    "SELECT album_id, number, toc FROM disc"
    " WHERE span_tracks = $1 AND span_length BETWEEN $2 AND $3 AND span_first BETWEEN $4 AND $5",
    /* ALBUM_BY_TUI */
    "SELECT id, 0 FROM album WHERE tui = $1 ORDER BY id LIMIT 1",
    /* ALBUM_BY_TUI_TAG */
    "SELECT id, 0 FROM album WHERE tui = $1 AND tui_tag = $2 ORDER BY id LIMIT 1",
    /* TRACK_BY_TUI */
    "SELECT album_id, id FROM track WHERE tui = $1 ORDER BY id LIMIT 1",
    /* TRACK_BY_TUI_TAG */
    "SELECT album_id, id FROM track WHERE tui = $1 AND tui_tag = $2 ORDER BY id LIMIT 1",
    /* ALBUM_BY_MUI */
    "SELECT id, 0 FROM album WHERE mui = $1 ORDER BY id LIMIT 1",
    /* ALBUM_BY_MUI_MEDIA */
    "SELECT id, 0 FROM album WHERE mui = $1 AND media_id = $2 ORDER BY id LIMIT 1",
    /* ALBUM_BY_QEUID */
    "SELECT id, 0 FROM album WHERE qeuid = $1",
    /* TRACK_BY_QEUID */
    "SELECT album_id, id FROM track WHERE qeuid = $1",
    /* ALBUM_REVISION */
    "SELECT revision FROM album WHERE id = $1",
    /* ALBUM_TRACK_IDS */
    "SELECT id FROM track WHERE album_id = $1 ORDER BY number",
    /* PRINT_POSTINGS */
    "SELECT n, postings FROM print_post WHERE key = $1 ORDER BY part",
    /* PRINT_ITEMS */
    "SELECT track_id, pos FROM print_item WHERE key = $1 ORDER BY track_id, pos LIMIT $2",
    /* TRACK_PRINT */
    "SELECT file_items FROM track_print WHERE track_id = $1",
    /* TRACK_ALBUM_ID */
    "SELECT album_id FROM track WHERE id = $1",
};
#undef TRACK_COLUMNS

// The server's message of the last failure on `conn` (with its detail),
// on one line.
std::string server_text(PGconn* conn, const PGresult* res) {
  // The result's own error fields are preferred because they hold message and detail separately.
  // Without a result, or when it holds no primary message, the connection's last error text is
  // used instead, as after a failed connect.
  std::string out;
  const char* primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (primary && *primary) {
    out = primary;
    const char* detail = PQresultErrorField(res, PG_DIAG_MESSAGE_DETAIL);
    if (detail && *detail) out += std::string(": ") + detail;
  } else {
    const char* text = conn ? PQerrorMessage(conn) : nullptr;
    out = text ? text : "";
  }
  // libpq's texts end in a newline and may run over several lines. Line breaks and tabs become
  // spaces and trailing spaces are cut, so the text fits inside the parentheses of the messages
  // built from it.
  for (char& c : out) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // An empty text would leave bare parentheses in those messages, so callers get a fixed phrase
  // instead.
  return out.empty() ? "no reason given" : out;
}

// Takes the place of libpq's default notice processor, which prints to stderr.
void no_notices(void*, const char*) {}

// The code and message of a failed statement.
quelt_error_t statement_failure(PGconn* conn, const PGresult* res, std::string* why) {
  // The SQLSTATE is absent when the failure arose in libpq and not on the server, for instance
  // when the connection broke. Each test below therefore checks `state` for null, and the
  // connection's own status is asked first.
  const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  std::string text = server_text(conn, res);
  // Class 08 holds the connection errors, and codes beginning with 57P come from a server that is
  // shutting down, has crashed or is still starting. All of them mean that the database is away,
  // not that the statement was wrong.
  if (PQstatus(conn) == CONNECTION_BAD || (state && strncmp(state, "08", 2) == 0) ||
      (state && strncmp(state, "57P", 3) == 0)) {
    *why = "the PostgreSQL catalog cannot be reached (" + text + "); check that the database is up, then ask again";
    return LOCALERR_NOT_AVAILABLE;
  }
  // 57014 is a cancelled query, which is also how the server reports that statement_timeout, set
  // in PgCatalog::acquire(), has run out.
  if (state && strcmp(state, "57014") == 0) {
    *why = "the PostgreSQL catalog took too long to answer (" + text + "); ask again, or with fewer requests";
    return LOCALERR_TIMEOUT;
  }
  // An undefined table or column: the database answers, but its tables are not those the
  // statements here expect. A database that was never filled ends here too, as trackfind_schema
  // does not exist in it.
  if (state && (strcmp(state, "42P01") == 0 || strcmp(state, "42703") == 0)) {
    *why = "the PostgreSQL database holds no trackfind catalog of this version (" + text +
           "); fill it with `trackfind-server import --postgres CONNINFO FILE`";
    return LOCALERR_NOT_A_CATALOG;
  }
  // Class 53 covers insufficient resources, such as too many connections, a full disk or no
  // memory. It is reported as busy because the same request may succeed later.
  if (state && strncmp(state, "53", 2) == 0) {
    *why = "the PostgreSQL server is short of resources (" + text + "); ask again later";
    return LOCALERR_BUSY;
  }
  *why = "reading the PostgreSQL catalog failed (" + text + ")";
  return LOCALERR_SYSTEM;
}

// Frees a result on every way out of a function. libpq leaves each PGresult to its caller, also
// those of failed statements.
struct ResultFree {
  void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// Closes the connection. An open transaction is thereby rolled back by the server, which
// pg_import() relies on at its early returns.
struct ConnFree {
  void operator()(PGconn* c) const noexcept { PQfinish(c); }
};
using ConnHold = std::unique_ptr<PGconn, ConnFree>;

// Opens a connection from the text `conninfo`; null with the code and
// message when it cannot. The text's own settings win over these.
PGconn* connect(const std::string& conninfo, quelt_error_t* code, std::string* why) {
  // The last argument of PQconnectdbParams makes libpq expand a dbname value that is itself a
  // connection string. Of repeated settings the later one counts, so dbname has to stay last: with
  // "host=db connect_timeout=20" the timeout is 20 seconds, not 5.
  const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {"5", "trackfind-server", conninfo.c_str(), nullptr};
  ConnHold conn(PQconnectdbParams(keys, values, 1));
  // libpq returns null only when it cannot allocate the connection object. Other failures give an
  // object with a bad status, which still has to be closed.
  if (!conn) {
    *code = LOCALERR_NO_MEMORY;
    *why = "out of memory while connecting to PostgreSQL";
    return nullptr;
  }
  // The reason is held by the connection object, so it is copied into `why` before `conn` closes
  // it on return.
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    *code = LOCALERR_NOT_AVAILABLE;
    *why = "cannot connect to the PostgreSQL catalog (" + server_text(conn.get(), nullptr) +
           "); check the connection text and that the database is up";
    return nullptr;
  }
  // Notices (an object that exists already) are no news for anyone here.
  PQsetNoticeProcessor(conn.get(), no_notices, nullptr);
  // The server then converts between the database's own encoding and UTF-8, so texts can be handed
  // on as the bytes that SQLite and libpq give, with no conversion in this code.
  if (PQsetClientEncoding(conn.get(), "UTF8") != 0) {
    *code = LOCALERR_UNSUPPORTED;
    *why = "the PostgreSQL server cannot speak UTF-8 to this service";
    return nullptr;
  }
  // Ownership passes to the caller, which has to close the connection with PQfinish.
  return conn.release();
}

}  // namespace

// One pooled connection with the state that belongs to its server session. PgCatalog lends it out
// whole, so what one lookup prepared serves the next lookup on the same connection.
struct PgCatalog::Conn {
  PGconn* pg = nullptr;
  // Whether the statement of each slot is prepared in this session. Prepared statements live as
  // long as the session and are not undone by a rollback, so a flag stays true until the
  // connection is closed.
  bool prepared[PG_STATEMENT_COUNT] = {};
  std::unique_ptr<PgOwnTokenizer> tokenizer;  // made on the first find that reads words
  // PQfinish accepts null, so a Conn that has not been given its connection yet can be destroyed
  // too.
  ~Conn() { PQfinish(pg); }
};

// Opens nothing: connecting is left to the first acquire(), so a database that is down shows up
// there or in check(), not here.
PgCatalog::PgCatalog(std::string conninfo, uint32_t statement_timeout_ms)
    : conninfo_(std::move(conninfo)), statement_timeout_ms_(statement_timeout_ms) {}

// Only idle connections are known here. One that is lent out is in no list, so each has to come
// back through give_back() before the catalog is destroyed.
PgCatalog::~PgCatalog() {
  for (Conn* c : idle_) delete c;
}

// Lends the most recently returned idle connection or, when there is none, opens and sets up a new
// one. On failure it returns null with `code` and `why` set. The caller holds the connection alone
// until it passes it to give_back().
PgCatalog::Conn* PgCatalog::acquire(quelt_error_t* code, std::string* why) {
  {
    // The lock covers the list only. Connecting can take seconds and happens after this block, so
    // that other threads can meanwhile take and return connections.
    std::lock_guard<std::mutex> hold(lock_);
    if (!idle_.empty()) {
      Conn* c = idle_.back();
      idle_.pop_back();
      return c;
    }
  }
  PGconn* pg = connect(conninfo_, code, why);
  if (!pg) return nullptr;
  auto c = std::make_unique<Conn>();
  // From here on the Conn owns the connection, and an early return closes it.
  c->pg = pg;
  // Every statement of a lookup is bounded; the value is a parameter.
  std::string timeout = std::to_string(statement_timeout_ms_);
  // The timeout travels as plain digits, which the server reads as milliseconds: "5000" is five
  // seconds. The `false` given to set_config makes both settings last for the session and not just
  // the transaction, so reused connections need no second round.
  const char* params[] = {timeout.c_str()};
  // A misspelt title word is looked for among the catalog's words at
  // least this alike by their trigrams.
  Result set(PQexecParams(pg,
                          "SELECT set_config('statement_timeout', $1, false),"
                          " set_config('pg_trgm.similarity_threshold', '0.15', false)",
                          1, nullptr, params, nullptr, nullptr, 0));
  // A connection without its time limit is not lent out: it is closed here and the caller gets the
  // failure.
  if (PQresultStatus(set.get()) != PGRES_TUPLES_OK) {
    *code = statement_failure(pg, set.get(), why);
    return nullptr;
  }
  return c.release();
}

// Takes back what acquire() lent; null is accepted. The connection is either kept for the next
// caller or closed, and the caller must not use it afterwards.
void PgCatalog::give_back(Conn* conn) {
  if (!conn) return;
  // Only a working connection outside a transaction is kept. One still inside a transaction would
  // make the next lookup read from an old snapshot, or fail at once if that transaction has
  // failed. Closing it costs the next caller a new connection and nothing else.
  if (PQstatus(conn->pg) != CONNECTION_OK || PQtransactionStatus(conn->pg) != PQTRANS_IDLE) {
    delete conn;
    return;
  }
  std::lock_guard<std::mutex> hold(lock_);
  idle_.push_back(conn);
}

// Asks whether the database holds a catalog that this server can read, on a connection of the
// pool. A version older than kPgSchemaVersion passes; only a newer one is refused.
quelt_error_t PgCatalog::check(std::string* why) {
  quelt_error_t code = 0;
  Conn* conn = acquire(&code, why);
  if (!conn) return code;
  Result res(PQexec(conn->pg, "SELECT max(version) FROM trackfind_schema"));
  if (PQresultStatus(res.get()) != PGRES_TUPLES_OK) {
    // max() over an empty table still gives one row, holding NULL. That is the case of tables
    // without a version row; a database without the table fails in the branch before with an
    // undefined table.
    code = statement_failure(conn->pg, res.get(), why);
  } else if (PQgetisnull(res.get(), 0, 0)) {
    *why = "the PostgreSQL database holds no trackfind catalog; fill it with `trackfind-server import --postgres "
           "CONNINFO FILE`";
    code = LOCALERR_NOT_A_CATALOG;
  } else if (atoi(PQgetvalue(res.get(), 0, 0)) > kPgSchemaVersion) {
    *why = std::string("the PostgreSQL catalog's schema version ") + PQgetvalue(res.get(), 0, 0) +
           " is newer than this server reads (" + std::to_string(kPgSchemaVersion) + "); use a newer trackfind-server";
    code = LOCALERR_UNSUPPORTED;
  }
  res.reset();
  give_back(conn);
  return code;
}

// ---- reads -------------------------------------------------------------------

namespace {

// Presents one row of a result to the row callbacks. It copies nothing except blobs: the pointers
// from text() lead into the PGresult and those from blob() into this object, so a callback has to
// copy what it wants to keep after it returns.
class PgRow final : public local_row {
 public:
  PgRow(const PGresult* res, int row) : res_(res), row_(row) {}
  const char* text(int column) const override {
    // PQgetvalue gives an empty string for NULL, so only the separate null test keeps an absent
    // value apart from an empty one.
    return PQgetisnull(res_, row_, column) ? nullptr : PQgetvalue(res_, row_, column);
  }
  // NULL reads as 0 here. A reader to whom the difference matters has to ask null() first.
  int64_t integer(int column) const override {
    return PQgetisnull(res_, row_, column) ? 0 : strtoll(PQgetvalue(res_, row_, column), nullptr, 10);
  }
  bool null(int column) const override { return PQgetisnull(res_, row_, column) != 0; }
  // A bytea column comes in its hex text form ("\\x" and two digits a byte).
  quelt_error_t blob(int column, const uint8_t** data, size_t* bytes) const override {
    *data = nullptr;
    *bytes = 0;
    // NULL counts as success with no data and length 0, just as an empty bytea does.
    if (PQgetisnull(res_, row_, column)) return 0;
    const char* text = PQgetvalue(res_, row_, column);
    const size_t length = static_cast<size_t>(PQgetlength(res_, row_, column));
    // The text needs the two-character prefix and an even length. For example, `\x0a1f` has 6
    // characters and gives (6 - 2) / 2 = 2 bytes, 10 and 31.
    if (length < 2 || text[0] != '\\' || text[1] != 'x' || length % 2) return LOCALERR_DAMAGED;
    try {
      // The buffer is reused, so a second call of blob() on this row overwrites the bytes that the
      // first one returned. An allocation failure is turned into a code, and no exception reaches
      // the caller from here.
      bytes_.resize((length - 2) / 2);
    } catch (const std::bad_alloc&) {
      return LOCALERR_NO_MEMORY;
    }
    for (size_t i = 0; i < bytes_.size(); ++i) {
      // Byte i has its digits at 2 + 2i and 3 + 2i, after the prefix. In `\x0a1f` byte 1 takes the
      // characters at 4 and 5, '1' and 'f', which give 1 << 4 | 15 = 31.
      const int high = hex_value(text[2 + 2 * i]), low = hex_value(text[3 + 2 * i]);
      if (high < 0 || low < 0) return LOCALERR_DAMAGED;
      bytes_[i] = static_cast<uint8_t>(high << 4 | low);
    }
    *data = bytes_.empty() ? nullptr : bytes_.data();
    *bytes = bytes_.size();
    return 0;
  }

 private:
  // The digit's value from 0 to 15, in either case, or -1 for any other character, which blob()
  // reports as damage.
  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // Borrowed: the result has to outlive the row, as it does in PgReads::run().
  const PGresult* res_;
  int row_;
  // Mutable because blob() is const in the interface but needs somewhere to put the decoded bytes.
  mutable std::vector<uint8_t> bytes_;
};

}  // namespace

// Runs the statement of `slot`, preparing it when this connection sees the slot for the first
// time. The text is looked at only then, so a slot must always come with the same `sql`. A null
// entry in `values` is sent as SQL NULL. On failure `out` is left as it was and the code is
// recorded through fail().
quelt_error_t PgReads::exec(uint32_t slot, const char* sql, const char* const* values, int count, PgResult* out) {
  if (slot >= PG_STATEMENT_COUNT) return LOCALERR_INVALID_ARG;
  PGconn* pg = conn_->pg;
  // Slot 12 is prepared as "s12". Sixteen bytes hold the letter, the ten digits a 32-bit number
  // can have, and the terminator.
  char name[16];
  snprintf(name, sizeof name, "s%u", static_cast<unsigned>(slot));
  if (!conn_->prepared[slot]) {
    // No parameter types are given, so the server infers them from the statement. That is why
    // numbers can be sent as text and compared with bigint or integer columns.
    Result prep(PQprepare(pg, name, sql, 0, nullptr));
    // When preparing fails, the slot's flag stays false, so a later call on this connection tries
    // again.
    if (PQresultStatus(prep.get()) != PGRES_COMMAND_OK) return fail(statement_failure(pg, prep.get(), &why_));
    conn_->prepared[slot] = true;
  }
  PgResult res(PQexecPrepared(pg, name, count, values, nullptr, nullptr, 0));
  // Only a result that carries rows counts as success, with zero rows included. A statement that
  // returns no row set does not belong here.
  if (PQresultStatus(res.get()) != PGRES_TUPLES_OK) return fail(statement_failure(pg, res.get(), &why_));
  *out = std::move(res);
  return 0;
}

// Made on first use and kept with the connection, so later lookups on it skip the setup. The
// pointer belongs to the connection and must not be used after that has been given back.
PgTokenizer* PgReads::tokenizer() {
  if (!conn_->tokenizer) conn_->tokenizer = std::make_unique<PgOwnTokenizer>();
  return conn_->tokenizer->get();
}

// Like exec(), but without a slot: nothing stays prepared, and the server parses the text at each
// call. It suits statements whose text is not fixed, as a slot would keep the first text it was
// given.
quelt_error_t PgReads::exec_once(const char* sql, const char* const* values, int count, PgResult* out) {
  PgResult res(PQexecParams(conn_->pg, sql, count, nullptr, values, nullptr, nullptr, 0));
  if (PQresultStatus(res.get()) != PGRES_TUPLES_OK) return fail(statement_failure(conn_->pg, res.get(), &why_));
  *out = std::move(res);
  return 0;
}

// Binds the arguments as text, runs the read named by `what` and passes its rows one by one to the
// callback. The whole result is fetched before the first callback runs.
quelt_error_t PgReads::run(local_read what, const local_arg* args, uint32_t count, local_row_fn row, void* data,
                           uint32_t* out_rows) {
  if (out_rows) *out_rows = 0;
  // Eight is the size of the arrays below, and `what` has to be a valid index into kReadSql. The
  // longest argument list there is five, for TOC_SHAPE.
  if (what >= LOCAL_READ_COUNT || count > 8) return LOCALERR_INVALID_ARG;
  // Owns the digits of number arguments while `values` points at them, so it has to live until
  // exec() returns.
  std::string numbers[8];
  const char* values[8];
  for (uint32_t i = 0; i < count; ++i) {
    if (args[i].is_text) {
      values[i] = args[i].text;
    } else {
      numbers[i] = std::to_string(args[i].number);
      values[i] = numbers[i].c_str();
    }
  }
  PgResult res;
  // `what` doubles as the slot, so slots used for other statements must not overlap the values of
  // local_read.
  if (quelt_error_t rc = exec(what, kReadSql[what], values, static_cast<int>(count), &res)) return rc;
  const int rows = PQntuples(res.get());
  for (int i = 0; i < rows; ++i) {
    // Counted before the callback runs, so the count includes a row at which the callback stops: a
    // callback that returns non-zero on the third row leaves 3 here.
    if (out_rows) *out_rows = static_cast<uint32_t>(i + 1);
    PgRow current(res.get(), i);
    // A non-zero value from the callback ends the reading and goes back to the caller as it is. It
    // does not pass through fail(), so it does not make end() roll back.
    if (quelt_error_t e = row(data, current)) return e;
  }
  return 0;
}

// Keeps the code of the first failure only. Once a statement has failed, PostgreSQL rejects the
// rest of the transaction with a general error, and that would hide the cause. end() reads the
// same field to choose between commit and rollback.
quelt_error_t PgReads::fail(quelt_error_t code) {
  if (!failed_) failed_ = code;
  return code;
}

quelt_error_t PgReads::schema_version(int* out) {
  // A negative value means that the version has not been read since begin(). Later calls in the
  // same transaction answer from the field without another query.
  if (schema_version_ < 0) {
    PgResult res;
    if (quelt_error_t rc = exec(PG_SCHEMA_VERSION, "SELECT max(version) FROM trackfind_schema", nullptr, 0, &res)) {
      return rc;
    }
    // An empty version table gives NULL from max() and is reported as 0, so the field is no longer
    // negative and the query is not repeated.
    schema_version_ =
        PQntuples(res.get()) == 1 && !PQgetisnull(res.get(), 0, 0) ? atoi(PQgetvalue(res.get(), 0, 0)) : 0;
  }
  *out = schema_version_;
  return 0;
}

// Opens the transaction for a lookup's reads. With REPEATABLE READ they all see one snapshot, so
// an import that commits between two reads cannot show an album in one and contradict it in the
// next.
quelt_error_t PgReads::begin() {
  // An import may have stamped the database since the last transaction, so the version kept from
  // then is dropped.
  schema_version_ = -1;
  Result res(PQexec(conn_->pg, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
  if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) return fail(statement_failure(conn_->pg, res.get(), &why_));
  return 0;
}

void PgReads::end() {
  // Nothing is open when begin() was not called or did not succeed.
  if (PQtransactionStatus(conn_->pg) == PQTRANS_IDLE) return;
  // The outcome is not looked at. If the transaction is still open afterwards,
  // PgCatalog::give_back() sees that and closes the connection.
  Result res(PQexec(conn_->pg, failed_ ? "ROLLBACK" : "COMMIT"));
}

// ---- import ------------------------------------------------------------------

namespace {

// Identifier domains of the copied tables: a file's rows are appended
// after the database's, each domain's ids shifted past its largest.
enum Domain : char {
  // The values are letters because they serve twice: as the marks in CopyTable::domains and as
  // indexes into the 128 offsets of copy_tables(). A new one has to be a plain ASCII character
  // that is not taken yet.
  kPlain = '.',
  kContributor = 'C',
  kContributorAlt = 'c',
  kAlbum = 'A',
  kAlbumXid = 'x',
  kAlbumAlt = 'a',
  kDisc = 'D',
  kTrack = 'T',
  kLyric = 'L',
  // Not domains: a blob column, and the packed stream postings of a key
  // (fp_print.h), whose tracks are shifted as the track domain is.
  kBlob = 'b',
  kPostings = 'P',
};

// Ties a domain to the query for its shift. copy_tables() runs each query once, before it copies
// the first table.
struct DomainTable {
  Domain domain;
  const char* max_sql;  // the largest id the database holds
};
// A domain used for shifting needs an entry here, as its offset would otherwise stay 0 and new ids
// would meet old ones. coalesce turns the NULL of an empty table into 0, so a first import keeps
// the file's ids unchanged.
const DomainTable kDomains[] = {
    {kContributor, "SELECT coalesce(max(id), 0) FROM contributor"},
    {kContributorAlt, "SELECT coalesce(max(pos), 0) FROM contributor_altname"},
    {kAlbum, "SELECT coalesce(max(id), 0) FROM album"},
    {kAlbumXid, "SELECT coalesce(max(pos), 0) FROM album_xid"},
    {kAlbumAlt, "SELECT coalesce(max(pos), 0) FROM album_altname"},
    {kDisc, "SELECT coalesce(max(id), 0) FROM disc"},
    {kTrack, "SELECT coalesce(max(id), 0) FROM track"},
    {kLyric, "SELECT coalesce(max(id), 0) FROM lyric"},
};

// One table copied from the catalog file: what is read there, what is
// written here, and the domain of each column read ('.' for none). A disc
// gets its shape columns from its TOC on the way; the texts of a tokenized
// table are written as the index's tokens; a table of parts gets the
// import's part (its track id offset) as its last column.
struct CopyTable {
  // Compared in copy_tables() to count the albums; the statements spell out their table names
  // themselves.
  const char* name;
  const char* read_sql;
  const char* copy_sql;
  // One letter for each column of read_sql, in its order; copy_tables() indexes it by column
  // number, so the two must change together. "DA...." for a disc shifts its id by the disc offset
  // and its album_id by the album offset and copies the other four as they are.
  const char* domains;
  bool disc_shape;
  bool tokenized = false;
  bool part = false;
};
// The order matters: foreign keys are checked as each COPY ends, so a table comes after those it
// refers to, as contributor before album, album before track, and track before lyric. The rowid of
// a text index is the id of the album, track, contributor or lyric it describes, hence the
// shifting letter in that column.
const CopyTable kTables[] = {
    {"contributor",
     "SELECT id, artist_id, name, name_folded, sortable, global_id, qeuid, collaboration FROM contributor ORDER BY id",
     "COPY contributor(id, artist_id, name, name_folded, sortable, global_id, qeuid, collaboration) FROM STDIN",
     "C.......", false},
    {"contributor_altname",
     "SELECT rowid, contributor_id, name, language FROM contributor_altname ORDER BY rowid",
     "COPY contributor_altname(pos, contributor_id, name, language) FROM STDIN", "cC..", false},
    {"album",
     "SELECT id, qeuid, tui, tui_tag, mui, media_id, title, title_folded, sortable_title, artist_id, year, genre,"
     " label, language, compilation, revision, disc_count, track_count FROM album ORDER BY id",
     "COPY album(id, qeuid, tui, tui_tag, mui, media_id, title, title_folded, sortable_title, artist_id, year, genre,"
     " label, language, compilation, revision, disc_count, track_count) FROM STDIN",
     "A........C........", false},
    {"album_xid", "SELECT rowid, album_id, source, value FROM album_xid ORDER BY rowid",
     "COPY album_xid(pos, album_id, source, value) FROM STDIN", "xA..", false},
    {"album_altname", "SELECT rowid, album_id, title, language FROM album_altname ORDER BY rowid",
     "COPY album_altname(pos, album_id, title, language) FROM STDIN", "aA..", false},
    {"disc", "SELECT id, album_id, number, track_count, toc, length FROM disc ORDER BY id",
     "COPY disc(id, album_id, number, track_count, toc, length, span_tracks, span_length, span_first) FROM STDIN",
     "DA....", true},
    {"track",
     "SELECT id, album_id, number, disc, disc_position, title, artist_id, composer, duration_ms, tui, tui_tag, qeuid"
     " FROM track ORDER BY id",
     "COPY track(id, album_id, number, disc, disc_position, title, artist_id, composer, duration_ms, tui, tui_tag,"
     " qeuid) FROM STDIN",
     "TA....C.....", false},
    {"lyric", "SELECT id, qeuid, title, artist_id, track_id, language, body FROM lyric ORDER BY id",
     "COPY lyric(id, qeuid, title, artist_id, track_id, language, body) FROM STDIN", "L..CT..", false},
    {"album_text", "SELECT rowid, title, artist FROM album_fts ORDER BY rowid",
     "COPY album_text(album_id, title, artist) FROM STDIN", "A..", false},
    {"track_text", "SELECT rowid, title, artist, composer FROM track_fts ORDER BY rowid",
     "COPY track_text(track_id, title, artist, composer) FROM STDIN", "T...", false},
    {"contributor_text", "SELECT rowid, name FROM contributor_fts ORDER BY rowid",
     "COPY contributor_text(contributor_id, name) FROM STDIN", "C.", false},
    {"album_lead", "SELECT album_id, inherited, first FROM album_lead ORDER BY album_id",
     "COPY album_lead(album_id, inherited, first) FROM STDIN", "A..", false},
    {"lyric_text", "SELECT rowid, title, artist, body FROM lyric_fts ORDER BY rowid",
     "COPY lyric_text(lyric_id, title, artist, body) FROM STDIN", "L...", false},
    {"lyric_terms", "SELECT rowid, title, artist, body FROM lyric_fts ORDER BY rowid",
     "COPY lyric_terms(lyric_id, title, artist, body) FROM STDIN", "L...", false, true},
    {"track_terms", "SELECT rowid, title, artist, composer FROM track_fts ORDER BY rowid",
     "COPY track_terms(track_id, title, artist, composer) FROM STDIN", "T...", false, true},
    {"track_print", "SELECT track_id, file_items FROM track_print ORDER BY track_id",
     "COPY track_print(track_id, file_items) FROM STDIN", "Tb", false},
    {"print_item", "SELECT key, track_id, pos FROM print_item ORDER BY key, track_id, pos",
     "COPY print_item(key, track_id, pos) FROM STDIN", ".T.", false},
    {"print_post", "SELECT key, n, postings FROM print_post ORDER BY key",
     "COPY print_post(key, n, postings, part) FROM STDIN", "..P", false, false, true},
};

// Appends `bytes` as bytea's hex text form, escaped for COPY.
void copy_blob(std::string* out, const uint8_t* bytes, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  // The literal stands for two backslashes and an x. COPY reads the doubled backslash as one, and
  // bytea's input then sees the `\x` it expects. The hex digits need no escaping.
  out->append("\\\\x");
  for (size_t i = 0; i < n; ++i) {
    // High half first: the byte 0x1f is written as '1' and then 'f'.
    out->push_back(kHex[bytes[i] >> 4]);
    out->push_back(kHex[bytes[i] & 15]);
  }
}

// Appends the packed postings of one print_post row with every track
// shifted by `shift`: 0, or LOCALERR_DAMAGED when they cannot be read.
quelt_error_t copy_postings(std::string* out, sqlite3_stmt* row, int64_t shift) {
  // Column numbers are fixed to print_post's read_sql, where n is column 1 and postings column 2.
  // The track numbers lie inside the packed blob, so it is unpacked, shifted and packed again. The
  // number of postings does not change, which is why copy_tables() can copy n untouched.
  const int64_t n = sqlite3_column_int64(row, 1);
  const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(row, 2));
  const size_t bytes = static_cast<size_t>(sqlite3_column_bytes(row, 2));
  // Checked before the cast below, which would turn a negative or oversized count into a different
  // number.
  if (n < 0 || n > INT32_MAX) return LOCALERR_DAMAGED;
  HostBuf<Posting> postings;
  if (quelt_error_t rc = local_postings_decode(blob, bytes, static_cast<uint32_t>(n), &postings)) return rc;
  for (size_t i = 0; i < postings.size(); ++i) {
    // Added in 64 bits so that the sum can be compared before it is narrowed. With a shift of
    // 1000, track 5 becomes 1005; a sum above INT32_MAX is refused, not wrapped.
    const int64_t track = int64_t(postings[i].track) + shift;
    if (track > INT32_MAX) return LOCALERR_DAMAGED;
    postings[i].track = static_cast<uint32_t>(track);
  }
  HostBuf<uint8_t> packed;
  if (quelt_error_t rc = local_postings_encode(postings.data(), postings.size(), &packed)) return rc;
  copy_blob(out, packed.data(), packed.size());
  return 0;
}

// Appends `text` in COPY's text form: a backslash, tab, newline and
// carriage return escaped; NULL as \N.
void copy_field(std::string* out, const char* text) {
  // NULL and the empty string stay apart: null becomes the two characters \N, and an empty text
  // becomes an empty field.
  if (!text) {
    out->append("\\N");
    return;
  }
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      // These characters have a meaning in COPY's text form. A bare tab would start the next
      // column, a bare newline the next row, and a bare backslash would change the character after
      // it. A text of a, tab, b is therefore written as a, backslash, t, b.
      case '\\': out->append("\\\\"); break;
      case '\t': out->append("\\t"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      default: out->push_back(*p); break;
    }
  }
}

// The shape of a disc from its TOC text (offsets separated by spaces):
// offsets less one, length and first track's length from the first
// offset. False for a TOC of fewer than two offsets.
bool disc_shape(const char* toc, int64_t* tracks, int64_t* length, int64_t* first) {
  // Takes the offsets in one pass. For "150 15000 30000 45000" there are four, so tracks is 3,
  // length is 45000 - 150 = 44850 and first is 15000 - 150 = 14850. Measuring from the first
  // offset gives two discs that differ only in where they start the same shape.
  if (!toc) return false;
  int64_t offsets[3] = {0, 0, 0};
  int64_t n = 0, last = 0;
  const char* p = toc;
  while (*p) {
    while (*p == ' ') ++p;
    // Spaces at the end of the text lead here and are no error.
    if (!*p) break;
    char* end = nullptr;
    long long v = strtoll(p, &end, 10);
    // strtoll moved nowhere, so something other than a number stands here and the whole TOC is
    // refused.
    if (end == p) return false;
    // Only the first two offsets and the last are needed, so the number of offsets has no limit
    // here.
    if (n < 2) offsets[n] = v;
    last = v;
    ++n;
    p = end;
  }
  if (n < 2) return false;
  *tracks = n - 1;
  *length = last - offsets[0];
  *first = offsets[1] - offsets[0];
  return true;
}

// sqlite3_close_v2 puts off the real closing until the statements on the connection are finalized,
// so the order in which the holders are destroyed does not matter.
struct SqliteClose {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using SqliteHold = std::unique_ptr<sqlite3, SqliteClose>;
// Finalizes a statement on every way out of copy_tables(), also in the middle of its rows.
struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using StmtHold = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

// The code and message of a failed write.
quelt_error_t write_failure(PGconn* pg, const PGresult* res, const std::string& source, std::string* why) {
  // The messages can promise that nothing was imported because everything is written in one
  // transaction, and pg_import() returns on a failure without committing it.
  const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  std::string text = server_text(pg, res);
  // 23505 is a broken unique constraint. Row ids are shifted past those in the database, but
  // artist_id and qeuid are copied as they are, so importing the same file twice is refused here.
  if (state && strcmp(state, "23505") == 0) {
    *why = source + ": a record of it is already in the PostgreSQL catalog (" + text +
           "); nothing was imported: import each record once";
    return LOCALERR_ALREADY_EXISTS;
  }
  // 25006 is a write in a read-only transaction, as on a standby, and 42501 is a lack of
  // privilege. Both call for another server or role, not for a change to the file.
  if (state && (strcmp(state, "25006") == 0 || strcmp(state, "42501") == 0)) {
    *why = "the PostgreSQL database refuses the import (" + text +
           "); import into the primary, with a role that may create tables there";
    return LOCALERR_READ_ONLY;
  }
  // Only the code is wanted from statement_failure(); its message speaks of reading, so a message
  // about the import takes its place.
  std::string ignored;
  quelt_error_t code = statement_failure(pg, res, &ignored);
  *why = source + ": the import into PostgreSQL failed, nothing was imported (" + text + ")";
  // For an import, "not a catalog" speaks of the source file. A table or column that PostgreSQL
  // does not know is no fault of that file, so the code is changed to a system error.
  return code == LOCALERR_NOT_A_CATALOG ? LOCALERR_SYSTEM : code;
}

// PQexec reports a statement with rows and one without differently. The import runs both kinds,
// such as BEGIN and the SELECT that takes the lock, and either outcome is a success.
bool ok(const PGresult* res) {
  ExecStatusType s = PQresultStatus(res);
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

// Copies every table of the catalog file `db` into the open transaction
// on `pg`.
quelt_error_t copy_tables(sqlite3* db, PGconn* pg, const std::string& source, std::string* why, uint64_t* albums) {
  // Indexed by the domain's letter and filled once, before any row is added, so that all tables
  // use the same shifts. If the largest album id in the database is 40, the file's album 3 becomes
  // 43, and so does the album_id 3 of its discs and tracks.
  int64_t offsets[128] = {};
  for (const DomainTable& d : kDomains) {
    Result res(PQexec(pg, d.max_sql));
    if (PQresultStatus(res.get()) != PGRES_TUPLES_OK) return write_failure(pg, res.get(), source, why);
    offsets[static_cast<unsigned char>(d.domain)] = strtoll(PQgetvalue(res.get(), 0, 0), nullptr, 10);
  }
  std::string chunk, tokens;
  PgTokenizer tokenizer(db);
  for (const CopyTable& t : kTables) {
    if (t.tokenized && !tokenizer.ok()) {
      *why = source + ": this server's SQLite has no FTS5 tokenizer to read the catalog's texts with";
      return LOCALERR_UNSUPPORTED;
    }
    sqlite3_stmt* raw = nullptr;
    // Prepared before COPY starts, so that a file lacking the table or a column is reported while
    // the connection still takes ordinary commands.
    if (sqlite3_prepare_v2(db, t.read_sql, -1, &raw, nullptr) != SQLITE_OK) {
      *why = source + ": not a catalog this server can copy (" + sqlite3_errmsg(db) +
             "); bring it up to date with `trackfind --catalog FILE catalog create`";
      return LOCALERR_NOT_A_CATALOG;
    }
    StmtHold read(raw);
    // After this the connection is in copy mode. The exits for unreadable data below end the COPY
    // with a reason, which makes the server fail it, and then fetch the result.
    Result start(PQexec(pg, t.copy_sql));
    if (PQresultStatus(start.get()) != PGRES_COPY_IN) return write_failure(pg, start.get(), source, why);
    const int columns = sqlite3_column_count(raw);
    int rc;
    chunk.clear();
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
      for (int i = 0; i < columns; ++i) {
        if (i) chunk.push_back('\t');
        const char domain = t.domains[i];
        // Blobs and postings need their own NULL test, because the branches for them would write
        // the bytes of an empty value. For the other columns, copy_field() turns a null text into
        // \N.
        if ((domain == kBlob || domain == kPostings) && sqlite3_column_type(raw, i) == SQLITE_NULL) {
          copy_field(&chunk, nullptr);
        } else if (domain == kBlob) {
          copy_blob(&chunk, static_cast<const uint8_t*>(sqlite3_column_blob(raw, i)),
                    static_cast<size_t>(sqlite3_column_bytes(raw, i)));
        } else if (domain == kPostings) {
          if (quelt_error_t e = copy_postings(&chunk, raw, offsets[static_cast<unsigned char>(kTrack)])) {
            // A message in place of null tells the server to abort the COPY. The transaction has
            // then failed, and tables copied earlier are lost with it.
            PQputCopyEnd(pg, "unreadable postings");
            Result drop(PQgetResult(pg));
            *why = source + (e == LOCALERR_NO_MEMORY ? ": out of memory while copying the fingerprint index"
                                                     : ": the catalog's fingerprint index is damaged; add the "
                                                       "catalog's prints again (`trackfind catalog add-audio`)");
            return e;
          }
        } else if (domain != kPlain && sqlite3_column_type(raw, i) != SQLITE_NULL) {
          chunk.append(std::to_string(sqlite3_column_int64(raw, i) + offsets[static_cast<unsigned char>(domain)]));
        } else if (t.tokenized) {
          // The table's texts are stored as the index's tokens joined by single spaces, because
          // the generated columns split them at spaces again into arrays.
          if (!tokenizer.joined(reinterpret_cast<const char*>(sqlite3_column_text(raw, i)), &tokens)) {
            PQputCopyEnd(pg, "untokenizable text");
            Result drop(PQgetResult(pg));
            *why = source + ": a text of the catalog could not be tokenized; check the catalog (`trackfind catalog check`)";
            return LOCALERR_DAMAGED;
          }
          copy_field(&chunk, tokens.c_str());
        } else {
          copy_field(&chunk, reinterpret_cast<const char*>(sqlite3_column_text(raw, i)));
        }
      }
      // `part` is last in print_post's copy_sql, so it is appended after the columns read. It is 0
      // for an import into an empty database, and 500 when the largest track id there is 500.
      // Later imports get larger parts, which is why ordering by part gives track order.
      if (t.part) {
        chunk.push_back('\t');
        chunk.append(std::to_string(offsets[static_cast<unsigned char>(kTrack)]));
      }
      if (t.disc_shape) {
        int64_t tracks = 0, length = 0, first = 0;
        // Column 4 is `toc` in the disc table's read_sql. If the columns there are reordered, this
        // number has to follow.
        if (!disc_shape(reinterpret_cast<const char*>(sqlite3_column_text(raw, 4)), &tracks, &length, &first)) {
          PQputCopyEnd(pg, "unreadable TOC");
          Result drop(PQgetResult(pg));
          *why = source + ": a disc's TOC cannot be read; check the catalog (`trackfind catalog check`)";
          return LOCALERR_DAMAGED;
        }
        // The same order as span_tracks, span_length and span_first at the end of the disc's
        // copy_sql.
        for (int64_t v : {tracks, length, first}) {
          chunk.push_back('\t');
          chunk.append(std::to_string(v));
        }
      }
      chunk.push_back('\n');
      // Counts rows as they are written, not as they are committed. pg_import() passes the number
      // on only after its commit.
      if (strcmp(t.name, "album") == 0 && albums) ++*albums;
      // Rows are gathered and sent once they reach 1 MiB, so memory does not grow with the size of
      // a table. The test comes after the row's newline, so a row is added whole before anything
      // is sent.
      if (chunk.size() >= (1u << 20)) {
        if (PQputCopyData(pg, chunk.data(), static_cast<int>(chunk.size())) != 1) break;
        chunk.clear();
      }
    }
    // SQLITE_ROW here means that the loop was left because sending failed, not reading. The chunk
    // is still full then, and the send below deals with it.
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
      PQputCopyEnd(pg, "the catalog file could not be read");
      Result drop(PQgetResult(pg));
      *why = source + ": the catalog file could not be read (" + sqlite3_errmsg(db) + ")";
      return LOCALERR_DAMAGED;
    }
    if (!chunk.empty() && PQputCopyData(pg, chunk.data(), static_cast<int>(chunk.size())) != 1) {
      return write_failure(pg, nullptr, source, why);
    }
    // Null ends the COPY normally. It only says that the data is complete; whether the server
    // accepts the rows comes with the next result.
    if (PQputCopyEnd(pg, nullptr) != 1) return write_failure(pg, nullptr, source, why);
    Result done(PQgetResult(pg));
    // Duplicate keys and broken references surface here and not while sending. After a success the
    // results are read until null, as libpq takes no new command on the connection before that.
    if (PQresultStatus(done.get()) != PGRES_COMMAND_OK) return write_failure(pg, done.get(), source, why);
    while (PGresult* more = PQgetResult(pg)) PQclear(more);
  }
  return 0;
}

// True when the file at `path` starts as an SQLite database does.
bool is_sqlite_file(const char* path) {
  // A file that cannot be opened, or one shorter than 16 bytes, counts as not SQLite, and
  // pg_import() then hands it to the JSON import.
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  char head[16] = {0};
  size_t n = fread(head, 1, sizeof head, f);
  fclose(f);
  // The literal has 15 characters, and the sixteenth byte compared is its terminating zero, which
  // is part of an SQLite header too.
  return n == sizeof head && memcmp(head, "SQLite format 3", 16) == 0;
}

// A directory of our own under the temporary directory, removed with the
// catalog file made in it.
class TempCatalog {
 public:
  // Creates the directory only; the catalog file in it is made by the import that is given path().
  // When this fails, dir_ stays empty and the destructor has nothing to remove.
  bool make() {
    const char* base = getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/trackfind-import-XXXXXX";
    std::vector<char> name(dir.begin(), dir.end());
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer that ends in a
    // zero byte.
    name.push_back(0);
    if (!mkdtemp(name.data())) return false;
    dir_ = name.data();
    path_ = dir_ + "/catalog.db";
    return true;
  }
  ~TempCatalog() {
    if (dir_.empty()) return;
    // SQLite may leave these companions beside its database, and rmdir removes only an empty
    // directory. Unlinking a name that does not exist fails without harm, so the results are not
    // checked.
    for (const char* tail : {"", "-wal", "-shm", "-journal"}) unlink((path_ + tail).c_str());
    rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

}  // namespace

// Gets a catalog file first, either the given one or one built from JSON, and checks its version
// before it connects. Then a single transaction takes the lock, creates the tables, copies the
// rows and derives the word list and totals. A return before the commit closes the connection,
// which undoes all of it, the tables included. `out_albums` is written only on success.
quelt_error_t pg_import(const char* conninfo, const char* path, std::string* why, uint64_t* out_albums) {
  if (!conninfo || !*conninfo || !path || !*path) {
    *why = "an import needs a connection text and a file";
    return LOCALERR_INVALID_ARG;
  }
  struct stat st;
  if (stat(path, &st) != 0) {
    *why = std::string(path) + ": no such file; give a catalog JSON document or a catalog file";
    return LOCALERR_NOT_FOUND;
  }
  // A JSON document is read, checked and folded by the local catalog's own
  // import, into a catalog file of our own, which is then copied.
  TempCatalog temp;
  // `source` is the name shown in messages and `catalog_path` the file that is read. They differ
  // when the catalog file is a temporary one.
  std::string source = path;
  std::string catalog_path = path;
  // Something other than a regular file, such as a pipe, is not probed: reading its first bytes
  // would take them away from the import that reads it next.
  if (!S_ISREG(st.st_mode) || !is_sqlite_file(path)) {
    if (!temp.make()) {
      *why = "cannot make a temporary directory for the import; check TMPDIR";
      return LOCALERR_SYSTEM;
    }
    char message[1024] = {0};
    if (quelt_error_t rc =
            quelt_lookup_local_catalog_import(temp.path().c_str(), path, message, sizeof message)) {
      // The local import names its own temporary file; the user knows the
      // source only.
      std::string text = message;
      size_t at = text.find(temp.path());
      if (at != std::string::npos) text.replace(at, temp.path().size(), "the import");
      *why = text;
      return rc;
    }
    catalog_path = temp.path();
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(catalog_path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // sqlite3_open_v2 usually gives a handle even when it fails, and that has to be closed too. It
  // is therefore held before the result code is looked at.
  SqliteHold db(raw);
  if (rc != SQLITE_OK) {
    *why = source + ": cannot open the catalog file (" + (raw ? sqlite3_errmsg(raw) : "out of memory") + ")";
    return LOCALERR_SYSTEM;
  }
  {
    // Opening a database reads little or nothing of it, so a damaged file is often noticed only by
    // this first statement. The version then stays at -1.
    sqlite3_stmt* v = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(raw, "PRAGMA user_version", -1, &v, nullptr) == SQLITE_OK && sqlite3_step(v) == SQLITE_ROW) {
      version = sqlite3_column_int(v, 0);
    }
    sqlite3_finalize(v);
    if (version < 0) {
      *why = source + ": not a catalog file, or a damaged one (" + sqlite3_errmsg(raw) +
             "); check it with `trackfind --catalog FILE catalog check`, or import its JSON";
      return LOCALERR_DAMAGED;
    }
    // Only the exact version is copied, since the statements in kTables name that schema's tables
    // and columns. A newer file is reported as unsupported, an older one as not a catalog of this
    // kind.
    if (version != LOCAL_SCHEMA_VERSION) {
      *why = source + ": a catalog file of schema version " + std::to_string(version) + ", not " +
             std::to_string(LOCAL_SCHEMA_VERSION) +
             "; bring it up to date with `trackfind --catalog FILE catalog create` and import it again";
      return version > LOCAL_SCHEMA_VERSION ? LOCALERR_UNSUPPORTED : LOCALERR_NOT_A_CATALOG;
    }
  }
  quelt_error_t code = 0;
  PGconn* pg_raw = connect(conninfo, &code, why);
  if (!pg_raw) return code;
  ConnHold pg(pg_raw);
  // One import at a time: the id offsets are read and used under the lock.
  Result begin(PQexec(pg.get(), "BEGIN"));
  if (!ok(begin.get())) return write_failure(pg.get(), begin.get(), source, why);
  // The lock belongs to the transaction and goes with its commit, rollback or lost connection, so
  // nothing releases it by hand. It is taken before the schema is created, so two first imports do
  // not create the tables at once. Importers exclude each other only while they use the same
  // number.
  Result lock(PQexec(pg.get(), "SELECT pg_advisory_xact_lock(7451002)"));
  if (!ok(lock.get())) return write_failure(pg.get(), lock.get(), source, why);
  // One PQexec runs the whole list of statements. They can be repeated because of IF NOT EXISTS,
  // which also means that a table that already exists is left as it is: a column added to the text
  // does not reach it.
  Result schema(PQexec(pg.get(), kSchemaSql));
  if (!ok(schema.get())) return write_failure(pg.get(), schema.get(), source, why);
  Result version(PQexec(pg.get(), "SELECT max(version) FROM trackfind_schema"));
  if (!ok(version.get())) return write_failure(pg.get(), version.get(), source, why);
  // No version row yet, so this is the first import and it stamps the database. A version that is
  // already there is left unchanged.
  if (PQgetisnull(version.get(), 0, 0)) {
    const std::string v = std::to_string(kPgSchemaVersion);
    const char* params[] = {v.c_str()};
    Result stamp(PQexecParams(pg.get(), "INSERT INTO trackfind_schema(version) VALUES ($1)", 1, nullptr, params,
                              nullptr, nullptr, 0));
    if (!ok(stamp.get())) return write_failure(pg.get(), stamp.get(), source, why);
  } else if (atoi(PQgetvalue(version.get(), 0, 0)) > kPgSchemaVersion) {
    *why = "the PostgreSQL catalog's schema is newer than this server writes; use a newer trackfind-server";
    return LOCALERR_UNSUPPORTED;
  }
  uint64_t albums = 0;
  if (quelt_error_t e = copy_tables(db.get(), pg.get(), source, why, &albums)) return e;
  Result words(PQexec(pg.get(),
                      "INSERT INTO album_word(word) SELECT DISTINCT unnest(title_words || artist_words)"
                      " FROM album_text ON CONFLICT DO NOTHING"));
  // The words are drawn from all of album_text, not just from the new rows, and those known
  // already are skipped by ON CONFLICT.
  if (!ok(words.get())) return write_failure(pg.get(), words.get(), source, why);
  Result totals(PQexec(pg.get(),
                       "DELETE FROM lyric_term_totals;"
                       "INSERT INTO lyric_term_totals(rows, tokens) SELECT count(*), coalesce(sum(cardinality(title_tokens)"
                       " + cardinality(artist_tokens) + cardinality(body_tokens)), 0) FROM lyric_terms;"
                       "DELETE FROM track_term_totals;"
                       "INSERT INTO track_term_totals(rows, tokens) SELECT count(*), coalesce(sum(cardinality(title_tokens)"
                       " + cardinality(artist_tokens) + cardinality(composer_tokens)), 0) FROM track_terms"));
  // The totals are counted afresh over the whole tables, and deleting first leaves one row in
  // each. coalesce is needed because a sum over no rows is NULL, which the columns do not allow.
  // PQexec stops at the first statement that fails and returns that result, so one check covers
  // all four.
  if (!ok(totals.get())) return write_failure(pg.get(), totals.get(), source, why);
  Result commit(PQexec(pg.get(), "COMMIT"));
  // COMMIT in a failed transaction rolls back and still reports a completed command. The check
  // here is enough only because every step before it was checked as well.
  if (!ok(commit.get())) return write_failure(pg.get(), commit.get(), source, why);
  // Fresh statistics, so that the planner uses the indexes from the first
  // lookup on, and a visibility map, so that it can read an artist's albums
  // from an index alone.
  Result analyze(PQexec(pg.get(), "VACUUM (ANALYZE)"));
  // VACUUM cannot run inside a transaction, so it comes after the commit. Its result is not looked
  // at: the import is already permanent, and a failure there costs speed and no data.
  if (out_albums) *out_albums = albums;
  return 0;
}

}  // namespace trackfind_server
