/*
 * Arbitrary bytes as ready-made fingerprint data: plain text, XML or the
 * serialized form, with each data type. Every call must answer a code and
 * leave nothing behind once the query is released.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "quelt_manager.h"
#include "quelt_manager_test.h"
#include "quelt_trackfind.h"

namespace {

const char* const kTypes[] = {QUELT_TRACKFIND_FP_FILE, QUELT_TRACKFIND_FP_3STREAM, QUELT_TRACKFIND_FP_6STREAM,
                              QUELT_TRACKFIND_FP_STREAMFP};

struct Session {
  const quelt_manager_handle* manager = nullptr;
  quelt_user_handle user = nullptr;
  Session() {
    if (quelt_manager_start(&manager) != 0 || quelt_trackfind_initialize(manager) != 0 ||
        quelt_manager_user_create(&user) != 0) {
      abort();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Session session;
  if (size < 1) return 0;
  /* The first byte picks the type; the rest is the data, cut at a NUL. */
  const char* type = kTypes[data[0] % 4];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text.resize(strlen(text.c_str()));
  uint64_t live = quelt_manager_mem_live_count();
  quelt_trackfind_query_handle query = nullptr;
  if (quelt_trackfind_query_create(session.user, nullptr, nullptr, &query) != 0) abort();
  quelt_error_t rc = quelt_trackfind_query_set_fp_data(query, text.c_str(), type);
  if (rc != 0 && QUELT_PACKAGE(rc) != 0x81) abort();
  /* Setting the same text again must agree with the first answer. */
  quelt_error_t again = quelt_trackfind_query_set_fp_data(query, text.c_str(), type);
  if ((rc == 0) != (again == 0)) abort();
  if (quelt_trackfind_query_release(query) != 0) abort();
  if (quelt_manager_mem_live_count() != live) abort();
  return 0;
}
