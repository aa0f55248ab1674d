/*
 * cache.h - the online provider's response cache: answers by canonical
 * request in one SQLite file, bounded in bytes (least recently used go
 * first) and in age.
 */
#ifndef QUELT_ONLINE_CACHE_H
#define QUELT_ONLINE_CACHE_H

#include <sqlite3.h>
#include <stdint.h>

#include <mutex>
#include <string>

#include "quelt_result.h"

namespace online {

class Cache {
 public:
  Cache(uint64_t max_bytes, uint32_t max_age_s) : max_bytes_(max_bytes), max_age_s_(max_age_s) {}
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // Opens or creates the file; false with `why` when it cannot be used.
  bool open(const std::string& path, std::string* why);
  // The answer stored under `key` and younger than the age bound, marked
  // as just used; false when there is none (or the file fails).
  bool get(const std::string& key, std::string* answer);
  // Stores `answer` under `key`, then drops the least recently used
  // answers until the stored bytes fit the bound. An answer larger than
  // the whole bound is not stored.
  void put(const std::string& key, const std::string& answer);
  // Bytes and answers stored now.
  void usage(uint64_t* bytes, uint64_t* answers);

 private:
  bool exec(const char* sql);
  int64_t now_s() const;
  int64_t next_use();

  std::mutex lock_;
  sqlite3* db_ = nullptr;
  uint64_t max_bytes_;
  uint32_t max_age_s_;
  int64_t use_counter_ = 0;
};

}  // namespace online

#endif
