// Fuzzes the online provider's reader of a lookup service's answer: the
// first byte picks how many requests the call carried (1 to 4, ids TFD_1
// ...), the rest is the answer body. The reader either refuses the body
// with a reason or gives one response per request; an object it built
// reads back the same after a trip through the service's writer; nothing
// throws and nothing leaks.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "quelt_manager.h"
#include "quelt_manager_test.h"
#include "wire.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const quelt_manager_handle* manager = nullptr;
  if (quelt_manager_start(&manager) != 0) abort();
  return 0;
}

namespace {

// The node list the service would write for `kob`, as text.
std::string written(quelt_kob_handle kob) {
  nlohmann::json nodes;
  if (online_wire::kob_to_nodes(kob, &nodes) != 0) abort();
  return nodes.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t count = data[0] % 4 + 1;
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> ids;
  std::vector<bool> keep;
  for (size_t i = 0; i < count; ++i) {
    ids.push_back("TFD_" + std::to_string(i + 1));
    keep.push_back(i % 2 == 0);
  }
  const uint64_t live = quelt_manager_mem_live_count();
  {
    std::vector<online_wire::ReadResponse> read;
    std::string why;
    quelt_error_t host_rc = 0;
    bool ok = online_wire::read_answer(body, ids, keep, &read, &why, &host_rc);
    if (host_rc) abort();                 // no allocation fails here
    if (!ok && (why.empty() || !read.empty())) abort();  // a refusal says why and gives nothing
    if (ok && read.size() != count) abort();
    for (size_t i = 0; ok && i < read.size(); ++i) {
      const online_wire::ReadResponse& r = read[i];
      if (r.refused == (r.kob != nullptr)) abort();  // exactly one of an object and an error
      if (!r.kob) continue;
      if (keep[i] == r.nodes_text.empty()) abort();
      // What the service writes for the object, read again, writes the same.
      std::string once = written(r.kob);
      quelt_kob_handle again = nullptr;
      std::string bad;
      if (!online_wire::nodes_to_kob(nlohmann::json::parse(once), &again, &bad, &host_rc)) abort();
      std::string twice = written(again);
      quelt_manager_kob_release(again);
      if (once != twice) abort();
    }
  }
  if (quelt_manager_mem_live_count() != live) abort();
  return 0;
}
