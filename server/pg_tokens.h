/*
 * pg_tokens.h - the tokens of a text as the catalog file's full-text
 * indexes read it (FTS5's unicode61 with diacritics removed, as their
 * tables are declared), so that the PostgreSQL catalog holds and looks for
 * exactly the tokens the file's indexes match.
 */
#ifndef QUELT_SERVER_PG_TOKENS_H
#define QUELT_SERVER_PG_TOKENS_H

#include <sqlite3.h>

#include <string>
#include <vector>

namespace trackfind_server {

/* The tokenizer of one SQLite connection; ok() is false when the
 * connection has no FTS5 or no unicode61. Not for several threads at once. */
class PgTokenizer {
 public:
  explicit PgTokenizer(sqlite3* db);
  ~PgTokenizer();
  PgTokenizer(const PgTokenizer&) = delete;
  PgTokenizer& operator=(const PgTokenizer&) = delete;
  bool ok() const { return tokenizer_ != nullptr; }
  /* The tokens of `text`, in order, into *out (cleared first); false when
   * the tokenizer failed. */
  bool tokens(const char* text, std::vector<std::string>* out);
  /* The same, joined by single spaces (no token holds one). */
  bool joined(const char* text, std::string* out);

 private:
  fts5_tokenizer methods_ = {};
  Fts5Tokenizer* tokenizer_ = nullptr;
};

/* A tokenizer on a connection of its own to an in-memory database. */
class PgOwnTokenizer {
 public:
  PgOwnTokenizer();
  ~PgOwnTokenizer();
  PgOwnTokenizer(const PgOwnTokenizer&) = delete;
  PgOwnTokenizer& operator=(const PgOwnTokenizer&) = delete;
  PgTokenizer* get() { return tokenizer_; }

 private:
  sqlite3* db_ = nullptr;
  PgTokenizer* tokenizer_ = nullptr;
};

}  // namespace trackfind_server

#endif
