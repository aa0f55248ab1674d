// The text form of a landmark print (docs/fingerprint_format.md): writer
// and strict reader.
#ifndef QUELT_DSP_FP_TEXT_H
#define QUELT_DSP_FP_TEXT_H

#include "landmark.h"

constexpr uint32_t kLmTextVersion = 1;

// Header values of a print.
struct LmHeader {
  uint32_t version = kLmTextVersion;
  uint32_t code = 0;      // algorithm code it was made with (4-14, 30)
  uint32_t weakbits = 0;  // 4-14
  uint32_t frames = 0;    // length of the audio in frames of kLmHop samples
};

// Writes the text of `print` into a host-memory string (mem_free).
quelt_error_t lm_text_write(const LmHeader& header, const LmPrint& print, char** out_text);

// Reads a print written by lm_text_write. Surrounding white space is
// allowed; anything else out of place gives DSPERR_INVALID_FORMAT (or
// DSPERR_UNSUPPORTED for a newer version) and, when `message` has room, a
// NUL-terminated sentence naming the byte offset and what was expected.
// `out` is filled only on success.
quelt_error_t lm_text_read(const char* text, size_t size, LmHeader* out_header, LmPrint* out, char* message,
                           size_t message_size);

#endif  // QUELT_DSP_FP_TEXT_H
