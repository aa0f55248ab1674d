/*
 * fp_recognize.cpp - recognition of ready-made fingerprint data: plain
 * fingerprint text, fingerprint XML, or the host's serialized "QEFP" form
 * holding fingerprint XML. The algorithm named in the XML decides the data
 * type, the algorithm and its version that the lookup sends.
 */
#include <string.h>

#include "corx_hdo.h"
#include "corx_mem.h"
#include "corx_utils.h"
#include "query.h"

namespace {

constexpr const char* kSourceTag = "tfd_query_impl";
constexpr const char* kAlgorithmPath = "ALGORITHM/$NAME";

#define LOGGED(rc) TRACKFIND_LOGGED((rc), kSourceTag)

/* What an algorithm name in fingerprint XML selects. */
struct AlgorithmRow {
  const char* name;
  const char* algorithm;
  const char* version;
  const char* data_type;
};
constexpr AlgorithmRow kAlgorithms[] = {
    {"Philips", "QEFPX", "1.1", QUELT_TRACKFIND_FP_3STREAM},
    {"StreamFPQuery", "QEFPX", "1.1", QUELT_TRACKFIND_FP_3STREAM},
    {"Arventa", "Arventa", "1.1", QUELT_TRACKFIND_FP_FILE},
};

struct TreeReleaser {
  void operator()(corx_hdo_node* tree) const noexcept { corx_hdo_release(tree); }
};
using OwnedTree = std::unique_ptr<corx_hdo_node, TreeReleaser>;

struct SerialFree {
  void operator()(uint8_t* bytes) const noexcept { g_trackfind.serial->serial_free(bytes); }
};

/* A trimmed copy of `length` bytes, kept as the input's fingerprint data. */
quelt_error_t store_trimmed(trackfind_input_set* inputs, const char* bytes, size_t length) {
  char* copy = static_cast<char*>(mem_alloc(length + 1));
  if (!copy) return QUELTERR_NO_MEMORY;
  memcpy(copy, bytes, length);
  copy[length] = '\0';
  corx_string_trim(copy);
  mem_free(inputs->fp_data);
  inputs->fp_data = copy;
  return 0;
}

/* Sets the algorithm fields from the row (replacing earlier texts). */
quelt_error_t store_algorithm(trackfind_input_set* inputs, const AlgorithmRow& row) {
  char* algorithm = corx_string_duplicate(row.algorithm);
  char* version = corx_string_duplicate(row.version);
  if (!algorithm || !version) {
    mem_free(algorithm);
    mem_free(version);
    return QUELTERR_NO_MEMORY;
  }
  mem_free(inputs->fp_algorithm);
  mem_free(inputs->fp_algorithm_version);
  inputs->fp_algorithm = algorithm;
  inputs->fp_algorithm_version = version;
  return 0;
}

/* Reads the algorithm name of a fingerprint tree and applies its row. A
 * missing or empty name changes nothing. */
quelt_error_t apply_algorithm(trackfind_input_set* inputs, corx_hdo_node* tree, const char** out_data_type) {
  const char* name = nullptr;
  quelt_error_t rc = corx_hdo_gpath_get_string(tree, kAlgorithmPath, nullptr, 0, &name);
  if (QUELT_IS_ERROR(rc)) return rc;
  if (rc != 0 || !name || !*name) return 0;
  for (const AlgorithmRow& row : kAlgorithms) {
    if (strcmp(row.name, name) != 0) continue;
    rc = store_algorithm(inputs, row);
    if (rc == 0) *out_data_type = row.data_type;
    return rc;
  }
  return QUELTERR_BAD_VALUE;
}

}  // namespace

quelt_error_t fp_recognize(trackfind_input_set* inputs, const char* fp_data, const char* data_type,
                           const char** out_data_type) {
  corx_hdo_node* raw_tree = nullptr;
  if (strncmp(fp_data, "QEFP", 4) == 0) {
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    quelt_error_t rc = g_trackfind.serial->serial_decode(fp_data + 4, &bytes, &length);
    if (rc != 0) return LOGGED(rc);
    std::unique_ptr<uint8_t, SerialFree> held(bytes);
    rc = store_trimmed(inputs, reinterpret_cast<const char*>(bytes), length);
    if (rc != 0) return LOGGED(rc);
    held.reset();
    if (corx_hdo_create_from_xml(inputs->fp_data, &raw_tree, nullptr) != 0) return LOGGED(QUELTERR_BAD_VALUE);
  } else {
    quelt_error_t rc = store_trimmed(inputs, fp_data, strlen(fp_data));
    if (rc != 0) return LOGGED(rc);
    if (inputs->fp_data[0] == '<') {
      rc = corx_hdo_create_from_xml(inputs->fp_data, &raw_tree, nullptr);
      if (rc != 0) return LOGGED(rc);
    } else if (strcmp(data_type, QUELT_TRACKFIND_FP_FILE) != 0) {
      return LOGGED(QUELTERR_BAD_VALUE);
    }
  }
  OwnedTree tree(raw_tree);
  const char* kind = data_type;
  if (tree) {
    quelt_error_t rc = apply_algorithm(inputs, tree.get(), &kind);
    if (rc != 0) return LOGGED(rc);
  }
  *out_data_type = kind;
  return 0;
}
