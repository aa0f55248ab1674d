// fp_identify_eval: fingerprints recordings into a catalog and identifies
// excerpts against it through the provider's lookup interface. Run by
// scripts/eval_identify.py (by hand, release flavour).
//
//   fp_identify_eval build CATALOG TRACKS
//       TRACKS: lines "ALBUM_QEUID NUMBER PATH"; every file is decoded,
//       printed in both kinds by the engine and stored against its track.
//       Prints "tracks N seconds S build_ms B".
//   fp_identify_eval query CATALOG QUERIES
//       QUERIES: lines "ID KIND SNR_DB PATH", KIND file or stream, SNR_DB
//       "-" or the white-noise ratio to add, PATH raw 16-bit stereo
//       44100 Hz. Prints per line "ID TRACK POSITION_MS STRENGTH
//       LATENCY_US" (TRACK 0: no match).
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "dsp_audio_file.h"
#include "quelt_dsp.h"
#include "quelt_dsp_interface.h"
#include "quelt_lookup_interface.h"
#include "quelt_lookup_local.h"
#include "quelt_manager.h"

namespace {

// Set once in main before build or query runs. quelt_dsp_start, the interface lookups and
// quelt_lookup_local_start take this same manager.
const quelt_manager_handle* g_manager = nullptr;
const quelt_dsp_fingerprint_interface* g_fp = nullptr;

// Collects the blocks a print session hands over, in the order they arrive. The static callback
// gets the Keep back through its data pointer, so the object must outlive the session. The blocks
// stay held here until print_of releases them.
struct Keep {
  std::vector<quelt_dsp_fp_block> blocks;
  static quelt_error_t take(void* data, void*, quelt_dsp_fp_block b) {
    static_cast<Keep*>(data)->blocks.push_back(b);
    return 0;
  }
};

// The print of all of `pcm` (16-bit interleaved) with algorithm `code`.
std::string print_of(uint32_t code, const char* config, const int16_t* pcm, uint64_t frames, uint32_t rate,
                     uint32_t channels) {
  // One session runs from create to release: the samples are written, the session is ended, the
  // kept blocks are built into text, then blocks and session are released. An empty string stands
  // for every failure to get a text, and query takes it as nothing to look up.
  Keep keep;
  quelt_dsp_fp_session s = nullptr;
  if (g_fp->dsp_fp_create(nullptr, code, rate, 2, channels, config, &Keep::take, &keep, &s) != 0) return "";
  // Writes 65536 frames at a time and the rest last: 150000 frames go in as 65536, 65536 and
  // 18928. The size passed to the write is in bytes, so a full stereo piece is 65536 * 2 * 2 =
  // 262144.
  const uint64_t step = 1 << 16;
  for (uint64_t at = 0; at < frames; at += step) {
    uint64_t n = std::min(step, frames - at);
    g_fp->dsp_fp_write(s, pcm + at * channels, uint32_t(n * channels * 2), 0);
  }
  uint32_t status = 0;
  // Ending comes before the blocks are read, so a block handed over during this call is still part
  // of the text.
  g_fp->dsp_fp_end(s, &status);
  char* text = nullptr;
  std::string out;
  // The text belongs to the engine, so it is copied into out before it is freed. With no blocks
  // the build is left out and out stays empty.
  if (!keep.blocks.empty() && g_fp->dsp_fp_build(s, keep.blocks.data(), uint32_t(keep.blocks.size()), &text) == 0) {
    out = text;
    g_fp->dsp_fp_text_free(text);
  }
  // Runs whether or not the build worked, and while the session that gave the blocks still exists.
  for (quelt_dsp_fp_block b : keep.blocks) g_fp->dsp_fp_block_release(b);
  g_fp->dsp_fp_release(s);
  return out;
}

// Works in two timed phases: t0 to t1 decodes and prints the files one by one, t1 to t2 stores the
// prints in a single call.
int build(const char* catalog, const char* list) {
  FILE* f = fopen(list, "r");
  if (!f) return fprintf(stderr, "cannot read %s\n", list), 1;
  char album[64], path[4096];
  unsigned number;
  double seconds = 0;
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::string> files, streams, albums;
  std::vector<unsigned> numbers;
  // The widths leave room for the terminator in each buffer. The path takes the rest of its line,
  // so it may contain spaces. Reading stops at the first entry that does not yield three fields.
  while (fscanf(f, "%63s %u %4095[^\n]", album, &number, path) == 3) {
    dsp_audio_pcm pcm{};
    char message[512];
    // A file that cannot be decoded is reported and passed over before anything is appended, which
    // keeps files, streams, albums and numbers aligned by index.
    if (dsp_audio_decode_file(path, 0, 0, &pcm, message, sizeof message) != 0) {
      fprintf(stderr, "skipped: %s\n", message);
      continue;
    }
    seconds += double(pcm.frames) / pcm.sample_rate;
    files.push_back(print_of(1, "", pcm.samples, pcm.frames, pcm.sample_rate, pcm.channels));
    // The stream print covers at most the first 1040 seconds, at 44100 Hz 45864000 frames, while
    // the file print above covers the whole recording.
    streams.push_back(print_of(9, "", pcm.samples, std::min<uint64_t>(pcm.frames, uint64_t(pcm.sample_rate) * 1040),
                               pcm.sample_rate, pcm.channels));
    albums.push_back(album);
    numbers.push_back(number);
    dsp_audio_pcm_free(&pcm);
  }
  fclose(f);
  auto t1 = std::chrono::steady_clock::now();
  std::vector<quelt_lookup_local_print> prints;
  // The pointers are taken only after the vectors are complete: a growing vector moves its
  // strings, and c_str() of a short string would then point to freed memory. The vectors must stay
  // unchanged until the store call returns.
  for (size_t i = 0; i < files.size(); ++i) {
    prints.push_back({nullptr, albums[i].c_str(), numbers[i], files[i].c_str(), streams[i].c_str()});
  }
  char message[1024];
  quelt_error_t rc = quelt_lookup_local_catalog_add_prints(catalog, prints.data(), uint32_t(prints.size()), message,
                                                           sizeof message);
  auto t2 = std::chrono::steady_clock::now();
  if (rc) return fprintf(stderr, "add_prints: %s\n", message), 1;
  printf("tracks %zu seconds %.0f print_ms %lld store_ms %lld\n", files.size(), seconds,
         (long long)std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count(),
         (long long)std::chrono::duration_cast<std::chrono::milliseconds>(t2 - t1).count());
  return 0;
}

// Reads samples in the machine's byte order. A file that cannot be opened gives an empty vector,
// as an empty file does.
std::vector<int16_t> read_raw(const char* path) {
  std::vector<int16_t> out;
  FILE* f = fopen(path, "rb");
  if (!f) return out;
  int16_t buf[8192];
  size_t n;
  while ((n = fread(buf, 2, 8192, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

// Noise power is signal power divided by 10^(dB/10). A signal with an rms of 1000 at 20 dB has
// power 1000000, so the noise gets 10000, an rms of 100. The clamp comes before the cast because a
// sum such as 32760 + 50 does not fit 16 bits.
void add_noise(std::vector<int16_t>* pcm, double snr_db, uint32_t seed) {
  double power = 0;
  for (int16_t v : *pcm) power += double(v) * v;
  power /= std::max<size_t>(1, pcm->size());
  double rms = sqrt(power / pow(10.0, snr_db / 10.0));
  std::mt19937 rng(seed);
  std::normal_distribution<double> d(0, rms);
  for (int16_t& v : *pcm) v = int16_t(std::clamp(v + d(rng), -32768.0, 32767.0));
}

int query(const char* catalog, const char* list) {
  if (quelt_lookup_local_start(g_manager, catalog) != 0) return fprintf(stderr, "cannot start on %s\n", catalog), 1;
  const void* table = nullptr;
  if (g_manager->interface_get(QUELT_IFACE_LOOKUP, QUELT_LOOKUP_CAP_LOCAL, 0, &table) != 0) return 1;
  auto* lk = static_cast<const quelt_lookup_interface*>(table);
  FILE* f = fopen(list, "r");
  if (!f) return 1;
  char id[128], kind[16], snr[16], path[4096];
  uint32_t seed = 1;
  while (fscanf(f, "%127s %15s %15s %4095[^\n]", id, kind, snr, path) == 4) {
    std::vector<int16_t> pcm = read_raw(path);
    // Each noisy query takes the next seed, so the same list gets the same noise on a repeated run
    // with the same library. Queries marked "-" do not advance it.
    if (strcmp(snr, "-") != 0) add_noise(&pcm, atof(snr), seed++);
    const uint64_t frames = pcm.size() / 2;
    const double secs = double(frames) / 44100;
    const bool file = strcmp(kind, "file") == 0;
    std::string text;
    if (file) {
      text = print_of(1, "", pcm.data(), frames, 44100, 2);
    } else if (secs < 2.9) {
      char config[64];
      // The duration is in whole seconds and at least 1. The added 0.01 lifts an excerpt cut
      // slightly short: 1.995 s gives 2, while 0.5 s gives 1.
      snprintf(config, sizeof config, "audio_quality=14,duration=%d", std::max(1, int(secs + 0.01)));
      text = print_of(30, config, pcm.data(), frames, 44100, 2);
    } else {
      text = print_of(4, "", pcm.data(), frames, 44100, 2);
    }
    uint32_t track = 0;
    long long pos = -1, strength = -1;
    // The clock starts after the print is made, so the latency covers the lookup from create to
    // release and not the fingerprinting.
    auto t0 = std::chrono::steady_clock::now();
    quelt_lookup_handle h = nullptr;
    quelt_kob_handle response = nullptr;
    // Without a text the lookup is left out, and the line still appears with track 0 and -1 for
    // position and strength, so every query read has its result line.
    if (!text.empty() && lk->lookup_create(lk, nullptr, nullptr, &h) == 0) {
      lk->lookup_add_request(h, "quelt_lookup_type_track", "TFD_1", file ? "tfd" : "audio-block", file ? 0 : 1);
      if (!file) lk->lookup_add_data(h, "TFD_1", "quelt_lookup_data_fpx_algname", "QLMK", 1);
      lk->lookup_add_data(h, "TFD_1", file ? "quelt_lookup_data_arv_querydata" : "quelt_lookup_data_fpx_querydata",
                          text.c_str(), 1);
      if (lk->lookup_execute(h, nullptr, nullptr) == 0 && lk->lookup_get_response(h, "TFD_1", &response) == 0) {
        quelt_kob_handle t = nullptr;
        if (quelt_manager_kob_child_get(response, "quelt_ctx_track!", 1, 0, &t) == 0 && t) {
          const char* v = nullptr;
          if (quelt_manager_kob_value_get(t, "quelt_val_track_number", 1, &v) == 0 && v) track = uint32_t(atoi(v));
          if (quelt_manager_kob_value_get(t, "quelt_val_match_position_ms", 1, &v) == 0 && v) pos = atoll(v);
          if (quelt_manager_kob_value_get(t, "quelt_val_match_strength", 1, &v) == 0 && v) strength = atoll(v);
          quelt_manager_kob_release(t);
        }
        quelt_manager_kob_release(response);
      }
      lk->lookup_release(h);
    }
    auto t1 = std::chrono::steady_clock::now();
    printf("%s %u %lld %lld %lld\n", id, track, pos, strength,
           (long long)std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count());
    // Flushed per query so that a reader on a pipe gets each result as it is made.
    fflush(stdout);
  }
  fclose(f);
  lk->interface_release(lk);
  quelt_lookup_local_stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fprintf(stderr, "usage: fp_identify_eval (build|query) CATALOG LIST\n"), 2;
  if (quelt_manager_start(&g_manager) != 0 || quelt_dsp_start(g_manager) != 0) return 1;
  const void* table = nullptr;
  if (g_manager->interface_get(QUELT_IFACE_DSP_FINGERPRINT, 0, 0, &table) != 0) return 1;
  g_fp = static_cast<const quelt_dsp_fingerprint_interface*>(table);
  int rc = strcmp(argv[1], "build") == 0 ? build(argv[2], argv[3]) : query(argv[2], argv[3]);
  // Taken down in reverse order of the start: the interface first, then the engine, then the
  // manager it was started with.
  g_fp->interface_release(g_fp);
  quelt_dsp_stop();
  quelt_manager_stop();
  return rc;
}
