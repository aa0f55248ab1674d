// How identification from a stream print grows with the catalog: the
// latency of looking up a 5 s excerpt through the local provider's table
// against catalogs of 1,000 and 10,000 tracks, the index size per hour of
// audio, and the import speed of the prints.
//
// Catalogs: the tracks of Debian's warzone2100-music (real music, printed
// by the engine) on one album, plus filler tracks whose prints are
// generated with the statistics of the real ones: track lengths drawn from
// the real lengths; pairs and triplets per second as in the real prints;
// pair hashes from the real distributions of their three fields (anchor
// bin, bin step, frame step), triplet hashes from the real distributions
// of their time ratio and of their two frequency ratios taken together; a
// quarter of each filler print's hashes repeat one of its earlier hashes at
// another time, as a refrain does. So the postings per key are skewed as a
// real index's are, and the filler holds none of the real recordings.
//
// Queries: 5 s excerpts at random places of every real track (a fixed
// seed), clean, with white noise at 10 dB SNR, and 2 % faster and slower
// (resampled); printed before anything is timed. A query is right when the
// track and the start (within 0.5 s) are; the shares are printed with the
// latencies. Each iteration times one lookup (request, execute, response);
// repetitions of both sizes run in random interleaved order.
//
// The catalogs are built on the first run into QUELT_FP_BENCH_DIR
// (default /tmp/quelt_fp_index_bench) and reused after; building the
// 10,000-track one takes several minutes. Without the music package the
// benchmark says how to get it and exits. Run by hand:
//   build/release/bench/fp_index_bench
#include <benchmark/benchmark.h>
#include <math.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "catalog.h"
#include "dsp_audio_file.h"
#include "fp_print.h"
#include "fp_text.h"
#include "quelt_dsp.h"
#include "quelt_dsp_interface.h"
#include "quelt_lookup_interface.h"
#include "quelt_lookup_local.h"
#include "quelt_manager.h"
#include "ratio_reporter.h"

namespace {

constexpr const char kMusic[] = "/usr/share/games/warzone2100/music";
constexpr double kExcerptSeconds = 5;
constexpr uint32_t kPlacesPerTrack = 4;
constexpr uint32_t kTracksPerAlbum = 10;
constexpr double kFrameSeconds = 128.0 / 8000.0;
// Catalog sizes, 1,000 and 10,000 tracks unless --sizes=N[,N] says else.
std::vector<uint32_t> kSizes = {1000, 10000};

// Set once by main before a benchmark runs; BM_identify starts the provider with it and asks it
// for the lookup table.
const quelt_manager_handle* g_manager = nullptr;
// Has to be set before the first call of real(), because print_of makes its prints through it.
const quelt_dsp_fingerprint_interface* g_fp = nullptr;

// Ends the process at once, so callers need no path for going on after a failure, and half-filled
// entries in the static maps below are never seen by later code.
[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "fp_index_bench: %s\n", what);
  exit(1);
}

// Receives the blocks a fingerprint session hands out. The session gets the object's address as
// its callback data, so the object has to outlive the session; print_of releases the collected
// blocks.
struct Keep {
  std::vector<quelt_dsp_fp_block> blocks;
  static quelt_error_t take(void* data, void*, quelt_dsp_fp_block b) {
    static_cast<Keep*>(data)->blocks.push_back(b);
    return 0;
  }
};

// The print of 16-bit `pcm` (`rate`, `channels`) with algorithm `code`.
std::string print_of(uint32_t code, const std::vector<int16_t>& pcm, uint32_t rate, uint32_t channels) {
  Keep keep;
  quelt_dsp_fp_session s = nullptr;
  if (g_fp->dsp_fp_create(nullptr, code, rate, 2, channels, "", &Keep::take, &keep, &s) != 0) return "";
  // The step counts samples, while the write takes bytes, hence n * 2: a full step is 131,072
  // samples or 262,144 bytes. As a power of two it splits no frame of mono or stereo audio between
  // two writes.
  const size_t step = 1 << 17;
  for (size_t at = 0; at < pcm.size(); at += step) {
    size_t n = std::min(step, pcm.size() - at);
    g_fp->dsp_fp_write(s, pcm.data() + at, uint32_t(n * 2), 0);
  }
  uint32_t status = 0;
  g_fp->dsp_fp_end(s, &status);
  char* text = nullptr;
  std::string out;
  // With no blocks, or when the build fails, the result stays the empty string. The text is copied
  // into out before the engine's own copy is freed.
  if (!keep.blocks.empty() && g_fp->dsp_fp_build(s, keep.blocks.data(), uint32_t(keep.blocks.size()), &text) == 0) {
    out = text;
    g_fp->dsp_fp_text_free(text);
  }
  // The blocks are released only after the build has read them, and before the session they came
  // from.
  for (quelt_dsp_fp_block b : keep.blocks) g_fp->dsp_fp_block_release(b);
  g_fp->dsp_fp_release(s);
  return out;
}

// `pcm` of `ch` channels played `speed` times as fast, by linear
// interpolation.
std::vector<int16_t> resample(const std::vector<int16_t>& pcm, uint32_t ch, double speed) {
  std::vector<int16_t> out;
  const size_t frames = pcm.size() / ch;
  // The bound keeps frame i + 1 inside the input, which the interpolation reads. The output has
  // about frames / speed frames: 48,000 frames at 1.02 give 47,058.
  for (double at = 0; at + 1 < double(frames); at += speed) {
    size_t i = size_t(at);
    // The weight of the later frame: position 2.04 takes 0.96 of frame 2 and 0.04 of frame 3. The
    // result lies between the two samples, so it fits 16 bits without clamping.
    double w = at - double(i);
    for (uint32_t c = 0; c < ch; ++c) {
      out.push_back(int16_t(lround(pcm[ch * i + c] * (1 - w) + pcm[ch * (i + 1) + c] * w)));
    }
  }
  return out;
}

// Measures the mean square of the samples and adds Gaussian noise whose variance is that power
// divided by 10^(snr_db / 10); at 10 dB the noise has a tenth of the signal's power. The same seed
// gives the same noise, and the divisor of at least 1 covers empty input.
void add_noise(std::vector<int16_t>* pcm, double snr_db, uint32_t seed) {
  double power = 0;
  for (int16_t v : *pcm) power += double(v) * v;
  power /= std::max<size_t>(1, pcm->size());
  std::mt19937 rng(seed);
  std::normal_distribution<double> d(0, sqrt(power / pow(10.0, snr_db / 10.0)));
  // The sum is clamped before the cast, since a loud sample plus noise can leave the 16-bit range.
  for (int16_t& v : *pcm) v = int16_t(std::clamp(v + d(rng), -32768.0, 32767.0));
}

// One excerpt already printed, with the answer expected for it. start_s is the place in the
// unchanged track, also for the excerpts played faster or slower, and condition indexes
// kConditions and the arrays of Tally.
struct Query {
  std::string text;
  uint32_t track;  // of the real tracks, from 1
  double start_s;
  int condition;
};
// The order is fixed by the values of c in real(): 1 adds noise, 2 speeds up, 3 slows down.
const char* const kConditions[] = {"clean", "noise 10 dB", "speed +2 %", "speed -2 %"};

// What the real prints say about prints in general.
struct PrintStats {
  std::vector<uint32_t> frames;  // track lengths
  double pairs_per_frame = 0, triplets_per_frame = 0;
  // Repeats are kept, so a uniform draw follows the observed frequency: a value that makes up 300
  // of 1,000 entries is drawn three times in ten.
  std::vector<uint32_t> f1, df, dt, ratio, fbfc;  // observed field values, drawn from uniformly
};

// streams, seconds and stats.frames run in parallel, one entry per file in sorted order.
// Query::track is that index plus 1.
struct Real {
  std::vector<std::string> streams;
  std::vector<double> seconds;
  std::vector<Query> queries;
  PrintStats stats;
};

// Decodes and prints the whole music set on the first call and keeps the result for the life of
// the process, so references into it stay valid. Needs g_fp.
Real& real() {
  static Real r = [] {
    Real out;
    std::vector<std::string> files;
    std::error_code ec;
    // Errors go into ec instead of being thrown. A missing directory therefore just leaves files
    // empty, which leads to the message below.
    for (auto it = std::filesystem::recursive_directory_iterator(kMusic, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().extension() == ".opus") files.push_back(it->path().string());
    }
    // Directory order is not specified. The sorted order decides track numbers, albums and the
    // random draws, and these have to agree with a catalog stored by an earlier run.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
      fail("no music in /usr/share/games/warzone2100/music: install Debian's warzone2100-music "
           "(sudo apt-get install warzone2100-music) and run again");
    }
    std::mt19937 rng(7);
    uint64_t pairs = 0, triplets = 0, frames = 0;
    for (const std::string& f : files) {
      dsp_audio_pcm pcm{};
      char message[512];
      if (dsp_audio_decode_file(f.c_str(), 0, 0, &pcm, message, sizeof message) != 0) fail(message);
      const uint32_t rate = pcm.sample_rate, ch = pcm.channels;
      // A copy of the samples, so that the decoder's buffer can be freed before the slow printing
      // starts.
      std::vector<int16_t> all(pcm.samples, pcm.samples + pcm.frames * ch);
      const double secs = double(pcm.frames) / rate;
      dsp_audio_pcm_free(&pcm);
      std::string text = print_of(9, all, rate, ch);
      LmHeader header;
      LmPrint print;
      if (lm_text_read(text.data(), text.size(), &header, &print, message, sizeof message) != 0) fail(message);
      out.stats.frames.push_back(header.frames);
      frames += header.frames;
      pairs += print.pairs.size();
      triplets += print.triplets.size();
      for (size_t i = 0; i < print.pairs.size(); ++i) {
        // A pair hash is split into the bits above 13, seven bits and the low six. For example
        // 84613 gives 10, 42 and 5, as 10 * 8192 + 42 * 64 + 5 = 84613. filler_print packs the
        // fields with the same shifts, so the two must change together.
        uint32_t h = print.pairs[i].hash;
        out.stats.f1.push_back(h >> 13);
        out.stats.df.push_back(h >> 6 & 0x7F);
        out.stats.dt.push_back(h & 0x3F);
      }
      for (size_t i = 0; i < print.triplets.size(); ++i) {
        uint32_t h = print.triplets[i].hash;
        out.stats.ratio.push_back(h >> 14);
        // The low 14 bits stay one value: drawing their parts separately would make combinations
        // that the real prints do not contain.
        out.stats.fbfc.push_back(h & 0x3FFF);
      }
      out.streams.push_back(std::move(text));
      out.seconds.push_back(secs);
      const uint32_t number = uint32_t(out.streams.size());
      // Tracks of 20 s or less get no queries. For the others the start lies between 2 s and 10 s
      // before the end, so the 7 s cut below stays inside: in a track of 180 s it starts at 170 s
      // at the latest and ends by 177 s.
      for (uint32_t k = 0; k < kPlacesPerTrack && secs > 20; ++k) {
        const double start = std::uniform_real_distribution<double>(2, secs - 10)(rng);
        // Rounded down to a whole frame before multiplying by the channels, so the cut begins with
        // the first channel.
        const size_t from = size_t(start * rate) * ch;
        // Cuts 7 s for a 5 s excerpt because speeding up shortens it: at 1.02 about 6.86 s remain,
        // still enough for the resize below to cut and never to pad with silence.
        const std::vector<int16_t> part(all.begin() + from, all.begin() + from + size_t(7 * rate) * ch);
        for (int c = 0; c < 4; ++c) {
          std::vector<int16_t> x = c == 2 ? resample(part, ch, 1.02) : c == 3 ? resample(part, ch, 0.98) : part;
          // The factor 16 leaves room for k, so each place in each track has its own noise: track
          // 3, place 2 gets seed 50. The noise level is set over the full 7 s, before the cut.
          if (c == 1) add_noise(&x, 10, uint32_t(number * 16 + k));
          x.resize(size_t(kExcerptSeconds * rate) * ch);
          // Excerpts are printed with code 4, whole tracks above with code 9. The four conditions
          // of a place follow one another, so a query's index modulo 4 is its condition.
          out.queries.push_back({print_of(4, x, rate, ch), number, start, c});
        }
      }
    }
    // Densities over all frames together, so a long track weighs more than a short one.
    out.stats.pairs_per_frame = double(pairs) / frames;
    out.stats.triplets_per_frame = double(triplets) / frames;
    return out;
  }();
  return r;
}

// A filler track's print, from the statistics of the real ones.
std::string filler_print(const PrintStats& st, uint32_t seed) {
  // The print depends only on the seed and the statistics, so a rebuilt catalog gets the same
  // filler.
  std::mt19937 rng(seed);
  // The list must not be empty, as size() - 1 would wrap round.
  auto pick = [&](const std::vector<uint32_t>& v) { return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)]; };
  LmHeader header;
  header.code = 9;
  header.weakbits = 9;
  header.frames = pick(st.frames);
  LmPrint print;
  std::uniform_int_distribution<uint32_t> when(0, header.frames - 1);
  std::uniform_real_distribution<double> u(0, 1);
  // The density scales with the drawn length: 2.5 pairs a frame over 10,000 frames make 25,000
  // pairs.
  const size_t pairs = size_t(st.pairs_per_frame * header.frames), triplets = size_t(st.triplets_per_frame * header.frames);
  for (size_t i = 0; i < pairs; ++i) {
    // The first 17 hashes are fresh draws. After that about one in four copies an earlier entry,
    // chosen by position, so a hash that already occurs often is copied more often. The index
    // reaches only up to i - 1, and the copy gets a time of its own.
    uint32_t h = i > 16 && u(rng) < 0.25 ? print.pairs[std::uniform_int_distribution<size_t>(0, i - 1)(rng)].hash
                                         : pick(st.f1) << 13 | pick(st.df) << 6 | pick(st.dt);
    if (!print.pairs.push({h, when(rng)})) fail("out of memory");
  }
  for (size_t i = 0; i < triplets; ++i) {
    uint32_t h = i > 16 && u(rng) < 0.25 ? print.triplets[std::uniform_int_distribution<size_t>(0, i - 1)(rng)].hash
                                         : pick(st.ratio) << 14 | pick(st.fbfc);
    if (!print.triplets.push({h, when(rng)})) fail("out of memory");
  }
  auto by_time = [](const LmRecord& a, const LmRecord& b) { return a.time < b.time; };
  // Times were drawn at random, so the records are put in time order before they are written. This
  // has to wait until the loops are done, though the copying there would work on any order.
  std::sort(print.pairs.data(), print.pairs.data() + print.pairs.size(), by_time);
  std::sort(print.triplets.data(), print.triplets.data() + print.triplets.size(), by_time);
  char* text = nullptr;
  if (lm_text_write(header, print, &text) != 0) fail("cannot write a filler print");
  std::string out(text);
  mem_free(text);
  return out;
}

// Albums of ten tracks: the real ones first (`real` true), then the filler.
std::string album_qeuid(uint32_t album, bool real_music) {
  // Eight fixed digits and eight of the number make 16 characters and the terminator. Real album 3
  // becomes 0100000000E00003 and filler album 12 becomes 010000000010000C. Even a million tracks
  // are only 100,000 albums, so filler numbers stay below the real ones.
  char q[17];
  snprintf(q, sizeof q, "01000000%08X", (real_music ? 0xE00000u : 0x100000u) + album);
  return q;
}

// Builds the import text for exactly `tracks` tracks. The strings are put in without escaping, so
// titles and names must hold no quotes or backslashes. catalog(), store and identify rely on the
// same numbering of albums and tracks.
std::string catalog_json(uint32_t tracks) {
  const Real& r = real();
  std::string j = "{\"format\":\"quelt-local-catalog\",\"version\":1,\"contributors\":[{\"id\":\"WZ\",\"name\":\"Warzone "
                  "2100 Project\"},{\"id\":\"FL\",\"name\":\"Filler\"}],\"albums\":[";
  auto album = [&](const std::string& qeuid, const std::string& title, const char* artist,
                   const std::vector<double>& secs) {
    // Offsets at 75 per second, starting at 150, with the end of the last track as the final
    // entry: two tracks of 200 s give 150,15150,30150. The running sum stays a double, so the
    // rounding of one track does not add to the next.
    std::string toc = "150", list;
    double at = 150;
    for (size_t i = 0; i < secs.size(); ++i) {
      at += secs[i] * 75;
      toc.append(",").append(std::to_string(int64_t(at)));
      if (i) list.append(",");
      list.append("{\"title\":\"").append(title).append(" ").append(std::to_string(i + 1));
      list.append("\",\"duration_ms\":").append(std::to_string(int64_t(secs[i] * 1000))).append("}");
    }
    std::string a = "{\"qeuid\":\"";
    a.append(qeuid).append("\",\"title\":\"").append(title).append("\",\"artist\":\"").append(artist);
    a.append("\",\"discs\":[{\"toc\":[").append(toc).append("],\"tracks\":[").append(list).append("]}]}");
    return a;
  };
  for (uint32_t a = 0; a * kTracksPerAlbum < r.seconds.size(); ++a) {
    // The last album may be shorter: 43 real tracks make four albums of ten and one of three.
    std::vector<double> secs(r.seconds.begin() + a * kTracksPerAlbum,
                             r.seconds.begin() + std::min<size_t>(r.seconds.size(), (a + 1) * kTracksPerAlbum));
    if (a) j.append(",");
    j.append(album(album_qeuid(a, true), "Warzone " + std::to_string(a), "WZ", secs));
  }
  // Unsigned, so `tracks` must be at least the number of real tracks; catalog() checks this before
  // it calls.
  const uint32_t filler = tracks - uint32_t(r.seconds.size());
  for (uint32_t a = 0; a * kTracksPerAlbum < filler; ++a) {
    // Filler tracks are all listed with 200 s whatever length their print has. The hours in the
    // summary come from the stored prints and not from these durations.
    std::vector<double> secs(std::min(kTracksPerAlbum, filler - a * kTracksPerAlbum), 200.0);
    // The comma can always come first, because real() ends the run when there is no music and so
    // at least one real album precedes.
    j.append(",").append(album(album_qeuid(a, false), "Filler " + std::to_string(a), "FL", secs));
  }
  j.append("]}");
  return j;
}

// What the summary needs to know about one catalog on disk. Hours and bytes are read from the
// database in each run, while import_s comes from the build or from the file that a past build
// left.
struct Catalog {
  std::string path;
  double hours = 0;
  double import_s = 0;  // storing every print, real and filler
  std::map<std::string, double> bytes;  // per table
};

// Sums the frames of the stored prints at 0.016 s each, so 225,000 frames are one hour. total()
// gives 0 for an empty table, and a failed open or query gives 0 too.
double track_hours(const std::string& path) {
  sqlite3* db = nullptr;
  double frames = 0;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT total(stream_frames) FROM track_print", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      frames = sqlite3_column_double(s, 0);
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return frames * kFrameSeconds / 3600;
}

// Returns the catalog for a size, building it if needed and remembering it for later calls.
// References to elements of a std::map survive later insertions, so callers may keep the result
// while other sizes are added.
Catalog& catalog(uint32_t tracks) {
  static std::map<uint32_t, Catalog> made;
  auto found = made.find(tracks);
  if (found != made.end()) return found->second;
  Catalog& c = made[tracks];
  const char* dir = getenv("QUELT_FP_BENCH_DIR");
  std::string base = dir && *dir ? dir : "/tmp/quelt_fp_index_bench";
  mkdir(base.c_str(), 0755);
  c.path = base + "/catalog_" + std::to_string(tracks) + ".db";
  // This file is written only after all the prints are stored, so its presence marks a finished
  // catalog. A build that was interrupted leaves none, and the next run deletes the database and
  // starts again.
  const std::string stamp = c.path + ".import_s";
  if (FILE* f = fopen(stamp.c_str(), "r")) {
    if (fscanf(f, "%lf", &c.import_s) != 1) c.import_s = 0;
    fclose(f);
  } else {
    const Real& r = real();
    if (tracks < r.streams.size()) fail("a catalog holds every real track: give --sizes of at least their number");
    remove(c.path.c_str());
    char message[1024];
    if (quelt_lookup_local_catalog_import_text(c.path.c_str(), catalog_json(tracks).c_str(), "bench.json", message,
                                               sizeof message) != 0) {
      fail(message);
    }
    fprintf(stderr, "fp_index_bench: building the %u-track catalog in %s\n", tracks, c.path.c_str());
    double stored = 0;
    // Adds up only the time inside the provider's call. Generating the filler prints takes long as
    // well and must not count as import speed.
    auto store = [&](std::vector<quelt_lookup_local_print>& prints) {
      auto t0 = std::chrono::steady_clock::now();
      if (quelt_lookup_local_catalog_add_prints(c.path.c_str(), prints.data(), uint32_t(prints.size()), message,
                                                sizeof message) != 0) {
        fail(message);
      }
      stored += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    std::vector<quelt_lookup_local_print> prints;
    std::vector<std::string> real_albums;
    // All the strings are in place before the next loop takes their c_str(). Growing the vector in
    // between could move them and leave dangling pointers in prints.
    for (size_t i = 0; i < r.streams.size(); ++i) real_albums.push_back(album_qeuid(uint32_t(i / kTracksPerAlbum), true));
    for (size_t i = 0; i < r.streams.size(); ++i) {
      // Track numbers start at 1 within each album: stream 23 is track 4 of album 2.
      prints.push_back({nullptr, real_albums[i].c_str(), uint32_t(i % kTracksPerAlbum + 1), nullptr,
                        r.streams[i].c_str()});
    }
    store(prints);
    const uint32_t filler = tracks - uint32_t(r.streams.size());
    for (uint32_t a = 0; a * kTracksPerAlbum < filler; ++a) {
      const std::string qeuid = album_qeuid(a, false);
      std::vector<std::string> texts;
      for (uint32_t t = 0; t < kTracksPerAlbum && a * kTracksPerAlbum + t < filler; ++t) {
        // In a 10,000-track catalog the product stays below 2^32 and t below 10, so each filler
        // track gets a seed of its own, the same in every build.
        texts.push_back(filler_print(r.stats, 1000003u * a + t));
      }
      prints.clear();
      // A loop of its own, because the pointers may be taken only when texts no longer grows.
      for (size_t t = 0; t < texts.size(); ++t) prints.push_back({nullptr, qeuid.c_str(), uint32_t(t + 1), nullptr, texts[t].c_str()});
      store(prints);
      if (a % 100 == 99) fprintf(stderr, "  %u tracks, %.0f s storing\n", (a + 1) * kTracksPerAlbum, stored);
    }
    c.import_s = stored;
    if (FILE* f = fopen(stamp.c_str(), "w")) {
      fprintf(f, "%.3f\n", stored);
      fclose(f);
    }
  }
  c.hours = track_hours(c.path);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(c.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    // dbstat is a virtual table that SQLite has only when built with it. Without it the prepare
    // fails, bytes stays empty and the summary shows sizes of 0.
    if (sqlite3_prepare_v2(db, "SELECT name, sum(pgsize) FROM dbstat GROUP BY name", -1, &s, nullptr) == SQLITE_OK) {
      while (sqlite3_step(s) == SQLITE_ROW) {
        c.bytes[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))] = sqlite3_column_double(s, 1);
      }
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return c;
}

// Per size: every timed lookup's wall time, and the rights per condition.
struct Tally {
  std::vector<double> seconds;
  uint32_t right[4] = {0}, asked[4] = {0};
};
// Kept outside the benchmark function, which runs anew for each repetition, so that the
// percentiles cover all repetitions together.
std::map<uint32_t, Tally> g_tally;

// One lookup of `q`: true when it names the right track and start.
bool identify(const quelt_lookup_interface* lk, const Query& q, double* seconds) {
  auto t0 = std::chrono::steady_clock::now();
  quelt_lookup_handle h = nullptr;
  quelt_kob_handle response = nullptr;
  if (lk->lookup_create(lk, nullptr, nullptr, &h) != 0) fail("lookup_create failed");
  lk->lookup_add_request(h, "quelt_lookup_type_track", "TFD_1", "audio-block", 1);
  lk->lookup_add_data(h, "TFD_1", "quelt_lookup_data_fpx_algname", "QLMK", 1);
  lk->lookup_add_data(h, "TFD_1", "quelt_lookup_data_fpx_querydata", q.text.c_str(), 1);
  if (lk->lookup_execute(h, nullptr, nullptr) != 0 || lk->lookup_get_response(h, "TFD_1", &response) != 0) {
    fail("a lookup failed");
  }
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The clock has stopped by now: taking the answer apart is not part of the measured latency.
  bool right = false;
  quelt_kob_handle t = nullptr;
  // An answer without a track is a wrong answer and not a failure, so right simply stays false.
  if (quelt_manager_kob_child_get(response, "quelt_ctx_track!", 1, 0, &t) == 0 && t) {
    const char* number = nullptr;
    const char* pos = nullptr;
    const char* album = nullptr;
    quelt_manager_kob_value_get(t, "quelt_val_track_number", 1, &number);
    quelt_manager_kob_value_get(t, "quelt_val_match_position_ms", 1, &pos);
    quelt_manager_kob_value_get(t, "quelt_val_album_qeuid", 1, &album);
    // Back to counting from 0, to undo the numbering of the catalog: query track 24 gives i = 23,
    // so album 2 and track 4 are expected. The comparison has to be done before t is released,
    // since it reads strings obtained from it.
    const uint32_t i = q.track - 1;
    right = number && pos && album && album_qeuid(i / kTracksPerAlbum, true) == album &&
            uint32_t(atoi(number)) == i % kTracksPerAlbum + 1 && fabs(atof(pos) - q.start_s * 1000) <= 500;
    quelt_manager_kob_release(t);
  }
  quelt_manager_kob_release(response);
  lk->lookup_release(h);
  return right;
}

// Starts the provider on the catalog of this size and stops it at the end, so that the next run
// can open another one. All of the setup lies outside the loop, and only the time identify reports
// counts.
void BM_identify(benchmark::State& state) {
  const uint32_t tracks = uint32_t(state.range(0));
  Catalog& c = catalog(tracks);
  const std::vector<Query>& queries = real().queries;
  if (quelt_lookup_local_start(g_manager, c.path.c_str()) != 0) fail("cannot start the provider");
  const void* table = nullptr;
  if (g_manager->interface_get(QUELT_IFACE_LOOKUP, QUELT_LOOKUP_CAP_LOCAL, 0, &table) != 0) fail("no provider");
  auto* lk = static_cast<const quelt_lookup_interface*>(table);
  double ignored = 0;
  // A step of 7 visits all four conditions, as indexes 0, 7, 14 and 21 leave 0, 3, 2 and 1 modulo
  // 4. These lookups do not enter the tally.
  for (size_t i = 0; i < 8; ++i) identify(lk, queries[i * 7 % queries.size()], &ignored);  // warm the connection
  Tally& tally = g_tally[tracks];
  size_t next = 0;
  for (auto _ : state) {
    const Query& q = queries[next++ % queries.size()];
    double secs = 0;
    bool right = identify(lk, q, &secs);
    // Hands over the time measured inside identify, which the benchmark uses because main
    // registers it with UseManualTime.
    state.SetIterationTime(secs);
    tally.seconds.push_back(secs);
    tally.asked[q.condition]++;
    tally.right[q.condition] += right;
  }
  // The table belongs to the provider, so it is given back before the provider stops.
  lk->interface_release(lk);
  quelt_lookup_local_stop();
}

// The reference store: a flat file of sorted postings beside the catalog,
// mapped into memory: a directory of (key, count, offset) sorted by key,
// then each key's postings as (track, time) pairs of 32-bit numbers. It
// holds exactly the postings print_post holds (keys past their cap left
// out), so both searches vote over the same evidence.
struct FlatIndex {
  // Written to the file as raw memory and read back through the mapping, 16 bytes an entry.
  // Changing the members changes the file format, and files from earlier runs would no longer fit.
  struct Dir {
    uint32_t key, n;
    uint64_t offset;  // in postings from the start of the postings
  };
  const uint8_t* map = nullptr;
  size_t bytes = 0;
  // Points into map, as postings does, so both are valid only while the mapping exists.
  const Dir* dir = nullptr;
  uint32_t keys = 0;
  const Posting* postings = nullptr;
  // Stays 0 when the file was already there.
  double build_s = 0;

  // Looks up one key for the matcher, in the callback form that PostingSource takes. A key that is
  // not in the directory is no error: it returns 0 with out empty, and only a failed append
  // reports lack of memory.
  static quelt_error_t get(void* data, uint32_t key, HostBuf<Posting>* out, LocalMessage*) {
    const FlatIndex* f = static_cast<const FlatIndex*>(data);
    out->clear();
    const Dir* d = std::lower_bound(f->dir, f->dir + f->keys, key, [](const Dir& a, uint32_t k) { return a.key < k; });
    if (d == f->dir + f->keys || d->key != key) return 0;
    return out->append(f->postings + d->offset, d->n) ? 0 : QUELT_ERR(0x82, QUELT_CODE_NO_MEMORY);
  }
};

// Gives the mapped file for a size, writing it from the catalog's print_post when it does not
// exist. Calls catalog() first, so it may set off the whole catalog build.
FlatIndex& flat(uint32_t tracks) {
  static std::map<uint32_t, FlatIndex> made;
  auto found = made.find(tracks);
  if (found != made.end()) return found->second;
  FlatIndex& f = made[tracks];
  const Catalog& c = catalog(tracks);
  const std::string path = c.path + ".flat";
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    auto t0 = std::chrono::steady_clock::now();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(c.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) fail("cannot read a catalog");
    sqlite3_stmt* s = nullptr;
    // ORDER BY key gives the directory the order that the binary search in get needs.
    sqlite3_prepare_v2(db, "SELECT key, n, postings FROM print_post WHERE postings IS NOT NULL ORDER BY key", -1, &s,
                       nullptr);
    std::vector<FlatIndex::Dir> dir;
    // The directory comes first in the finished file, but its size is known only after the last
    // row. So the postings go to a file of their own and are appended afterwards, without holding
    // them all in memory.
    const std::string body = path + ".body";
    FILE* out = fopen(body.c_str(), "wb");
    if (!out) fail("cannot write the flat index");
    HostBuf<Posting> p;
    uint64_t at = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      const uint32_t n = uint32_t(sqlite3_column_int64(s, 1));
      if (local_postings_decode(static_cast<const uint8_t*>(sqlite3_column_blob(s, 2)),
                                size_t(sqlite3_column_bytes(s, 2)), n, &p) != 0) {
        fail("a postings row cannot be read");
      }
      // The offset counts postings and not bytes: keys with 3, 5 and 2 postings get the offsets 0,
      // 3 and 8.
      dir.push_back({uint32_t(sqlite3_column_int64(s, 0)), n, at});
      fwrite(p.data(), sizeof(Posting), p.size(), out);
      at += n;
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    fclose(out);
    FILE* whole = fopen(path.c_str(), "wb");
    uint64_t count = dir.size();
    fwrite(&count, 8, 1, whole);
    fwrite(dir.data(), sizeof(FlatIndex::Dir), dir.size(), whole);
    FILE* in = fopen(body.c_str(), "rb");
    std::vector<char> buf(1 << 20);
    size_t got;
    while ((got = fread(buf.data(), 1, buf.size(), in)) > 0) fwrite(buf.data(), 1, got, whole);
    fclose(in);
    fclose(whole);
    remove(body.c_str());
    f.build_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0 || fstat(fd, &st) != 0) fail("cannot open the flat index");
  f.bytes = size_t(st.st_size);
  void* m = mmap(nullptr, f.bytes, PROT_READ, MAP_SHARED, fd, 0);
  // A mapping stays valid after its descriptor is closed.
  close(fd);
  if (m == MAP_FAILED) fail("cannot map the flat index");
  f.map = static_cast<const uint8_t*>(m);
  uint64_t count = 0;
  memcpy(&count, f.map, 8);
  f.keys = uint32_t(count);
  // The 8-byte count is followed by the entries and these by the postings: with 1,000 keys the
  // postings start at byte 16,008. The 8 bytes in front also keep the 64-bit offsets aligned.
  f.dir = reinterpret_cast<const FlatIndex::Dir*>(f.map + 8);
  f.postings = reinterpret_cast<const Posting*>(f.map + 8 + count * sizeof(FlatIndex::Dir));
  return f;
}

// Keyed by store and size, such as "sqlite/1000" or "flat/1000"; summary() has to build the same
// strings to find the entries.
std::map<std::string, Tally> g_vote_tally;

// One search of `q` straight through the matcher over `source`, in one
// read transaction of `db` when there is one (as the provider does).
bool vote(const PostingSource& source, sqlite3* db, const Query& q, double* seconds) {
  auto t0 = std::chrono::steady_clock::now();
  StreamPrint print;
  LocalMessage why;
  Match m;
  // Without it each SELECT would open and close a read transaction of its own, which would add
  // locking to every key looked up. The time of BEGIN and COMMIT is part of the measurement.
  if (db) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  if (local_stream_print_read(q.text.c_str(), &print, &why) != 0 || local_match_stream(source, print, &m, &why) != 0) {
    fail("a search failed");
  }
  if (db) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return m.track != 0;
}

// The matcher over the catalog's print_post (own) or the flat file
// (reference); right here means that something matched: the track's
// number is checked by identify_5s.
void BM_vote(benchmark::State& state, bool use_flat) {
  const uint32_t tracks = uint32_t(state.range(0));
  const Catalog& c = catalog(tracks);
  const std::vector<Query>& queries = real().queries;
  // Each run opens its own connection, also for the flat file, where the search itself does not
  // touch it.
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(c.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) fail("cannot read a catalog");
  StmtCache* cache = new StmtCache(db);
  // Function and data go together: get expects a FlatIndex and local_catalog_postings the
  // statement cache. The matcher is the same in both cases, so the difference in time comes from
  // fetching the postings.
  PostingSource source = use_flat ? PostingSource{&FlatIndex::get, &flat(tracks)}
                                  : PostingSource{&local_catalog_postings, cache};
  double ignored = 0;
  sqlite3* txn = use_flat ? nullptr : db;
  for (size_t i = 0; i < 8; ++i) vote(source, txn, queries[i * 7 % queries.size()], &ignored);
  Tally& tally = g_vote_tally[std::string(use_flat ? "flat/" : "sqlite/") + std::to_string(tracks)];
  size_t next = 0;
  for (auto _ : state) {
    const Query& q = queries[next++ % queries.size()];
    double secs = 0;
    bool matched = vote(source, txn, q, &secs);
    state.SetIterationTime(secs);
    tally.seconds.push_back(secs);
    tally.asked[q.condition]++;
    tally.right[q.condition] += matched;
  }
  // The cache was made on this connection, and sqlite3_close refuses to close one that still has
  // prepared statements, so the cache goes first.
  delete cache;
  sqlite3_close(db);
}

// Takes its own copy, as it sorts. The index is p times the size, rounded down and capped at the
// last entry: of 200 values, 0.5 picks index 100, 0.99 picks 198 and 1.0 picks 199, the maximum.
// Empty input gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Prints the tables from the tallies once all benchmarks have run. catalog() and flat() only
// return what main has already prepared.
void summary() {
  printf("\nPer lookup of a %.0f s excerpt, wall time of every timed lookup over all repetitions (ms)\n",
         kExcerptSeconds);
  printf("%8s %6s | %8s %8s %8s | %s\n", "tracks", "hours", "p50", "p99", "max", "right per condition");
  for (uint32_t n : kSizes) {
    // The subscript adds an empty tally when a filter kept this benchmark from running; the row
    // then shows zeros.
    const Tally& t = g_tally[n];
    const Catalog& c = catalog(n);
    printf("%8u %6.1f | %8.2f %8.2f %8.2f |", n, c.hours, percentile(t.seconds, 0.5) * 1e3,
           percentile(t.seconds, 0.99) * 1e3, percentile(t.seconds, 1.0) * 1e3);
    for (int k = 0; k < 4; ++k) {
      printf(" %s %.1f %%", kConditions[k], t.asked[k] ? 100.0 * t.right[k] / t.asked[k] : 0.0);
    }
    printf("\n");
  }
  // Compares the first and the last size in the order given; sizes between them are left out.
  if (kSizes.size() > 1) {
    const double m0 = percentile(g_tally[kSizes.front()].seconds, 0.5);
    const double m1 = percentile(g_tally[kSizes.back()].seconds, 0.5);
    printf("growth of the median, %u -> %u tracks: %.2fx\n", kSizes.front(), kSizes.back(), m0 > 0 ? m1 / m0 : 0.0);
  }
  printf("\nThe matcher alone (print read, postings, votes) over the catalog's print_post and over the flat\n"
         "file of sorted postings (the reference); ratio = reference p50 / own p50\n");
  for (uint32_t n : kSizes) {
    const Tally& own = g_vote_tally["sqlite/" + std::to_string(n)];
    const Tally& ref = g_vote_tally["flat/" + std::to_string(n)];
    // The ratio printed is r / o, so above 1 the catalog's own table is faster: 2 ms against 3 ms
    // for the flat file gives 1.50x.
    const double o = percentile(own.seconds, 0.5), r = percentile(ref.seconds, 0.5);
    printf("%8u tracks: print_post p50 %.2f p99 %.2f | flat p50 %.2f p99 %.2f | %.2fx;"
           " flat file %.2f MB/h (8 bytes a posting)\n",
           n, o * 1e3, percentile(own.seconds, 0.99) * 1e3, r * 1e3, percentile(ref.seconds, 0.99) * 1e3,
           o > 0 ? r / o : 0.0, flat(n).bytes / catalog(n).hours / 1e6);
  }
  printf("\nIndex size per hour of audio (MB/h) and import of the prints\n");
  for (uint32_t n : kSizes) {
    const Catalog& c = catalog(n);
    // Bytes per hour of audio in units of a million bytes, with 0 for a table that has no entry.
    auto mb = [&](const char* table) {
      auto it = c.bytes.find(table);
      return it == c.bytes.end() ? 0.0 : it->second / c.hours / 1e6;
    };
    printf("%8u tracks: print_post %.2f  track_print %.2f  print_item %.2f  total %.2f MB/h;"
           " storing %.1f tracks/s (%.0f s)\n",
           n, mb("print_post"), mb("track_print"), mb("print_item"),
           mb("print_post") + mb("track_print") + mb("print_item"), n / std::max(1e-9, c.import_s), c.import_s);
  }
}

}  // namespace

// Takes out --sizes, prepares the data for all sizes, then registers and runs the benchmarks and
// prints the summary. The option is removed first because the benchmark library does not know it.
int main(int argc, char** argv) {
  std::vector<char*> own;
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "--sizes=", 8) == 0) {
      kSizes.clear();
      for (const char* p = argv[i] + 8; *p;) {
        char* end = nullptr;
        unsigned long n = strtoul(p, &end, 10);
        if (end == p || n == 0 || n > 1000000) fail("--sizes takes track counts of 1 to 1000000, comma-separated");
        kSizes.push_back(uint32_t(n));
        // Steps over one comma. Any other character stays in place, so the next strtoul reads no
        // digits there and the run fails: "1000x" is refused.
        p = *end == ',' ? end + 1 : end;
      }
    } else {
      own.push_back(argv[i]);
    }
  }
  argc = int(own.size());
  argv = own.data();
  // The order matters: printing needs the engine, and the engine is started on the manager.
  if (quelt_manager_start(&g_manager) != 0 || quelt_dsp_start(g_manager) != 0) fail("cannot start the manager");
  const void* table = nullptr;
  if (g_manager->interface_get(QUELT_IFACE_DSP_FINGERPRINT, 0, 0, &table) != 0) fail("no fingerprint engine");
  g_fp = static_cast<const quelt_dsp_fingerprint_interface*>(table);
  // Builds or opens every catalog and flat file now, so that minutes of preparation do not fall
  // into the first benchmark. The next line does the same for the queries.
  for (uint32_t n : kSizes) flat(n);
  const size_t per_rep = real().queries.size();
  for (uint32_t n : kSizes) {
    // The iteration count equals the number of queries, and each run starts at query 0, so a
    // repetition asks every query exactly once and the shares per condition rest on the same set.
    benchmark::RegisterBenchmark("identify_5s", BM_identify)
        ->Arg(n)
        ->Iterations(benchmark::IterationCount(per_rep))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("vote_print_post", BM_vote, false)
        ->Arg(n)
        ->Iterations(benchmark::IterationCount(per_rep))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("vote_flat", BM_vote, true)
        ->Arg(n)
        ->Iterations(benchmark::IterationCount(per_rep))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  std::vector<char*> args = stable_ratio_args(argc, argv);
  int count = int(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  summary();
  // Shuts down in reverse order of the start: the table first, then the engine, then the manager.
  g_fp->interface_release(g_fp);
  quelt_dsp_stop();
  quelt_manager_stop();
  return 0;
}
