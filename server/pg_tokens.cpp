// The catalog file's index tokenizer, borrowed from SQLite's FTS5.
#include "pg_tokens.h"

#include <string.h>

namespace trackfind_server {

// FTS5 hands out its api table only through a pointer bound to SELECT fts5(?1). Each early return
// leaves tokenizer_ null, which is what ok() and tokens() test.
PgTokenizer::PgTokenizer(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  if (!db || sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &s, nullptr) != SQLITE_OK) return;
  fts5_api* api = nullptr;
  sqlite3_bind_pointer(s, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(s);
  sqlite3_finalize(s);
  if (!api) return;
  void* user = nullptr;
  if (api->xFindTokenizer(api, "unicode61", &user, &methods_) != SQLITE_OK) return;
  static const char* kArgs[] = {"remove_diacritics", "2"};
  // Reset on failure, so that the destructor never deletes a half-made tokenizer.
  if (methods_.xCreate(user, kArgs, 2, &tokenizer_) != SQLITE_OK) tokenizer_ = nullptr;
}

PgTokenizer::~PgTokenizer() {
  if (tokenizer_) methods_.xDelete(tokenizer_);
}

bool PgTokenizer::tokens(const char* text, std::vector<std::string>* out) {
  out->clear();
  if (!tokenizer_) return false;
  // A null text counts as one without tokens, not as a failure.
  if (!text) return true;
  const size_t length = strlen(text);
  // xTokenize takes its length as an int.
  if (length > 0x7FFFFFFF) return false;
  auto each = [](void* ctx, int, const char* token, int n, int, int) -> int {
    static_cast<std::vector<std::string>*>(ctx)->emplace_back(token, static_cast<size_t>(n));
    return SQLITE_OK;
  };
  return methods_.xTokenize(tokenizer_, out, FTS5_TOKENIZE_DOCUMENT, text, static_cast<int>(length), each) ==
         SQLITE_OK;
}

// On failure *out keeps its former content, as it is cleared only after tokens() succeeded.
bool PgTokenizer::joined(const char* text, std::string* out) {
  std::vector<std::string> all;
  if (!tokens(text, &all)) return false;
  out->clear();
  for (const std::string& t : all) {
    if (!out->empty()) out->push_back(' ');
    out->append(t);
  }
  return true;
}

PgOwnTokenizer::PgOwnTokenizer() {
  // A failed open leaves tokenizer_ null, so get() returns null.
  if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) != SQLITE_OK) return;
  tokenizer_ = new PgTokenizer(db_);
}

PgOwnTokenizer::~PgOwnTokenizer() {
  // The tokenizer came from this connection, so it goes first.
  delete tokenizer_;
  sqlite3_close_v2(db_);
}

}  // namespace trackfind_server
