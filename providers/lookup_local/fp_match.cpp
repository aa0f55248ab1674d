// local_search_fingerprint: the recording an excerpt comes from, by time-
// offset voting over the stream print index or by candidate offsets from
// the file print index checked by bit errors; each with an accept rule
// that grows with the evidence, so that an excerpt of a recording the
// catalog does not hold answers no match (docs/local_catalog.md,
// "Fingerprints").
#include <math.h>
#include <stdlib.h>

#include <algorithm>

#include "answer.h"
#include "fp_index.h"
#include "fp_print.h"
#include "reads.h"
#include "search.h"

namespace {

// ---- stream prints ---------------------------------------------------------

// Speeds tried while voting: 1 + k / 50 for k in [-kSpeedSteps, kSpeedSteps].
// A 9 s excerpt drifts at most 0.01 x 560 = 6 frames from the nearest
// one, inside the vote window; the speed is then fitted to the votes.
constexpr int kSpeedSteps = 3;
constexpr int kSpeedCount = 2 * kSpeedSteps + 1;
constexpr uint32_t kOffsetBin = 4;  // frames per vote bin; a window is two bins
constexpr uint32_t kInlierFrames = 2;  // distance from the fitted line an inlier may have

// Bounds on the work one query can cause. A key with more postings than
// its cap (fp_print.h) says little about any one track and is skipped; a
// key the query holds at more than kMaxTimesPerKey frames is used at the
// first of them only.
constexpr uint32_t kMaxQueryRecords = 20000;
constexpr uint32_t kMaxTimesPerKey = 8;
constexpr size_t kMaxVotes = size_t(2) << 20;

// Accept rule: the inliers must reach kStreamMinVotes, kStreamMinShare of
// the query's records, and kRunnerUpFactor times the densest window of any
// other track plus kRunnerUpMargin (docs/local_catalog.md says how they
// were chosen).
constexpr uint32_t kStreamMinVotes = 8;
constexpr double kStreamMinShare = 0.005;
constexpr double kRunnerUpFactor = 1.5;
constexpr uint32_t kRunnerUpMargin = 6;

struct Vote {
  uint32_t track;
  int32_t offset; /* reference frame less the speed-scaled query frame */
  uint16_t query_time;
  uint8_t speed; /* index from 0 (slowest) */
  uint8_t triplet;
};

double speed_of(int index) { return 1.0 + (index - kSpeedSteps) / 50.0; }

// The bin key of a vote: track, speed and offset bin, ordered so that the
// bins of one (track, speed) are neighbours and bin b + 1 follows b.
uint64_t bin_key(uint32_t track, uint32_t speed, int32_t bin) {
  return uint64_t(track) << 27 | uint64_t(speed) << 24 | (uint32_t(bin + (1 << 22)) & 0xFFFFFFu);
}

// How far the speed of a bin key is from 1 (0 for unchanged speed).
int speed_rank(uint64_t key) { return abs(int(key >> 24 & 0x7) - kSpeedSteps); }

// Sorts `keys` (whose values are below 2^bits) with a least-significant-
// digit radix sort of 14-bit digits through `tmp` (as long as `keys`): a
// few sequential passes, where a hash table of the bins would make a
// random access per vote into a table larger than the caches.
constexpr uint32_t kDigit = 14;
constexpr size_t kDigitCounts = size_t(1) << kDigit;
// `count` has room for kDigitCounts counts (64 KiB: kept off the stack of
// an application's thread).
void radix_sort(uint64_t* keys, uint64_t* tmp, size_t n, uint32_t bits, uint32_t* count) {
  for (uint32_t shift = 0; shift < bits; shift += kDigit) {
    memset(count, 0, kDigitCounts * sizeof *count);
    for (size_t i = 0; i < n; ++i) count[(keys[i] >> shift) & ((1u << kDigit) - 1)]++;
    uint32_t at = 0;
    for (uint32_t d = 0; d < (1u << kDigit); ++d) {
      const uint32_t c = count[d];
      count[d] = at;
      at += c;
    }
    for (size_t i = 0; i < n; ++i) tmp[count[(keys[i] >> shift) & ((1u << kDigit) - 1)]++] = keys[i];
    std::swap(keys, tmp);
  }
  // An odd number of passes leaves the sorted keys in the other buffer.
  if ((bits + kDigit - 1) / kDigit % 2) memcpy(tmp, keys, n * sizeof *keys);
}

int32_t bin_of(int32_t offset) { return offset >= 0 ? offset / int32_t(kOffsetBin) : -((-offset + 3) / 4); }

}  // namespace

namespace {

quelt_error_t reads_postings(local_reads* db, uint32_t key, HostBuf<Posting>* out, LocalMessage* why) {
  out->clear();
  // A store may hold a key's postings in parts, in track order; a catalog
  // file holds one.
  quelt_error_t e = 0;
  int64_t total = 0;
  bool common = false;
  HostBuf<Posting> part;
  quelt_error_t rc = local_read_each(db, LOCAL_READ_PRINT_POSTINGS, {local_number_arg(key)}, [&](const local_row& row) {
    const int64_t n = row.integer(0);
    total += n;
    if (row.null(1) || total > local_posting_cap(key)) common = true;
    if (common || e) return quelt_error_t(0);
    const uint8_t* blob = nullptr;
    size_t bytes = 0;
    if (quelt_error_t b = row.blob(1, &blob, &bytes)) return b;
    const bool first = out->size() == 0;
    e = n < 0 ? LOCALERR_DAMAGED : local_postings_decode(blob, bytes, uint32_t(n), first ? out : &part);
    if (e == 0 && !first) {
      for (size_t i = 0; i < part.size(); ++i) {
        if (!out->push(part[i])) return LOCALERR_NO_MEMORY;
      }
    }
    return quelt_error_t(0);
  });
  if (common) out->clear();
  if (common && e != LOCALERR_NO_MEMORY) e = 0;
  if (rc) return rc;
  if (e == LOCALERR_DAMAGED) {
    why->set("the catalog's fingerprint index is damaged (the postings of key %u cannot be read); add the "
             "catalog's prints again, or rebuild it with `trackfind catalog import` and `trackfind catalog add-audio`",
             key);
  }
  return e;
}

}  // namespace

quelt_error_t local_catalog_postings(void* cache, uint32_t key, HostBuf<Posting>* out, LocalMessage* why) {
  local_sqlite_reads reads(static_cast<StmtCache*>(cache));
  return reads_postings(&reads, key, out, why);
}

quelt_error_t local_reads_postings(void* reads, uint32_t key, HostBuf<Posting>* out, LocalMessage* why) {
  return reads_postings(static_cast<local_reads*>(reads), key, out, why);
}

namespace {

quelt_error_t postings(local_reads* db, uint32_t key, uint32_t limit, HostBuf<Posting>* out, bool* common) {
  out->clear();
  *common = false;
  quelt_error_t rc = local_read_each(db, LOCAL_READ_PRINT_ITEMS, {local_number_arg(key), local_number_arg(int64_t(limit) + 1)},
                                     [&](const local_row& row) {
                                       int64_t track = row.integer(0);
                                       int64_t time = row.integer(1);
                                       if (track <= 0 || track > INT32_MAX || time < 0 || time > 0xFFFFFF) return quelt_error_t(0);
                                       return out->push({uint32_t(track), uint32_t(time)}) ? quelt_error_t(0) : LOCALERR_NO_MEMORY;
                                     });
  if (rc) return rc;
  if (out->size() > limit) {
    *common = true;
    out->clear();
  }
  return 0;
}

}  // namespace

quelt_error_t local_match_stream(const PostingSource& source, const StreamPrint& print, Match* out, LocalMessage* why) {
  const LmRecord* rec = print.records.data();
  const size_t total = print.records.size();
  // Query records used: every one when there are few, else an even spread.
  const size_t stride = total > kMaxQueryRecords ? (total + kMaxQueryRecords - 1) / kMaxQueryRecords : 1;
  HostBuf<Vote> votes;
  HostBuf<Posting> found;
  uint32_t used = 0;
  // Once the votes are full, further keys could only add reads.
  for (size_t i = 0; i < total && votes.size() < kMaxVotes;) {
    size_t j = i;
    while (j < total && rec[j].hash == rec[i].hash) ++j;
    const uint32_t key = rec[i].hash;
    const size_t first = i;
    i = j;
    // Keys kept when there are too many: a fixed pseudo-random share.
    if (stride > 1 && (key * 2654435761u) % stride != 0) continue;
    const size_t times = std::min<size_t>(j - first, kMaxTimesPerKey);
    used += uint32_t(times);
    if (quelt_error_t rc = source.get(source.data, key, &found, why)) return rc;
    const bool triplet = key >= kLmTripletKeyBase;
    for (size_t p = 0; p < found.size(); ++p) {
      for (size_t t = first; t < first + times; ++t) {
        const uint32_t tq = rec[t].time;
        for (int k = triplet ? 0 : kSpeedSteps; k <= (triplet ? kSpeedCount - 1 : kSpeedSteps); ++k) {
          if (votes.size() >= kMaxVotes) break;
          int32_t offset = int32_t(found[p].time) - int32_t(lround(speed_of(k) * tq));
          if (!votes.push({found[p].track, offset, uint16_t(tq), uint8_t(k), uint8_t(triplet)})) {
            return LOCALERR_NO_MEMORY;
          }
        }
      }
    }
  }
  if (votes.size() == 0 || used == 0) return 0;
  const Vote* v = votes.data();
  const size_t n = votes.size();
  // The densest window of two neighbouring bins of one (track, speed), and
  // the densest of any other track: the level chance reaches for this
  // query. The bin keys are sorted, so a bin's count is its run's length
  // and the bin after it, when it has votes, is the next run.
  uint32_t max_track = 0;
  for (size_t i = 0; i < n; ++i) max_track = std::max(max_track, v[i].track);
  uint32_t bits = 27;
  while (bits < 64 && (uint64_t(max_track) >> (bits - 27)) != 0) ++bits;
  HostBuf<uint64_t> keys, tmp;
  HostBuf<uint32_t> counts;
  if (!keys.resize(n) || !tmp.resize(n) || !counts.resize(kDigitCounts)) return LOCALERR_NO_MEMORY;
  for (size_t i = 0; i < n; ++i) keys[i] = bin_key(v[i].track, v[i].speed, bin_of(v[i].offset));
  radix_sort(keys.data(), tmp.data(), n, bits, counts.data());
  const uint64_t* k = keys.data();
  uint64_t best_key = 0;
  uint32_t best = 0, runner_up = 0;
  // Each track's densest window, met once as its runs end.
  auto close_track = [&](uint32_t window, uint64_t key) {
    if (window > best) {
      runner_up = std::max(runner_up, best);
      best = window;
      best_key = key;
    } else {
      runner_up = std::max(runner_up, window);
    }
  };
  uint64_t track = UINT64_MAX, track_key = 0;
  uint32_t track_best = 0;
  for (size_t i = 0; i < n;) {
    size_t j = i;
    while (j < n && k[j] == k[i]) ++j;
    size_t next = j;
    if (j < n && k[j] == k[i] + 1) {
      while (next < n && k[next] == k[j]) ++next;
    }
    const uint32_t window = uint32_t(next - i);
    if (k[i] >> 27 != track) {
      if (track != UINT64_MAX) close_track(track_best, track_key);
      track = k[i] >> 27;
      track_best = 0;
    }
    // Of equal windows of a track the one nearest the unchanged speed wins:
    // with few votes, ties are common, and a speed wrongly taken spoils
    // the fit of the true one.
    if (window > track_best || (window == track_best && speed_rank(k[i]) < speed_rank(track_key))) {
      track_best = window;
      track_key = k[i];
    }
    i = j;
  }
  if (track != UINT64_MAX) close_track(track_best, track_key);
  const uint32_t best_track = uint32_t(best_key >> 27);
  const uint32_t best_speed = uint32_t(best_key >> 24) & 0x7;
  const int32_t best_bin = int32_t(best_key & 0xFFFFFF) - (1 << 22);
  // Fit reference time = a + speed x query time to a window's votes, and
  // count the inliers of the fitted line among the track's votes at that
  // speed.
  struct Fit {
    uint32_t inliers = 0;
    double a = 0, speed = 1;
  };
  // The winning track's votes, gathered once: each fit below reads them
  // only, not every vote of the query.
  HostBuf<Vote> mine;
  for (size_t i = 0; i < n; ++i) {
    if (v[i].track == best_track && !mine.push(v[i])) return LOCALERR_NO_MEMORY;
  }
  auto fit = [&](uint32_t at_speed, int32_t at_bin) {
    Fit f;
    const double s0 = speed_of(int(at_speed));
    double sx = 0, sy = 0, sxx = 0, sxy = 0, m = 0;
    for (size_t i = 0; i < mine.size(); ++i) {
      const Vote& w = mine[i];
      if (w.speed != at_speed) continue;
      const int32_t b = bin_of(w.offset);
      if (b != at_bin && b != at_bin + 1) continue;
      double x = w.query_time;
      double y = w.offset + lround(s0 * w.query_time);
      sx += x;
      sy += y;
      sxx += x * x;
      sxy += x * y;
      m += 1;
    }
    if (m == 0) return f;
    f.speed = s0;
    const double var = sxx - sx * sx / m;
    if (m >= 4 && var > 100.0) f.speed = std::clamp((sxy - sx * sy / m) / var, s0 - 0.02, s0 + 0.02);
    f.a = (sy - f.speed * sx) / m;
    for (size_t i = 0; i < mine.size(); ++i) {
      const Vote& w = mine[i];
      if (w.speed != at_speed) continue;
      double y = w.offset + lround(s0 * w.query_time);
      if (fabs(y - (f.a + f.speed * w.query_time)) <= kInlierFrames) ++f.inliers;
    }
    return f;
  };
  // Of the track's windows as dense as the best (a short excerpt of music
  // that repeats often has several), the one whose line gathers the most
  // inliers.
  Fit chosen = fit(best_speed, best_bin);
  constexpr size_t kMaxTied = 8;
  size_t tied = 0;
  const uint64_t* from = std::lower_bound(k, k + n, uint64_t(best_track) << 27);
  for (const uint64_t* p = from; p < k + n && uint32_t(*p >> 27) == best_track && tied < kMaxTied;) {
    const uint64_t* q = p;
    while (q < k + n && *q == *p) ++q;
    const uint64_t* r = q;
    if (q < k + n && *q == *p + 1) {
      while (r < k + n && *r == *q) ++r;
    }
    if (uint32_t(r - p) == best && *p != best_key) {
      ++tied;
      Fit f = fit(uint32_t(*p >> 24) & 0x7, int32_t(*p & 0xFFFFFF) - (1 << 22));
      if (f.inliers > chosen.inliers) chosen = f;
    }
    p = q;
  }
  const uint32_t inliers = chosen.inliers;
  const double a = chosen.a, speed = chosen.speed;
  if (inliers < kStreamMinVotes || inliers < kStreamMinShare * used ||
      inliers < kRunnerUpFactor * runner_up + kRunnerUpMargin) {
    return 0;
  }
  out->track = best_track;
  out->position_s = std::max(0.0, a) * kStreamFrameSeconds;
  out->strength = uint32_t(std::min<uint64_t>(100, uint64_t(inliers) * 100 / used));
  out->speed = speed;
  return 0;
}

namespace {

// ---- file prints -----------------------------------------------------------

constexpr uint32_t kFileCandidates = 8;  // offsets checked by bit errors
constexpr int kFileSlack = 2;            // items either side of a candidate offset
// Accept rule: at least kFileMinOverlap items compared, a bit error rate
// at most min(kBerCap, 0.5 - kBerScale / sqrt(overlap)), and at least
// kChanceMargin below the query's chance level against the matched track:
// the mean bit error rate of its alignments away from the match
// (docs/local_catalog.md says how they were chosen). Audio whose items
// vary little (a narrow band, a held chord) lies closer than 0.5 to
// everything, so an absolute bar alone takes a near passage of another
// recording for a match.
constexpr uint32_t kFileMinOverlap = 16;
constexpr double kBerCap = 0.32;
constexpr double kBerScale = 1.4;
constexpr double kChanceMargin = 0.14;
constexpr int kChanceExclude = 4;         // items either side of the match left out of the chance level
constexpr uint32_t kChanceOffsets = 256;  // at most this many alignments measure it

struct Candidate {
  uint32_t track;
  int32_t offset;
  uint32_t votes;
};

quelt_error_t track_items(local_reads* db, uint32_t track, HostBuf<uint32_t>* out) {
  out->clear();
  return local_read_each(db, LOCAL_READ_TRACK_PRINT, {local_number_arg(track)}, [&](const local_row& row) {
    const uint8_t* p = nullptr;
    size_t bytes = 0;
    if (quelt_error_t rc = row.blob(0, &p, &bytes)) return rc;
    size_t count = bytes / 4;
    if (!out->resize(count)) return LOCALERR_NO_MEMORY;
    for (size_t i = 0; i < count; ++i) {
      (*out)[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
                  uint32_t(p[4 * i + 3]) << 24;
    }
    return quelt_error_t(0);
  });
}

// Bit errors of `q` against `ref` with q[i] at ref[i + d], and the number
// of items compared.
uint64_t bit_errors(const HostBuf<uint32_t>& q, const HostBuf<uint32_t>& ref, int d, uint32_t* overlap) {
  const int64_t from = std::max<int64_t>(0, -int64_t(d));
  const int64_t to = std::min<int64_t>(int64_t(q.size()), int64_t(ref.size()) - d);
  uint64_t errors = 0;
  for (int64_t i = from; i < to; ++i) errors += uint32_t(__builtin_popcount(q[size_t(i)] ^ ref[size_t(i + d)]));
  *overlap = to > from ? uint32_t(to - from) : 0;
  return errors;
}

// The mean bit error rate of `q` against `ref` over alignments that
// overlap at least half of `overlap` items and lie more than
// kChanceExclude items from `at`, spread evenly over at most
// kChanceOffsets of them; 0.5, what unrelated items give, when the track
// leaves no such alignment.
double chance_level(const HostBuf<uint32_t>& q, const HostBuf<uint32_t>& ref, int at, uint32_t overlap) {
  const int64_t need = std::max<int64_t>(kFileMinOverlap, overlap / 2);
  const int64_t lo = need - int64_t(q.size()), hi = int64_t(ref.size()) - need;
  if (hi < lo) return 0.5;
  const int64_t stride = std::max<int64_t>(1, (hi - lo + 1 + kChanceOffsets - 1) / kChanceOffsets);
  double sum = 0;
  uint32_t count = 0;
  for (int64_t d = lo; d <= hi; d += stride) {
    if (d >= at - kChanceExclude && d <= at + kChanceExclude) continue;
    uint32_t n = 0;
    const uint64_t errors = bit_errors(q, ref, int(d), &n);
    if (n == 0) continue;
    sum += double(errors) / (32.0 * n);
    ++count;
  }
  return count ? sum / count : 0.5;
}

quelt_error_t match_file(local_reads* db, const FilePrint& print, Match* out) {
  const size_t nq = print.items.size();
  HostBuf<Candidate> votes;
  HostBuf<Posting> found;
  for (size_t i = 0; i < nq && votes.size() < kMaxVotes; ++i) {
    bool common = false;
    if (quelt_error_t rc = postings(db, print.items[i] >> kFileKeyShift, kMaxPostings, &found, &common)) {
      return rc;
    }
    for (size_t p = 0; p < found.size() && votes.size() < kMaxVotes; ++p) {
      if (!votes.push({found[p].track, int32_t(found[p].time) - int32_t(i), 1})) return LOCALERR_NO_MEMORY;
    }
  }
  if (votes.size() == 0) return 0;
  Candidate* c = votes.data();
  std::sort(c, c + votes.size(), [](const Candidate& a, const Candidate& b) {
    return a.track != b.track ? a.track < b.track : a.offset < b.offset;
  });
  // Merge equal (track, offset) and keep the kFileCandidates best.
  size_t groups = 0;
  for (size_t i = 0; i < votes.size();) {
    size_t j = i;
    while (j < votes.size() && c[j].track == c[i].track && c[j].offset == c[i].offset) ++j;
    c[groups++] = {c[i].track, c[i].offset, uint32_t(j - i)};
    i = j;
  }
  const size_t keep = std::min<size_t>(groups, kFileCandidates);
  std::partial_sort(c, c + keep, c + groups, [](const Candidate& a, const Candidate& b) {
    return a.votes != b.votes ? a.votes > b.votes : a.track < b.track;
  });
  HostBuf<uint32_t> ref;
  double best_ber = 1;
  uint32_t best_overlap = 0;
  Candidate best{};
  for (size_t k = 0; k < keep; ++k) {
    if (quelt_error_t rc = track_items(db, c[k].track, &ref)) return rc;
    for (int d = c[k].offset - kFileSlack; d <= c[k].offset + kFileSlack; ++d) {
      uint32_t overlap = 0;
      const uint64_t errors = bit_errors(print.items, ref, d, &overlap);
      if (overlap < kFileMinOverlap) continue;
      double ber = double(errors) / (32.0 * overlap);
      if (ber < best_ber) {
        best_ber = ber;
        best_overlap = overlap;
        best = {c[k].track, d, 0};
      }
    }
  }
  if (best_overlap < kFileMinOverlap) return 0;
  if (best_ber > std::min(kBerCap, 0.5 - kBerScale / sqrt(double(best_overlap)))) return 0;
  if (quelt_error_t rc = track_items(db, best.track, &ref)) return rc;
  if (best_ber > chance_level(print.items, ref, best.offset, best_overlap) - kChanceMargin) return 0;
  out->track = best.track;
  out->position_s = std::max(0, best.offset) * kFileItemSeconds;
  out->strength = uint32_t(lround(std::max(0.0, 1.0 - 2.0 * best_ber) * 100));
  return 0;
}

// ---- the answer ------------------------------------------------------------

quelt_error_t add_match_values(quelt_kob_handle kob, const Match& m) {
  if (quelt_error_t rc = local_answer_number(kob, "quelt_val_match_position_ms", llround(m.position_s * 1000))) {
    return rc;
  }
  if (quelt_error_t rc = local_answer_number(kob, "quelt_val_match_strength", m.strength)) return rc;
  return local_answer_number(kob, "quelt_val_match_speed_permille", llround(m.speed * 1000));
}

quelt_error_t answer(local_reads* db, const local_query* q, const Match& m, quelt_kob_handle* out) {
  const bool tracks = strcmp(q->type, "quelt_lookup_type_track") == 0;
  if (!tracks && strcmp(q->type, "quelt_lookup_type_album") != 0) return local_search_none(q, out);
  // A track answer reads its own album; an album answer needs the album's id first.
  int64_t album = 0;
  if (!tracks) {
    uint32_t rows = 0;
    quelt_error_t rc = local_read_each(db, LOCAL_READ_TRACK_ALBUM_ID, {local_number_arg(m.track)},
                                       [&](const local_row& row) {
                                         album = row.integer(0);
                                         return quelt_error_t(0);
                                       },
                                       &rows);
    if (rc) return rc;
    if (rows == 0) return LOCALERR_NOT_FOUND;
  }
  KobRef response;
  if (quelt_error_t rc = local_answer_response(tracks ? "quelt_ctx_response_track" : "quelt_ctx_response_album",
                                               LOCAL_RESULT_SINGLE, response.out())) {
    return rc;
  }
  KobRef item;
  if (tracks) {
    if (quelt_error_t rc = local_answer_track(db, q, m.track, item.out())) return rc;
  } else {
    if (quelt_error_t rc = local_answer_album(db, q, album, m.track, true, item.out())) return rc;
  }
  if (quelt_error_t rc = add_match_values(item.get(), m)) return rc;
  if (quelt_error_t rc = local_answer_attach(response.get(), tracks ? "quelt_ctx_track!" : "quelt_ctx_album!",
                                             item.release())) {
    return rc;
  }
  if (quelt_error_t rc = local_answer_range(response.get(), 1, 1, 1)) return rc;
  *out = response.release();
  return 0;
}

}  // namespace

bool local_query_has_print(const local_query* q) {
  return (q->fpx_querydata && *q->fpx_querydata) || (q->arv_querydata && *q->arv_querydata);
}

quelt_error_t local_search_fingerprint(local_reads* db, const local_query* q, quelt_kob_handle* out) {
  Match m;
  LocalMessage why;
  quelt_error_t rc = 0;
  if (q->fpx_querydata && *q->fpx_querydata) {
    if (q->fpx_algname && *q->fpx_algname && strcasecmp(q->fpx_algname, "QLMK") != 0) {
      why.set("the local catalog holds QLMK stream prints; a \"%.40s\" print cannot be searched", q->fpx_algname);
      return local_record(LOCALERR_UNSUPPORTED, "lookup_execute", &why);
    }
    StreamPrint print;
    rc = local_stream_print_read(q->fpx_querydata, &print, &why);
    if (rc == 0) rc = local_match_stream(PostingSource{&local_reads_postings, db}, print, &m, &why);
  } else {
    FilePrint print;
    rc = local_file_print_read(q->arv_querydata, &print, &why);
    if (rc == 0) rc = match_file(db, print, &m);
  }
  if (rc) return why.empty() ? rc : local_record(rc, "lookup_execute", &why);
  if (!m.track) return local_search_none(q, out);
  return answer(db, q, m, out);
}

quelt_error_t local_search_fingerprint(StmtCache* db, const local_query* q, quelt_kob_handle* out) {
  local_sqlite_reads reads(db);
  return local_search_fingerprint(&reads, q, out);
}
