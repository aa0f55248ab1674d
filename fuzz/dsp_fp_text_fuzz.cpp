/*
 * Arbitrary bytes as landmark print text. The reader must answer a code
 * without reading past the text; a text it accepts must write back to
 * itself (less surrounding white space) and read again to the same print.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fp_text.h"
#include "quelt_manager_test.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t live = quelt_manager_mem_live_count();
  {
    // A copy of exactly `size` bytes, so a read past the end is caught.
    char* text = static_cast<char*>(malloc(size ? size : 1));
    if (size) memcpy(text, data, size);
    LmHeader header;
    LmPrint print;
    char message[160];
    quelt_error_t rc = lm_text_read(text, size, &header, &print, message, sizeof message);
    if (rc == 0) {
      char* again = nullptr;
      if (lm_text_write(header, print, &again) != 0) abort();
      std::string trimmed(text, size);
      size_t b = trimmed.find_first_not_of(" \t\r\n"), e = trimmed.find_last_not_of(" \t\r\n");
      trimmed = trimmed.substr(b, e - b + 1);
      if (trimmed != again) abort();
      LmHeader h2;
      LmPrint p2;
      if (lm_text_read(again, strlen(again), &h2, &p2, nullptr, 0) != 0 || p2.pairs.size() != print.pairs.size() ||
          p2.triplets.size() != print.triplets.size()) {
        abort();
      }
      mem_free(again);
    } else if (message[0] == '\0' && rc != QUELT_ERR(QUELT_DSP_PKG, QUELT_CODE_NO_MEMORY)) {
      abort();  // every refusal says why
    }
    free(text);
  }
  if (quelt_manager_mem_live_count() != live) abort();
  return 0;
}
