// Execution of a lookup: what each request asks, which search answers it,
// progress through the status callback and the abort byte.
#include <stdlib.h>
#include <strings.h>

#include <iterator>

#include "catalog.h"
#include "fp_index.h"
#include "lookup.h"
#include "search.h"

namespace {

// Provider states reported through the status callback.
constexpr uint32_t kStatusBegin = 8;     /* before the first request; value 0 */
constexpr uint32_t kStatusEnd = 9;       /* after the last request; value 100 */
constexpr uint32_t kStatusProgress = 12; /* after each request; value = percent done */

// A key with its length, known when the table is made.
struct Key {
  const char* text;
  size_t length;
  template <size_t N>
  constexpr Key(const char (&literal)[N]) : text(literal), length(N - 1) {}
};

// Request data keys and the query field each fills.
struct DataRow {
  Key key;
  const char* local_query::*field;
};
const DataRow kDataRows[] = {
    {"quelt_lookup_data_toc", &local_query::toc},
    {"quelt_lookup_data_album_artist", &local_query::album_artist},
    {"quelt_lookup_data_album_title", &local_query::album_title},
    {"quelt_lookup_data_track_artist", &local_query::track_artist},
    {"quelt_lookup_data_track_title", &local_query::track_title},
    {"quelt_lookup_data_composer", &local_query::composer},
    {"quelt_lookup_data_lyric_artist", &local_query::lyric_artist},
    {"quelt_lookup_data_lyric_title", &local_query::lyric_title},
    {"quelt_lookup_data_lyric_fragment", &local_query::lyric_fragment},
    {"quelt_lookup_data_tui", &local_query::tui},
    {"quelt_lookup_data_tui_tag", &local_query::tui_tag},
    {"quelt_lookup_data_mui", &local_query::mui},
    {"quelt_lookup_data_media_id", &local_query::media_id},
    {"quelt_lookup_data_qeuid", &local_query::qeuid},
    {"quelt_lookup_data_rev", &local_query::revision},
    {"quelt_lookup_data_fpx_algname", &local_query::fpx_algname},
    {"quelt_lookup_data_fpx_algver", &local_query::fpx_algver},
    {"quelt_lookup_data_fpx_querydata", &local_query::fpx_querydata},
    {"quelt_lookup_data_arv_querydata", &local_query::arv_querydata},
};

// Request options that switch parts of the answer on; the last value set
// counts, read as a boolean.
struct OptionRow {
  Key key;
  bool local_query::*field;
};
const OptionRow kOptionRows[] = {
    {"quelt_lookup_option_full_result", &local_query::full_result},
    {"quelt_lookup_option_xids", &local_query::xids},
    {"quelt_lookup_option_alternates", &local_query::alternates},
    {"quelt_lookup_option_sortable", &local_query::sortable},
    {"quelt_lookup_option_record_label_data", &local_query::record_label},
    {"quelt_lookup_option_globalids", &local_query::globalids},
};

// Texts whose presence makes a text search.
const char* local_query::*const kTextFields[] = {
    &local_query::album_artist, &local_query::album_title, &local_query::track_artist,
    &local_query::track_title,  &local_query::composer,
};

// For each of the `count` rows of `rows` whose key some pair of `pairs`
// carries (letter case ignored), calls `put` with the row and that pair's
// text, in one walk of the pairs: a later pair of a key comes later and
// counts, as with local_pairs_find.
template <class Row, class Put>
void read_pairs(const local_pair* pairs, const Row* rows, size_t count, Put put) {
  for (const local_pair* p = pairs; p; p = p->next) {
    for (size_t i = 0; i < count; ++i) {
      const Key& key = rows[i].key;
      if (key.length == p->key_length && strcasecmp(key.text, p->key) == 0) {
        put(rows[i], p->text);
        break;
      }
    }
  }
}

// A decimal number, or `fallback` when the text is missing or not one.
uint32_t read_number(const char* text, uint32_t fallback) {
  if (!text || *text < '0' || *text > '9') return fallback;
  char* end = nullptr;
  unsigned long long v = strtoull(text, &end, 10);
  if (*end || v > 0xFFFFFFFFull) return fallback;
  return static_cast<uint32_t>(v);
}

void read_language(const local_request* r, quelt_locale_handle locale, local_query* q) {
  const char* wanted = local_pairs_find(r->options, "quelt_lookup_option_language");
  if (!wanted || !*wanted) wanted = local_pairs_find(r->options, "quelt_lookup_option_locale_language");
  if ((!wanted || !*wanted) && locale) {
    const char* group = nullptr;
    const char* region = nullptr;
    if (quelt_manager_locale_info(locale, &group, &wanted, &region) != 0) wanted = nullptr;
  }
  if (!wanted || !*wanted) return;
  const char* code = nullptr;
  if (quelt_manager_language_resolve(wanted, &code) != 0 || !code) return;
  size_t n = strlen(code);
  if (n >= sizeof q->language) return;
  memcpy(q->language, code, n + 1);
}

bool has_text(const local_query* q) {
  for (const char* local_query::*f : kTextFields) {
    if (q->*f && *(q->*f)) return true;
  }
  return false;
}

// Calls the status callback; true when it asked to stop.
bool report(quelt_lookup_handle lookup, uint32_t status, uint64_t value) {
  if (!lookup->callback) return false;
  quelt_lookup_status record = {sizeof(quelt_lookup_status), status, value, nullptr};
  uint8_t abort = 0;
  lookup->callback(lookup->callback_data, &record, &abort);
  return abort == 1;
}

// Keeps every request of one execute on one snapshot of the catalog.
class ReadTransaction {
 public:
  explicit ReadTransaction(StmtCache* db) : db_(db) {
    Stmt begin = db_->get("BEGIN");
    open_ = begin.ok() && begin.step() == SQLITE_DONE;
  }
  ~ReadTransaction() {
    if (!open_) return;
    Stmt commit = db_->get("COMMIT");
    if (commit.ok()) commit.step();
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  StmtCache* db_;
  bool open_;
};

}  // namespace

quelt_error_t local_query_read(const local_request* r, quelt_locale_handle locale, local_query* q) {
  memset(q, 0, sizeof *q);
  q->type = r->type;
  read_pairs(r->data, kDataRows, std::size(kDataRows),
             [q](const DataRow& row, const char* text) { q->*row.field = text; });
  const char* option_texts[std::size(kOptionRows)] = {};
  read_pairs(r->options, kOptionRows, std::size(kOptionRows), [&option_texts](const OptionRow& row, const char* text) {
    option_texts[&row - kOptionRows] = text;
  });
  for (size_t i = 0; i < std::size(kOptionRows); ++i) q->*kOptionRows[i].field = local_text_is_true(option_texts[i]);
  uint32_t start = read_number(local_pairs_find(r->data, "quelt_lookup_data_result_range_start"), 1);
  if (start == 0) start = 1;
  uint32_t end = read_number(local_pairs_find(r->data, "quelt_lookup_data_result_range_end"), start + 9);
  if (end < start) end = start;
  if (end - start + 1 > LOCAL_MAX_RANGE) end = start + LOCAL_MAX_RANGE - 1;
  q->range_start = start;
  q->range_end = end;
  read_language(r, locale, q);
  return 0;
}

quelt_error_t local_request_answer(StmtCache* db, const local_query* q, quelt_kob_handle* out) {
  if (strcmp(q->type, "quelt_lookup_type_lyric") == 0) return local_search_lyrics(db, q, out);
  if ((q->tui && *q->tui) || (q->mui && *q->mui) || (q->qeuid && *q->qeuid)) {
    return local_search_identifier(db, q, out);
  }
  if (q->toc && *q->toc) {
    if (strcmp(q->type, "quelt_lookup_type_album") != 0) return local_search_none(q, out);
    return local_search_toc(db, q, out);
  }
  if (local_query_has_print(q)) return local_search_fingerprint(db, q, out);
  if (has_text(q)) return local_search_text(db, q, out);
  // Nothing the catalog can search by: no match.
  return local_search_none(q, out);
}

quelt_error_t local_lookup_execute(quelt_lookup_handle lookup, quelt_user_handle, quelt_locale_handle locale) {
  if (quelt_error_t rc = local_lookup_check(lookup)) return rc;
  uint32_t total = 0;
  for (local_request* r = lookup->requests; r; r = r->next) {
    quelt_manager_kob_release(r->response);
    r->response = nullptr;
    r->answered = 0;
    r->result = 0;
    ++total;
  }
  lookup->executed = 1;
  CatalogConn conn(lookup->catalog);
  if (quelt_error_t rc = conn.result()) {
    for (local_request* r = lookup->requests; r; r = r->next) r->result = rc;
    return local_lookup_failed(lookup->catalog, rc, "lookup_execute");
  }
  if (report(lookup, kStatusBegin, 0)) return LOCALWARN_ABORTED;
  ReadTransaction snapshot(conn.statements());
  uint32_t done = 0;
  for (local_request* r = lookup->requests; r; r = r->next) {
    local_query q;
    quelt_error_t rc = local_query_read(r, locale, &q);
    if (rc == 0) rc = local_request_answer(conn.statements(), &q, &r->response);
    r->result = rc;
    r->answered = 1;
    ++done;
    if (report(lookup, kStatusProgress, static_cast<uint64_t>(done) * 100 / total)) return LOCALWARN_ABORTED;
  }
  if (report(lookup, kStatusEnd, 100)) return LOCALWARN_ABORTED;
  return 0;
}
