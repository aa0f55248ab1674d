/*
 * listen_stream.c - `trackfind listen`: identifies audio that keeps coming
 * (raw PCM on standard input, or a file) in successive windows and prints
 * a line each time the recording heard changes.
 *
 * The last --window seconds of audio wait in a ring buffer; every --hop
 * seconds the ring's audio goes to a new fingerprint session of the query
 * and the fingerprint is looked up with find_tracks. Memory is the ring and
 * one read buffer, whatever the length of the input. Reading ends at the
 * input's end, at SIGINT or SIGTERM (a blocked read is cut short, as the
 * handlers are installed without SA_RESTART), or at a read error.
 */
#include "listen_stream.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "args.h"
#include "audio.h"
#include "command.h"
#include "identify.h"
#include "report.h"
#include "text.h"

/* Window bounds in microseconds: a stream print is made of 3 s blocks, and
 * a window past 30 s adds nothing a lookup needs. */
#define LISTEN_WINDOW_MIN_US 3000000ull
#define LISTEN_WINDOW_MAX_US 30000000ull
#define LISTEN_WINDOW_DEFAULT_US 6000000ull
#define LISTEN_HOP_MIN_US 500000ull
#define LISTEN_HOP_DEFAULT_US 3000000ull
/* Audio above this rate, or of 32 bits, is converted to 16 bits at this
 * rate, which keeps the ring small; the engine analyses far less. */
#define LISTEN_MAX_KEPT_RATE 48000u
/* The raw rates taken: the highest as identify takes it; below the lowest
 * a window's few samples hold nothing to identify, and the windows of a
 * few megabytes of input would number in the hundreds of thousands. */
#define LISTEN_MIN_RATE 1000u
#define LISTEN_MAX_RATE 10000000u

static const char kHelp[] =
    "usage: trackfind listen - --rate HZ --bits N --channels N [--window S] [--hop S]\n"
    "                         [--algorithm NAME]\n"
    "       trackfind listen FILE [options]\n"
    "Reads audio as it comes (raw PCM from standard input, for a live stream or\n"
    "a microphone piped through an audio tool, or a file), identifies the last\n"
    "--window seconds every --hop seconds, and prints a line each time the\n"
    "recording heard changes, \"no match\" included: where in the input the\n"
    "window starts, the track, its artist and album, where in the track the\n"
    "window starts and the match's strength (0-100).\n"
    "  --window S        seconds identified at a time, 3 to 30 (default 6)\n"
    "  --hop S           seconds between identifications, 0.5 to the window\n"
    "                    (default 3)\n"
    "  --algorithm NAME  6stream (default; prints of 6 s), 3stream, streamfp or file\n"
    "  --rate HZ, --bits N, --channels N  the format of raw PCM on standard input\n"
    "It stops at the end of the input, on SIGINT or SIGTERM, or at a read error.\n"
    "Exit status: 0 a recording was recognized, 3 none was, 1 a failure (after\n"
    "the lines so far), 2 a usage mistake.\n";

enum { kOptWindow, kOptHop, kOptAlgorithm, kOptRate, kOptBits, kOptChannels, kOptCount };
static const args_option kOptions[] = {
    [kOptWindow] = {"--window", "S"},       [kOptHop] = {"--hop", "S"},   [kOptAlgorithm] = {"--algorithm", "NAME"},
    [kOptRate] = {"--rate", "HZ"},          [kOptBits] = {"--bits", "N"}, [kOptChannels] = {"--channels", "N"},
};

static volatile sig_atomic_t g_stop;

static void on_stop(int signal_number) {
  (void)signal_number;
  g_stop = 1;
}

/* The stop signals' handlers, and what they replaced. */
typedef struct {
  struct sigaction old_int, old_term;
  int int_set, term_set;
} stop_signals;

/* Installs on_stop for SIGTERM, and for SIGINT unless the shell left it
 * ignored (a background job keeps ignoring it). */
static void stop_signals_install(stop_signals* s) {
  struct sigaction act;
  memset(s, 0, sizeof *s);
  memset(&act, 0, sizeof act);
  act.sa_handler = on_stop;
  sigemptyset(&act.sa_mask);
  act.sa_flags = 0; /* no SA_RESTART: a blocked read returns */
  g_stop = 0;
  if (sigaction(SIGINT, NULL, &s->old_int) == 0 && s->old_int.sa_handler != SIG_IGN) {
    s->int_set = sigaction(SIGINT, &act, NULL) == 0;
  }
  s->term_set = sigaction(SIGTERM, &act, &s->old_term) == 0;
}

static void stop_signals_restore(stop_signals* s) {
  if (s->int_set) sigaction(SIGINT, &s->old_int, NULL);
  if (s->term_set) sigaction(SIGTERM, &s->old_term, NULL);
}

static int usage(const char* text) { return report_usage("listen", "trackfind listen --help", text); }

/* What the command line asked for. */
typedef struct {
  const char* file; /* a path, or "-" */
  const char* algorithm;
  uint64_t window_us, hop_us;
  audio_format raw;
} request;

static int number(const args_parsed* p, int row, uint64_t min, uint64_t max, uint64_t* out) {
  char error[ARGS_ERROR_SIZE];
  if (!p->given[row]) return 0;
  if (args_number(kOptions[row].name, p->given[row], min, max, out, error, sizeof error) != 0) return usage(error);
  return 0;
}

static int parse(const args_parsed* p, request* r) {
  char error[ARGS_ERROR_SIZE], quoted[200];
  uint64_t rate = 0, bits = 0, channels = 0;
  int rc;
  memset(r, 0, sizeof *r);
  if (p->positional_count != 1) return usage("give one FILE, or - for raw PCM on standard input");
  r->file = p->positional[0];
  if (!*r->file) return usage("the FILE is empty; give an audio file, or - for raw PCM on standard input");
  r->algorithm = identify_algorithm("6stream");
  if (p->given[kOptAlgorithm] && !(r->algorithm = identify_algorithm(p->given[kOptAlgorithm]))) {
    text_quote(p->given[kOptAlgorithm], quoted, sizeof quoted);
    snprintf(error, sizeof error, "--algorithm '%s' is none of the algorithms; give 6stream, 3stream, streamfp or file",
             quoted);
    return usage(error);
  }
  r->window_us = LISTEN_WINDOW_DEFAULT_US;
  if (p->given[kOptWindow] && args_seconds("--window", p->given[kOptWindow], LISTEN_WINDOW_MIN_US,
                                           LISTEN_WINDOW_MAX_US, &r->window_us, error, sizeof error) != 0) {
    return usage(error);
  }
  r->hop_us = r->window_us < LISTEN_HOP_DEFAULT_US ? r->window_us : LISTEN_HOP_DEFAULT_US;
  if (p->given[kOptHop] &&
      args_seconds("--hop", p->given[kOptHop], LISTEN_HOP_MIN_US, r->window_us, &r->hop_us, error, sizeof error) != 0) {
    return usage(error);
  }
  if ((rc = number(p, kOptRate, LISTEN_MIN_RATE, LISTEN_MAX_RATE, &rate)) || (rc = number(p, kOptBits, 8, 32, &bits)) ||
      (rc = number(p, kOptChannels, 1, 2, &channels))) {
    return rc;
  }
  if (strcmp(r->file, "-") != 0) {
    if (rate || bits || channels) {
      return usage("--rate, --bits and --channels describe raw PCM on standard input ('-'); a file states its own "
                   "format, so leave them out");
    }
    return 0;
  }
  if (!rate || !bits || !channels) {
    return usage("raw PCM on standard input needs --rate, --bits and --channels (for CD audio: --rate 44100 "
                 "--bits 16 --channels 2)");
  }
  if (bits != 8 && bits != 16 && bits != 32) {
    snprintf(error, sizeof error,
             "--bits '%llu' is not 8, 16 or 32; give one of them (8 is unsigned, 16 and 32 signed little-endian)",
             (unsigned long long)bits);
    return usage(error);
  }
  if (isatty(STDIN_FILENO)) {
    return usage("standard input is a terminal; pipe raw PCM into it, for example from "
                 "`sox -d -t raw -r 44100 -b 16 -c 2 -e signed -`");
  }
  r->raw.rate = (uint32_t)rate;
  r->raw.bits = (uint32_t)bits;
  r->raw.channels = (uint32_t)channels;
  return 0;
}

/* ---- the ring of the last window ------------------------------------------ */

typedef struct {
  uint8_t* data;
  size_t frame_bytes;
  uint64_t capacity; /* frames: the window */
  uint64_t held;     /* frames held, at most the capacity */
  uint64_t head;     /* where the next frame goes */
} ring;

static void ring_put(ring* g, const uint8_t* frames, uint64_t count) {
  if (count >= g->capacity) {
    frames += (count - g->capacity) * g->frame_bytes;
    count = g->capacity;
  }
  while (count > 0) {
    uint64_t run = g->capacity - g->head < count ? g->capacity - g->head : count;
    memcpy(g->data + g->head * g->frame_bytes, frames, (size_t)(run * g->frame_bytes));
    frames += run * g->frame_bytes;
    count -= run;
    g->head = (g->head + run) % g->capacity;
    g->held = g->held + run > g->capacity ? g->capacity : g->held + run;
  }
}

/* ---- one identification ------------------------------------------------------ */

/* What a window was found to be. */
typedef struct {
  int matched;
  identify_match match;
} heard;

/* Writes the ring's frames, oldest first, to a new fingerprint session
 * and looks the print up. Returns 0 with *out set, or the exit status of
 * a failure (reported). */
static int identify_window(identify_session* s, const request* r, audio_format f, const ring* g, heard* out) {
  quelt_kob_handle response = NULL, item = NULL;
  quelt_error_t code;
  uint64_t start = (g->head + g->capacity - g->held) % g->capacity, left = g->held;
  uint8_t complete = 0;
  memset(out, 0, sizeof *out);
  code = quelt_trackfind_query_fingerprint_begin(s->query, r->algorithm, f.rate, f.bits, f.channels);
  if (code != 0) return report_failure("starting the fingerprint", code, NULL, NULL);
  while (left > 0 && !complete) {
    uint64_t run = g->capacity - start < left ? g->capacity - start : left;
    /* One second at a time keeps every write far below 4 GiB. */
    if (run > f.rate) run = f.rate;
    code = quelt_trackfind_query_fingerprint_write(s->query, g->data + start * g->frame_bytes,
                                                   (uint32_t)(run * g->frame_bytes), &complete);
    if (code != 0) return report_failure("writing audio to the fingerprint", code, NULL, NULL);
    start = (start + run) % g->capacity;
    left -= run;
  }
  if (!complete && (code = quelt_trackfind_query_fingerprint_end(s->query)) != 0) {
    return report_failure("ending the fingerprint", code, NULL, NULL);
  }
  code = quelt_trackfind_query_find_tracks(s->query, &response);
  /* Silence, or too little sound for a print, is heard as no recording. */
  if (code == QUELTWARN_INSUFFICIENT_AUDIO || code == QUELTERR_NO_INPUT) return 0;
  if (code != 0) return report_failure("identifying", code, NULL, NULL);
  if (quelt_manager_kob_child_get(response, "quelt_ctx_track!", 1, 0, &item) == 0 && item) {
    identify_match_read(item, 0, &out->match);
    out->matched = 1;
    quelt_manager_kob_release(item);
  }
  quelt_manager_kob_release(response);
  return 0;
}

/* Prints the line of a change at `time` seconds into the input. */
static void print_change(const heard* h, double time, int json) {
  if (json) {
    printf("{\"time\": %.3f, ", time);
    if (h->matched) {
      identify_match_json(stdout, &h->match);
    } else {
      printf("\"match\": false");
    }
    printf("}\n");
  } else if (!h->matched) {
    printf("%.3f s: no match\n", time);
  } else {
    printf("%.3f s: ", time);
    text_print(stdout, h->match.title, 0, 0);
    printf(" by ");
    text_print(stdout, h->match.artist[0] ? h->match.artist : "an unknown artist", 0, 0);
    if (h->match.album[0]) {
      printf(", on ");
      text_print(stdout, h->match.album, 0, 0);
    }
    printf(", at %.3f s in the track, strength %s\n", h->match.position,
           h->match.strength[0] ? h->match.strength : "unknown");
  }
  fflush(stdout);
}

/* ---- the command ------------------------------------------------------------- */

static int open_source(const request* r, int verbose, audio_source** out) {
  audio_error e;
  char what[300], name[200];
  int rc;
  if (strcmp(r->file, "-") == 0) {
    uint32_t want = 0;
    if (r->raw.bits > 16 || r->raw.rate > LISTEN_MAX_KEPT_RATE) {
      want = r->raw.rate > LISTEN_MAX_KEPT_RATE ? LISTEN_MAX_KEPT_RATE : r->raw.rate;
    }
    rc = audio_open_raw(STDIN_FILENO, r->raw, want, verbose, out, &e);
    snprintf(what, sizeof what, "reading standard input");
  } else {
    rc = audio_open_file(r->file, 0, verbose, out, &e);
    if (rc == 0 && audio_output_format(*out).rate > LISTEN_MAX_KEPT_RATE) {
      audio_close(*out);
      rc = audio_open_file(r->file, LISTEN_MAX_KEPT_RATE, verbose, out, &e);
    }
    text_cut(r->file, 150, name, sizeof name);
    snprintf(what, sizeof what, "reading %s", name);
  }
  if (rc != 0) {
    *out = NULL;
    return report_plain(what, e.why, e.advice[0] ? e.advice : NULL);
  }
  return 0;
}

int listen_stream_run(int argc, char** argv, char** positional, const identify_options* o) {
  args_parsed p;
  request r;
  identify_session s;
  stop_signals signals;
  audio_source* source = NULL;
  audio_format f;
  ring g;
  heard last, now;
  uint8_t* buffer = NULL;
  uint64_t window, hop, total = 0, next_at, done_at = 0;
  size_t step;
  int done = 0, status, printed = 0, recognized = 0;
  status = command_parse("listen", kHelp, argc, argv, kOptions, kOptCount, positional, &p, &done);
  if (done) return status;
  if ((status = parse(&p, &r)) != 0) return status;
  memset(&g, 0, sizeof g);
  memset(&s, 0, sizeof s);
  memset(&last, 0, sizeof last);
  if ((status = open_source(&r, o->verbose, &source)) != 0) return status;
  f = audio_output_format(source);
  window = r.window_us * f.rate / 1000000u;
  hop = r.hop_us * f.rate / 1000000u;
  if (window == 0) window = 1;
  if (hop == 0) hop = 1;
  step = f.rate / 10 + 1;
  g.frame_bytes = audio_frame_bytes(source);
  g.capacity = window;
  g.data = malloc((size_t)(window * g.frame_bytes));
  buffer = malloc(step * g.frame_bytes);
  if (!g.data || !buffer) {
    status = report_plain("reading the audio", "there was not enough memory", "free some memory, or give a shorter --window");
    goto out;
  }
  if ((status = identify_session_start(&s, o)) != 0) goto out;
  stop_signals_install(&signals);
  audio_set_interrupt(source, &g_stop);
  next_at = window;
  for (;;) {
    audio_error e;
    size_t got = 0, want = step;
    int at_end;
    if (next_at - total < want) want = (size_t)(next_at - total);
    if (g_stop) break;
    if (audio_read(source, buffer, want, &got, &e) != 0) {
      char what[300], name[200];
      text_cut(r.file, 150, name, sizeof name);
      snprintf(what, sizeof what, "reading %s at %.3f s", strcmp(r.file, "-") == 0 ? "standard input" : name,
               (double)total / f.rate);
      status = report_plain(what, e.why, e.advice[0] ? e.advice : NULL);
      break;
    }
    if (g_stop || audio_interrupted(source)) break;
    ring_put(&g, buffer, got);
    total += got;
    at_end = got == 0;
    /* A window is due every hop; at the end, the last audio not yet heard. */
    if (total == next_at || (at_end && total > done_at)) {
      if ((status = identify_window(&s, &r, f, &g, &now)) != 0) break;
      done_at = total;
      next_at = total + hop;
      if (!printed || now.matched != last.matched || (now.matched && strcmp(now.match.key, last.match.key) != 0)) {
        print_change(&now, (double)(total - g.held) / f.rate, o->json);
        if (ferror(stdout)) break; /* nobody reads the lines any more; main reports it */
        printed = 1;
        last = now;
      }
      recognized |= now.matched;
    }
    if (at_end) break;
  }
  audio_set_interrupt(source, NULL);
  stop_signals_restore(&signals);
  if (status == 0 && total == 0 && !g_stop) {
    status = report_plain(strcmp(r.file, "-") == 0 ? "reading standard input" : "reading the audio",
                          "the input holds no audio samples", "give audio, or check what feeds standard input");
  }
  if (status == 0) status = recognized ? EXIT_ANSWERED : IDENTIFY_EXIT_NO_MATCH;
out:
  identify_session_stop(&s);
  audio_close(source);
  free(g.data);
  free(buffer);
  return status;
}
