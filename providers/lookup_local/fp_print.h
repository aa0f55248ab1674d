/*
 * fp_print.h - the two print kinds as the catalog reads them, from the
 * texts the fingerprint engine writes.
 */
#ifndef QUELT_LOOKUP_LOCAL_FP_PRINT_H
#define QUELT_LOOKUP_LOCAL_FP_PRINT_H

#include "fp_text.h"
#include "local_internal.h"
#include "problem.h"

/* Limits on what a print may hold: about 17 minutes of audio, the
 * longest a stream print can describe. They bound the time and memory a
 * hostile text can cost. */
constexpr uint32_t kMaxFileItems = 8192;
constexpr size_t kMaxFilePrintText = 64 * 1024;
constexpr size_t kMaxStreamPrintText = 8 * 1024 * 1024;

/* File print items are indexed by their top 32 - kFileKeyShift bits. */
constexpr uint32_t kFileKeyShift = 12;
/* Triplet hashes are keyed above every pair hash. */
constexpr uint32_t kLmTripletKeyBase = 1u << 21;

/* Chromaprint items at 11025 Hz every 1365 samples. */
constexpr double kFileItemSeconds = 1365.0 / 11025.0;
/* Landmark frames of 128 samples at 8000 Hz. */
constexpr double kStreamFrameSeconds = 128.0 / 8000.0;

struct FilePrint {
  uint32_t algorithm = 0;
  HostBuf<uint32_t> items;
};

/* Records keyed as in the index (pairs, then triplets above
 * kLmTripletKeyBase), sorted by (key, time), without repeats. */
struct StreamPrint {
  uint32_t frames = 0;
  HostBuf<LmRecord> records;
};

/* Postings of a key that say little about any one track: a key with
 * more postings than its cap is skipped by the search, so the store keeps
 * only the count of such a key (docs/local_catalog.md, "Fingerprints").
 * Triplet keys are far fewer than pair keys (their ratios cluster), so
 * each has many more postings, and each posting votes at every speed: a
 * lower cap keeps their votes from swamping the pairs'. */
constexpr uint32_t kMaxPostings = 1000;
constexpr uint32_t kMaxTripletPostings = 250;
inline uint32_t local_posting_cap(uint32_t key) {
  return key >= kLmTripletKeyBase ? kMaxTripletPostings : kMaxPostings;
}

/* One stream posting: a track that holds a key, at the key's anchor frame. */
struct Posting {
  uint32_t track;
  uint32_t time;
};

/* The packed postings of one key (print_post.postings): per posting, in
 * (track, time) order, the LEB128 varint of the track less the previous
 * posting's track, then the varint of the time less the previous time when
 * the track is the same (step 0) or of the time itself when it is not.
 * Decoding checks that exactly `n` postings fill the blob, tracks from 1
 * to INT32_MAX and times below 2^24; anything else: LOCALERR_DAMAGED. */
quelt_error_t local_postings_encode(const Posting* postings, size_t n, HostBuf<uint8_t>* out);
quelt_error_t local_postings_decode(const uint8_t* blob, size_t bytes, uint32_t n, HostBuf<Posting>* out);

/* Where the stream search reads a key's postings from: `get` empties
 * `out` and fills it with the key's postings in (track, time) order, or
 * leaves it empty when the key has none or more than its cap. */
struct PostingSource {
  quelt_error_t (*get)(void* data, uint32_t key, HostBuf<Posting>* out, LocalMessage* why);
  void* data;
};

/* The verdict of a search; track 0: no match. */
struct Match {
  int64_t track = 0;
  double position_s = 0; /* where in the track the excerpt starts */
  uint32_t strength = 0; /* 0-100 */
  double speed = 1;
};

/* Time-offset voting of `print` over the postings `source` gives
 * (docs/local_catalog.md, "Matching stream prints"). */
quelt_error_t local_match_stream(const PostingSource& source, const StreamPrint& print, Match* out, LocalMessage* why);

/* The catalog's own source: print_post on `db`. */
quelt_error_t local_catalog_postings(void* db, uint32_t key, HostBuf<Posting>* out, LocalMessage* why);
/* The same over any store of the catalog's rows: `reads` is a local_reads. */
quelt_error_t local_reads_postings(void* reads, uint32_t key, HostBuf<Posting>* out, LocalMessage* why);

/* Read a print text; LOCALERR_INVALID_FORMAT (or LOCALERR_UNSUPPORTED for
 * a newer stream version) with the reason in `why`. */
quelt_error_t local_file_print_read(const char* text, FilePrint* out, LocalMessage* why);
quelt_error_t local_stream_print_read(const char* text, StreamPrint* out, LocalMessage* why);

#endif /* QUELT_LOOKUP_LOCAL_FP_PRINT_H */
