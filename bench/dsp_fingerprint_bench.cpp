// Fingerprinting speed of each kind of print against fpcalc on the same
// audio, in multiples of real time (seconds of audio per second of wall
// time, one thread). The WAV files come from the directory in
// QUELT_DSP_BENCH_DIR (scripts/bench_dsp_fp decodes real music there);
// without it two files of made-up music are written to a temporary
// directory. fpcalc decodes the file itself: BM_file_with_decoding does
// the same, the other kinds start from PCM in memory. Every timed result is checked: the file print must equal
// fpcalc's, every stream print must read back.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dsp_audio_file.h"
#include "fp_engine.h"
#include "fp_text.h"
#include "ratio_reporter.h"

// Times each kind of print over one shared set of audio. main fills g_audio with decoded PCM and
// the print fpcalc gives for each file, and this must be done before the benchmarks run, since
// they all loop over that list. fingerprint drives a session through create, write, end and build,
// while Keeper collects the blocks the session hands back through its callback. Each benchmark
// leaves an x_realtime counter, from which RealTimeReporter prints the closing comparison.
extern char** environ;

namespace {

const quelt_dsp_fingerprint_interface* g_fp = dsp_fingerprint_table();
constexpr double kFileSeconds = 120.0;

// One input file with its reference print. `pcm` is a plain byte buffer, so offsets and sizes into
// it count bytes, and `seconds` is the length decoded, not that of the whole file.
struct Audio {
  std::string path;
  std::string pcm;  // 16-bit interleaved, at most the first 120 s
  uint32_t rate = 0, channels = 0;
  double seconds = 0;
  std::string fpcalc_print;
};
std::vector<Audio> g_audio;
// Sum of `seconds` over g_audio: the audio one iteration of a whole-file benchmark covers.
double g_total_seconds = 0;

// The first 120 s of the file, decoded with FFmpeg's libraries.
bool load(const std::string& path, Audio* out) {
  dsp_audio_pcm pcm{};
  char message[512];
  if (dsp_audio_decode_file(path.c_str(), 0, kFileSeconds, &pcm, message, sizeof message) != 0) {
    fprintf(stderr, "dsp_fingerprint_bench: %s\n", message);
    return false;
  }
  out->path = path;
  out->rate = pcm.sample_rate;
  out->channels = pcm.channels;
  // Two bytes a sample: 120 s of 44,100 Hz stereo is 5,292,000 frames, or 21,168,000 bytes. The
  // copy has to come before dsp_audio_pcm_free.
  out->pcm.assign(reinterpret_cast<const char*>(pcm.samples), size_t(pcm.frames) * pcm.channels * 2);
  out->seconds = double(pcm.frames) / pcm.sample_rate;
  dsp_audio_pcm_free(&pcm);
  return true;
}

// Runs fpcalc on `path` and gives the text after "FINGERPRINT=".
std::string run_fpcalc(const std::string& path) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's write end; its standard error is discarded.
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
  std::string p = path;
  char arg0[] = "fpcalc", arg1[] = "-length", arg2[] = "120";
  char* argv[] = {arg0, arg1, arg2, p.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "fpcalc", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must be closed before reading, or read would never see the
  // end of the output and would hang. Reading to the end before waitpid also keeps the child from
  // blocking on a full pipe.
  close(pipefd[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(pipefd[0]);
  // Checked only now so that both pipe ends are closed on this path too; without a child there is
  // nothing to wait for.
  if (rc != 0) return "";
  int status = 0;
  waitpid(pid, &status, 0);
  size_t at = out.find("FINGERPRINT=");
  if (at == std::string::npos) return "";
  size_t end = out.find('\n', at);
  // 12 is the length of "FINGERPRINT=". For "DURATION=120\nFINGERPRINT=AQAB\n", `at` is 13 and
  // `end` is 29, so 29 - 13 - 12 = 4 characters are taken: "AQAB".
  return out.substr(at + 12, end == std::string::npos ? std::string::npos : end - at - 12);
}

// Collects one unbroken run of audio blocks for a build. It owns the blocks in `kept`; a block it
// does not keep is released in the callback at once.
struct Keeper {
  std::vector<quelt_dsp_fp_block> kept;
  uint32_t min_blocks = 0, max_blocks = 0;
  bool complete = false;
  static quelt_error_t callback(void* data, void*, quelt_dsp_fp_block block) {
    auto* k = static_cast<Keeper*>(data);
    const char* text = nullptr;
    // A block whose class cannot be read counts as not audio.
    bool audio = g_fp->dsp_fp_block_info_get(block, "quelt_dsp_datainfo_class", &text) == 0 && text[0] == '4';
    // Once complete, later blocks are only released, so the run chosen for the build no longer
    // changes.
    if (k->complete || !audio) {
      g_fp->dsp_fp_block_release(block);
      // A block that is not audio ends the run. With min_blocks 3, a run of three is complete,
      // while a run of two is dropped by the next line and collecting starts afresh. An empty run
      // never completes, even when min_blocks is 0.
      if (!k->complete && !audio && k->kept.size() >= k->min_blocks && !k->kept.empty()) k->complete = true;
      if (!k->complete && !audio) k->clear();
      return 0;
    }
    k->kept.push_back(block);
    if (k->kept.size() >= k->max_blocks) k->complete = true;
    return 0;
  }
  void clear() {
    for (quelt_dsp_fp_block b : kept) g_fp->dsp_fp_block_release(b);
    kept.clear();
  }
  ~Keeper() { clear(); }
};

// One session over `size` bytes of `a` from `offset`: writes in 64 KiB
// pieces until complete, ends and builds. Returns the print text.
std::string fingerprint(const Audio& a, uint32_t code, const char* config, uint32_t clamp, size_t offset, size_t size) {
  // An empty result means failure. It cannot pass for a match in BM_file, because main stops when
  // fpcalc gives an empty print.
  Keeper keeper;
  quelt_dsp_fp_session s = nullptr;
  if (g_fp->dsp_fp_create(nullptr, code, a.rate, 2, a.channels, config, &Keeper::callback, &keeper, &s)) return "";
  const char* text = nullptr;
  g_fp->dsp_fp_info_get(s, "quelt_dsp_info_minblockreq", &text);
  keeper.min_blocks = uint32_t(atoi(text));
  g_fp->dsp_fp_info_get(s, "quelt_dsp_info_maxblockreq", &text);
  // A `clamp` of 0 leaves the session's own maximum; any other value can only lower it.
  keeper.max_blocks = clamp ? std::min(clamp, uint32_t(atoi(text))) : uint32_t(atoi(text));
  // 150,000 bytes go in as 65,536, 65,536 and 18,928. Writing stops as soon as the keeper has its
  // run, so the rest of the excerpt costs no time.
  for (size_t at = offset; at < offset + size && !keeper.complete; at += 65536) {
    g_fp->dsp_fp_write(s, a.pcm.data() + at, uint32_t(std::min<size_t>(65536, offset + size - at)), 0);
  }
  uint32_t status = 0;
  g_fp->dsp_fp_end(s, &status);
  char* print = nullptr;
  std::string out;
  if (!keeper.kept.empty() &&
      g_fp->dsp_fp_build(s, keeper.kept.data(), uint32_t(keeper.kept.size()), &print) == 0) {
    out = print;
  }
  g_fp->dsp_fp_text_free(print);
  // The blocks go back while the session still exists; left to the destructor, they would be
  // released after it.
  keeper.clear();
  g_fp->dsp_fp_release(s);
  return out;
}

void BM_fpcalc(benchmark::State& state) {
  for (auto _ : state) {
    for (const Audio& a : g_audio) {
      std::string print = run_fpcalc(a.path);
      if (print != a.fpcalc_print) state.SkipWithError("fpcalc gave another print");
    }
  }
  // The library multiplies the value by the iterations and divides by the elapsed time: 240 s of
  // audio, 10 iterations in 2 s, gives 1200.
  state.counters["x_realtime"] = benchmark::Counter(g_total_seconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_file(benchmark::State& state) {
  for (auto _ : state) {
    for (const Audio& a : g_audio) {
      if (fingerprint(a, 1, nullptr, 0, 0, a.pcm.size()) != a.fpcalc_print) state.SkipWithError("file print differs from fpcalc's");
    }
  }
  state.counters["x_realtime"] = benchmark::Counter(g_total_seconds, benchmark::Counter::kIsIterationInvariantRate);
}

// The file print with the decoding of the file included, as fpcalc does
// it: FFmpeg hands the decoded pieces straight to the session.
std::string fingerprint_file_from_disk(const std::string& path) {
  struct Feed {
    Keeper keeper;
    quelt_dsp_fp_session session = nullptr;
    uint32_t channels = 0;
  } feed;
  uint32_t rate = 0, channels = 0;
  // The session is opened at the first piece, when the rate and channels
  // are known.
  struct Opener {
    // Points at the variables dsp_audio_decode_stream is given for the rate and channels, so the
    // callback reads what the decoder has stored there by then.
    Feed* feed;
    uint32_t* rate;
    uint32_t* channels;
  } opener{&feed, &rate, &channels};
  auto first = [](void* data, const int16_t* x, uint64_t frames) {
    auto* o = static_cast<Opener*>(data);
    Feed* f = o->feed;
    if (!f->session) {
      f->channels = *o->channels;
      if (g_fp->dsp_fp_create(nullptr, 1, *o->rate, 2, f->channels, nullptr, &Keeper::callback, &f->keeper, &f->session))
        return 1;
      // Fixed limits, where fingerprint asks the session for them; a change in the reported limits
      // is not picked up here.
      f->keeper.min_blocks = 1;
      f->keeper.max_blocks = 12;
    }
    g_fp->dsp_fp_write(f->session, x, uint32_t(frames * f->channels * 2), 0);
    // A nonzero return asks the decoder to stop, since further audio would not change the print.
    return f->keeper.complete ? 1 : 0;
  };
  char message[512];
  std::string out;
  if (dsp_audio_decode_stream(path.c_str(), 0, kFileSeconds, &rate, &channels, first, &opener, message,
                              sizeof message) == 0 && feed.session) {
    uint32_t status = 0;
    g_fp->dsp_fp_end(feed.session, &status);
    char* print = nullptr;
    if (g_fp->dsp_fp_build(feed.session, feed.keeper.kept.data(), uint32_t(feed.keeper.kept.size()), &print) == 0) {
      out = print;
    }
    g_fp->dsp_fp_text_free(print);
  }
  feed.keeper.clear();
  // The session is null when no piece arrived or it could not be created.
  if (feed.session) g_fp->dsp_fp_release(feed.session);
  return out;
}

void BM_file_with_decoding(benchmark::State& state) {
  for (auto _ : state) {
    for (const Audio& a : g_audio) {
      if (fingerprint_file_from_disk(a.path) != a.fpcalc_print) state.SkipWithError("file print differs from fpcalc's");
    }
  }
  state.counters["x_realtime"] = benchmark::Counter(g_total_seconds, benchmark::Counter::kIsIterationInvariantRate);
}

// A stream kind over every file, cut into back-to-back excerpts of
// `seconds`, each its own session.
void stream(benchmark::State& state, uint32_t code, const char* config, uint32_t clamp, double seconds) {
  double audio = 0;
  for (auto _ : state) {
    // Reset so that it holds one iteration's audio; the counter itself scales by the iterations.
    audio = 0;
    for (const Audio& a : g_audio) {
      size_t frame = size_t(a.channels) * 2;
      size_t step = size_t(seconds * a.rate) * frame;
      // Only whole excerpts are used. At 44,100 Hz stereo, 9 s is 1,587,600 bytes, so a 120 s file
      // gives 13 excerpts and its last 3 s are left out; `audio` therefore grows by 117, not 120.
      for (size_t at = 0; at + step <= a.pcm.size(); at += step) {
        std::string print = fingerprint(a, code, config, clamp, at, step);
        LmHeader header;
        LmPrint lm;
        if (print.empty() || lm_text_read(print.data(), print.size(), &header, &lm, nullptr, 0) != 0) {
          state.SkipWithError("stream print does not read back");
        }
        audio += seconds;
      }
    }
  }
  state.counters["x_realtime"] = benchmark::Counter(audio, benchmark::Counter::kIsIterationInvariantRate);
}
// The clamp limits the print to one block here and to two in BM_6stream; BM_streamfp_9s sets the
// length in its config instead.
void BM_3stream(benchmark::State& state) { stream(state, 4, nullptr, 1, 3.0); }
void BM_6stream(benchmark::State& state) { stream(state, 4, nullptr, 2, 6.0); }
void BM_streamfp_9s(benchmark::State& state) { stream(state, 30, "duration=9", 0, 9.0); }

// Wall time is needed because fpcalc works in a child process, whose CPU time is not counted here.
// UseRealTime also adds the "/real_time" suffix by which Finalize finds this benchmark.
BENCHMARK(BM_fpcalc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_file)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_file_with_decoding)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_3stream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_6stream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_streamfp_9s)->Unit(benchmark::kMillisecond)->UseRealTime();

// Real time per second of audio, so that kinds that take different
// amounts of audio compare: ratio = fpcalc's / ours.
class RealTimeReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps one speed per benchmark. Single runs overwrite each other until a median arrives, which
  // then stays: singles of 900, 1000 and 1100 leave 1100 first, then the median 1000.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      bool single = run.run_type == Run::RT_Iteration && !medians_.count(run.run_name.str());
      if (!median && !single) continue;
      if (median) medians_.insert(run.run_name.str());
      auto c = run.counters.find("x_realtime");
      if (c != run.counters.end()) rt_[run.run_name.str()] = c->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ref = rt_.find("BM_fpcalc/real_time");
    printf("\nMultiples of real time (one thread) and ratio to fpcalc (fpcalc time / ours per audio second):\n");
    for (const auto& [name, x] : rt_) {
      printf("  %-26s %7.0fx real time", name.c_str(), x);
      // Both values are speeds, so ours over fpcalc's equals fpcalc's time over ours: 1000 against
      // 200 prints 5.00x. If fpcalc was filtered out of the run, the ratio is omitted.
      if (ref != rt_.end() && name != ref->first) printf("   %6.2fx fpcalc", x / ref->second);
      printf("\n");
    }
  }

 private:
  std::map<std::string, double> rt_;
  std::set<std::string> medians_;
};

std::string write_synthetic(const std::string& dir, int index) {
  const uint32_t rate = 44100;
  // Seeded by the index, so the two files differ from each other but come out the same on each
  // run.
  std::mt19937 rng(uint32_t(index + 1));
  std::normal_distribution<float> noise(0.0f, 1.0f);
  size_t n = size_t(kFileSeconds * rate);
  std::vector<int16_t> pcm(n * 2);
  // A note every 0.25 s (harmonics, decay), a bass line, a noise tick.
  static const double kScale[] = {0, 2, 4, 7, 9, 12, 14, 16, 19, 21};
  double f = 220, bass = 55;
  for (size_t i = 0; i < n; ++i) {
    size_t in_note = i % (rate / 4);
    if (in_note == 0) {
      // Scale steps are semitones: 12 doubles 220 Hz to 440 Hz. The bass draws from the first five
      // steps only and so stays within an octave.
      f = 220.0 * std::pow(2.0, kScale[rng() % 10] / 12.0);
      bass = 55.0 * std::pow(2.0, kScale[rng() % 5] / 12.0);
    }
    double t = double(in_note) / rate;
    double v = 0;
    for (int h = 1; h <= 5; ++h) v += std::sin(2 * M_PI * f * h * t) / h;
    v = 0.25 * std::exp(-4 * t) * v + 0.15 * std::sin(2 * M_PI * bass * t) + (in_note < rate / 32 ? 0.05 * noise(rng) : 0);
    // Clamped before the cast, as converting an out-of-range double to int16_t is undefined.
    int16_t q = int16_t(std::clamp(v * 32767.0, -32768.0, 32767.0));
    pcm[2 * i] = q;
    pcm[2 * i + 1] = int16_t(q * 0.8);
  }
  std::string path = dir + "/synthetic" + std::to_string(index) + ".wav";
  FILE* out = fopen(path.c_str(), "wb");
  if (!out) return "";
  uint32_t bytes = uint32_t(pcm.size() * 2);
  // WAV fields are little-endian and these write the host's byte order, so the host must be
  // little-endian.
  auto u32 = [&](uint32_t v) { fwrite(&v, 4, 1, out); };
  auto u16 = [&](uint16_t v) { fwrite(&v, 2, 1, out); };
  fwrite("RIFF", 1, 4, out);
  // 36 counts the header bytes after this field: 4 for "WAVE", 24 for the format chunk and 8 for
  // the data chunk's header.
  u32(36 + bytes);
  fwrite("WAVEfmt ", 1, 8, out);
  u32(16), u16(1), u16(2), u32(rate), u32(rate * 4), u16(4), u16(16);
  fwrite("data", 1, 4, out);
  u32(bytes);
  fwrite(pcm.data(), 2, pcm.size(), out);
  fclose(out);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths;
  std::string made;
  if (const char* dir = getenv("QUELT_DSP_BENCH_DIR")) {
    if (DIR* d = opendir(dir)) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".wav") == 0) paths.push_back(std::string(dir) + "/" + name);
      }
      closedir(d);
    }
    // readdir gives no fixed order; sorting keeps the files in the same order between runs.
    std::sort(paths.begin(), paths.end());
  } else {
    char tmpl[] = "/tmp/dsp_fp_benchXXXXXX";
    if (mkdtemp(tmpl)) made = tmpl;
    for (int i = 0; i < 2 && !made.empty(); ++i) paths.push_back(write_synthetic(made, i));
  }
  for (const std::string& p : paths) {
    Audio a;
    if (!load(p, &a)) return 1;
    // The reference is made once, outside any timing.
    a.fpcalc_print = run_fpcalc(p);
    if (a.fpcalc_print.empty()) {
      fprintf(stderr, "dsp_fingerprint_bench: fpcalc (libchromaprint-tools) gave no print for %s\n", p.c_str());
      return 1;
    }
    g_total_seconds += a.seconds;
    g_audio.push_back(std::move(a));
  }
  if (g_audio.empty()) {
    fprintf(stderr, "dsp_fingerprint_bench: no audio (QUELT_DSP_BENCH_DIR holds no .wav file)\n");
    return 1;
  }
  printf("%zu files, %.0f s of audio\n", g_audio.size(), g_total_seconds);
  std::vector<char*> args = stable_ratio_args(argc, argv);
  int n = int(args.size()) - 1;
  benchmark::Initialize(&n, args.data());
  RealTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const Audio& a : g_audio) {
    // Only files made here are deleted, never those of QUELT_DSP_BENCH_DIR. They go first because
    // rmdir needs an empty directory.
    if (!made.empty()) unlink(a.path.c_str());
  }
  if (!made.empty()) rmdir(made.c_str());
  return 0;
}
