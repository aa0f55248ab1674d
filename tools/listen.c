/*
 * listen.c - `trackfind fingerprint` and `trackfind classify`; see listen.h.
 *
 * The audio goes to the query in pieces, as an application that records
 * or streams would write it. Reading stops when the module says the
 * fingerprint is complete, when the input ends, or at the length limit, so
 * an endless input ends too.
 */
#include "listen.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "args.h"
#include "audio.h"
#include "command.h"
#include "quelt_dsp.h"
#include "quelt_manager.h"
#include "quelt_trackfind.h"
#include "report.h"
#include "text.h"

/* The engine's highest sample rate. */
#define LISTEN_MAX_RATE 10000000u
/* The longest --start and --length, in seconds. */
#define LISTEN_MAX_SECONDS 1000000u
/* Without --length, at most this much audio is read. */
#define LISTEN_DEFAULT_LIMIT_S 3600u
/* The classifier analyses 44100 Hz audio and answers every half second. */
#define CLASSIFY_RATE 44100u
/* Half a second at CLASSIFY_RATE: 22050 / 44100 = 0.5. classify_feed uses it both as the read size
   and as the test for printing a row, so it has to change together with the rate. */
#define CLASSIFY_STEP 22050u
/* Frames per write of the fingerprint command. */
#define FINGERPRINT_STEP 4096u

/* ---- the command line ---------------------------------------------------- */

/* Rows of both commands' option tables; the fifth row is --duration for
 * fingerprint and --threshold for classify. */
enum { kAlgorithm, kStart, kLength, kWeakbits, kFifth, kRate, kBits, kChannels, kOptionCount };

/* Shares its row numbers with kClassifyOptions and differs from it in the fifth row alone. That
   lets parse_request serve both commands with one set of indexes. */
static const args_option kFingerprintOptions[kOptionCount] = {
    [kAlgorithm] = {"--algorithm", "NAME"}, [kStart] = {"--start", "S"},
    [kLength] = {"--length", "S"},          [kWeakbits] = {"--weakbits", "N"},
    [kFifth] = {"--duration", "S"},         [kRate] = {"--rate", "HZ"},
    [kBits] = {"--bits", "N"},              [kChannels] = {"--channels", "N"},
};

/* The fifth row holds a fraction here and a number of seconds in the other table, so code that
   reads kFifth must also look at which command is running. */
static const args_option kClassifyOptions[kOptionCount] = {
    [kAlgorithm] = {"--algorithm", "NAME"}, [kStart] = {"--start", "S"},
    [kLength] = {"--length", "S"},          [kWeakbits] = {"--weakbits", "N"},
    [kFifth] = {"--threshold", "X"},        [kRate] = {"--rate", "HZ"},
    [kBits] = {"--bits", "N"},              [kChannels] = {"--channels", "N"},
};

typedef struct {
  const char* name; /* as the command line gives it */
  const char* full; /* the module's name */
  /* parse_request refuses a row with 0 here when the command is classify. */
  int classifies;   /* the classifier runs beside it */
} algorithm_row;

static const algorithm_row kAlgorithms[] = {
    {"file", QUELT_TRACKFIND_FP_FILE, 0},
    {"streamfp", QUELT_TRACKFIND_FP_STREAMFP, 0},
    {"3stream", QUELT_TRACKFIND_FP_3STREAM, 1},
    {"6stream", QUELT_TRACKFIND_FP_6STREAM, 1},
};

/* What the command line asked for. */
typedef struct {
  const char* command; /* "fingerprint" or "classify" */
  const char* help;    /* "trackfind fingerprint --help" */
  const char* file;    /* a path, or "-" */
  const algorithm_row* algorithm;
  uint64_t start_us;
  uint64_t length_us; /* 0: not given */
  unsigned weakbits;  /* 0: not given */
  unsigned duration;  /* seconds; 0: not given */
  char threshold[32]; /* "" when not given */
  /* Filled for "-" alone; for a file it stays zero, since the decoder finds the format itself. */
  audio_format raw;
} request;

/* Hands back the exit status of the report, so a failed check can report and return in one
   statement. */
static int usage(const request* r, const char* text) { return report_usage(r->command, r->help, text); }

/* Accepts the short name as well as the module's full name. The result points into the static
   table, so two results can be compared by address; the tests against find_algorithm("file") and
   find_algorithm("streamfp") depend on that. */
static const algorithm_row* find_algorithm(const char* name) {
  size_t k;
  for (k = 0; k < sizeof kAlgorithms / sizeof kAlgorithms[0]; ++k) {
    if (strcmp(name, kAlgorithms[k].name) == 0 || strcmp(name, kAlgorithms[k].full) == 0) return &kAlgorithms[k];
  }
  return NULL;
}

/* A threshold: a decimal fraction above 0 and at most 1. */
static int parse_threshold(const request* r, const char* text, char* out, size_t size) {
  char error[ARGS_ERROR_SIZE];
  char quoted[200];
  uint64_t millionths = 0;
  /* The same digits as a time: 0.325 reads as 325000 millionths. */
  if (args_seconds("--threshold", text, 1, 1000000, &millionths, error, sizeof error) != 0) {
    /* The message args_seconds left in `error` is overwritten, because the user gave a fraction
       and not a time. */
    text_quote(text, quoted, sizeof quoted);
    snprintf(error, sizeof error, "--threshold '%s' is not a fraction above 0 and at most 1; give one such as 0.5",
             quoted);
    return usage(r, error);
  }
  /* The module gets a fixed form with six decimals, whatever the user's spelling: 325000 becomes
     "0.325000" and 1000000 becomes "1.000000". */
  snprintf(out, size, "%llu.%06llu", (unsigned long long)(millionths / 1000000),
           (unsigned long long)(millionths % 1000000));
  return 0;
}

/* Reads one number option into *out when given. */
static int number_option(const request* r, const args_parsed* p, int row, const args_option* table, uint64_t min,
                         uint64_t max, uint64_t* out) {
  char error[ARGS_ERROR_SIZE];
  /* *out is left as it was when the option is absent, and may still hold the number of an earlier
     option. Callers therefore look at `given` before they use it. */
  if (!p->given[row]) return 0;
  if (args_number(table[row].name, p->given[row], min, max, out, error, sizeof error) != 0) return usage(r, error);
  return 0;
}

/* Returns 0, or reports the first mistake found and returns its exit status. `r` must come zeroed
   apart from its command and help text, since fields of absent options are not written and their 0
   or "" means "not given". `table` must be the one the options were parsed with, because the
   messages take the flag names from it. */
static int parse_request(const args_parsed* p, const args_option* table, int classify, request* r) {
  char error[ARGS_ERROR_SIZE];
  char quoted[200];
  uint64_t number = 0;
  int rc;
  if (p->positional_count == 0) return usage(r, "give an audio FILE, or - for raw PCM on standard input");
  if (p->positional_count > 1) {
    text_quote(p->positional[1], quoted, sizeof quoted);
    snprintf(error, sizeof error, "give one FILE; '%s' is one too many", quoted);
    return usage(r, error);
  }
  r->file = p->positional[0];
  if (!*r->file) return usage(r, "the FILE is empty; give an audio file, or - for raw PCM on standard input");
  /* The default for classify has to be a row the classifier runs beside: the check on `classifies`
     below is made for a name from the command line alone. */
  r->algorithm = find_algorithm(classify ? "3stream" : "file");
  if (p->given[kAlgorithm]) {
    r->algorithm = find_algorithm(p->given[kAlgorithm]);
    text_quote(p->given[kAlgorithm], quoted, sizeof quoted);
    if (!r->algorithm) {
      snprintf(error, sizeof error, "--algorithm '%s' is none of the algorithms; give %s", quoted,
               classify ? "3stream or 6stream" : "file, streamfp, 3stream or 6stream");
      return usage(r, error);
    }
    if (classify && !r->algorithm->classifies) {
      snprintf(error, sizeof error,
               "--algorithm '%s' runs without the classifier; give 3stream or 6stream, which it runs beside", quoted);
      return usage(r, error);
    }
  }
  /* The cap of 1000000 s is 1e12 microseconds. Times the highest raw rate, 1e7, that makes 1e19,
     still below the 1.8e19 a uint64_t holds, so the frame counts computed in pump_open do not wrap
     for raw input. */
  if (p->given[kStart] && args_seconds("--start", p->given[kStart], 0, (uint64_t)LISTEN_MAX_SECONDS * 1000000,
                                       &r->start_us, error, sizeof error) != 0) {
    return usage(r, error);
  }
  if (p->given[kLength] && args_seconds("--length", p->given[kLength], 1000, (uint64_t)LISTEN_MAX_SECONDS * 1000000,
                                        &r->length_us, error, sizeof error) != 0) {
    return usage(r, error);
  }
  /* The range starts at 4, which leaves 0 free to mean "not given" in r->weakbits. */
  if ((rc = number_option(r, p, kWeakbits, table, 4, 14, &number)) != 0) return rc;
  if (p->given[kWeakbits]) {
    /* The default of the fingerprint command is the file algorithm, so --weakbits without
       --algorithm is refused here as well. */
    if (r->algorithm == find_algorithm("file")) {
      return usage(r, "--weakbits sets the density of the stream prints; give it with --algorithm streamfp, 3stream "
                      "or 6stream");
    }
    r->weakbits = (unsigned)number;
  }
  if (!classify && p->given[kFifth]) {
    if ((rc = number_option(r, p, kFifth, table, 1, 9, &number)) != 0) return rc;
    /* The range 1 to 9 still admits 2, 4, 5, 7 and 8, which are no print lengths. */
    if (number != 1 && number != 3 && number != 6 && number != 9) {
      snprintf(error, sizeof error, "--duration '%llu' is not 1, 3, 6 or 9; give one of them",
               (unsigned long long)number);
      return usage(r, error);
    }
    /* As the default algorithm is not streamfp, --duration on its own ends here too. */
    if (r->algorithm != find_algorithm("streamfp")) {
      return usage(r, "--duration sets the length of a streamfp print; give it with --algorithm streamfp");
    }
    r->duration = (unsigned)number;
  }
  if (classify && p->given[kFifth] &&
      (rc = parse_threshold(r, p->given[kFifth], r->threshold, sizeof r->threshold)) != 0) {
    return rc;
  }
  if (strcmp(r->file, "-") != 0) {
    int k;
    /* Relies on kRate, kBits and kChannels being neighbours in the enum: an entry put between them
       would be refused for files too. */
    for (k = kRate; k <= kChannels; ++k) {
      if (p->given[k]) {
        snprintf(error, sizeof error,
                 "%s describes raw PCM on standard input ('-'); a file states its own format, so leave it out",
                 table[k].name);
        return usage(r, error);
      }
    }
    return 0;
  }
  /* Raw PCM has no header, so nothing in the data could supply a missing rate, width or channel
     count. */
  if (!p->given[kRate] || !p->given[kBits] || !p->given[kChannels]) {
    return usage(r, "raw PCM on standard input needs --rate, --bits and --channels (for CD audio: --rate 44100 "
                    "--bits 16 --channels 2)");
  }
  if ((rc = number_option(r, p, kRate, table, 1, LISTEN_MAX_RATE, &number)) != 0) return rc;
  r->raw.rate = (uint32_t)number;
  if ((rc = number_option(r, p, kBits, table, 8, 32, &number)) != 0) return rc;
  if (number != 8 && number != 16 && number != 32) {
    snprintf(error, sizeof error, "--bits '%llu' is not 8, 16 or 32; give one of them (8 is unsigned, 16 and 32 "
                                  "signed little-endian)",
             (unsigned long long)number);
    return usage(r, error);
  }
  r->raw.bits = (uint32_t)number;
  if ((rc = number_option(r, p, kChannels, table, 1, 2, &number)) != 0) return rc;
  r->raw.channels = (uint32_t)number;
  /* Checked last, so that mistakes in the options are told first. Without this test the command
     would sit waiting for typed input. */
  if (isatty(STDIN_FILENO)) {
    return usage(r, "standard input is a terminal; pipe raw PCM into it, for example from "
                    "`sox FILE -t raw -r 44100 -b 16 -c 2 -e signed -`");
  }
  return 0;
}

/* ---- the libraries ---------------------------------------------------------- */

typedef struct {
  /* Together with the two flags and the two handles below, this records how far session_start
     came; session_stop decides from them what to undo. */
  const quelt_manager_handle* manager;
  int dsp_started;
  int module_started;
  quelt_user_handle user;
  quelt_trackfind_query_handle query;
} listen_session;

/* Undoes session_start backwards: the query before its user, the module before the engine, the
   manager last. It works on a half-started session, and the final memset leaves nothing for a
   second call to release. */
static void session_stop(listen_session* s) {
  if (s->query) quelt_trackfind_query_release(s->query);
  if (s->user) quelt_manager_user_release(s->user);
  if (s->module_started) quelt_trackfind_shutdown();
  if (s->dsp_started) quelt_dsp_stop();
  if (s->manager) quelt_manager_stop();
  memset(s, 0, sizeof *s);
}

/* The manager loads no module by itself: the engine is started beside the
 * module, as a catalog provider is for the finds. */
static int session_start(listen_session* s, const listen_options* o) {
  quelt_error_t rc;
  /* Cleared before the first step that can fail, because both commands run session_stop whatever
     this function returns. */
  memset(s, 0, sizeof *s);
  rc = quelt_manager_start(&s->manager);
  if (rc != 0) return report_failure("starting the host runtime", rc, NULL, NULL);
  /* Comes before the engine and the module start, so that their start messages appear too. The
     engine's own package is switched on as well, which the --verbose advice in listen_fingerprint
     counts on. */
  if (o->verbose) {
    quelt_manager_log_sink_set(quelt_manager_log_sink_stderr, NULL);
    quelt_manager_log_enable(QUELT_PKG_TRACKFIND, QUELT_LOG_ERROR | QUELT_LOG_WARNING | QUELT_LOG_INFO);
    quelt_manager_log_enable(QUELT_DSP_PKG, QUELT_LOG_ERROR | QUELT_LOG_WARNING | QUELT_LOG_INFO);
  }
  rc = quelt_dsp_start(s->manager);
  if (rc != 0) return report_failure("starting the DSP engine", rc, NULL, NULL);
  /* Set after the start succeeded, so that session_stop does not stop an engine that never ran. */
  s->dsp_started = 1;
  rc = quelt_trackfind_initialize(s->manager);
  if (rc != 0) return report_failure("starting the module", rc, NULL, NULL);
  s->module_started = 1;
  rc = quelt_manager_user_create(&s->user);
  if (rc != 0) return report_failure("creating a user", rc, NULL, NULL);
  rc = quelt_trackfind_query_create(s->user, NULL, NULL, &s->query);
  if (rc != 0) return report_failure("creating the query", rc, NULL, NULL);
  return 0;
}

/* `flag` serves the error message alone and need not be a real option: set_options passes "the
   classifier" for a setting that has no flag. */
static int set_option(listen_session* s, const char* flag, const char* key, const char* value) {
  char what[120];
  quelt_error_t rc = quelt_trackfind_query_option_set(s->query, key, value);
  if (rc == 0) return 0;
  snprintf(what, sizeof what, "setting %s", flag);
  return report_failure(what, rc, NULL, NULL);
}

/* Gives the query the options of the request. */
static int set_options(listen_session* s, const request* r, int classify) {
  char value[80];
  int rc;
  /* The module takes the number as part of a name: --weakbits 9 sends
     "quelt_trackfind_audio_quality_weakbits_9". When the option was not given nothing is sent, and
     the module's default stays. */
  if (r->weakbits) {
    snprintf(value, sizeof value, "quelt_trackfind_audio_quality_weakbits_%u", r->weakbits);
    if ((rc = set_option(s, "--weakbits", QUELT_TRACKFIND_OPTION_AUDIO_QUALITY, value)) != 0) return rc;
  }
  /* Built the same way: --duration 6 sends "quelt_trackfind_audio_duration_6secs". */
  if (r->duration) {
    snprintf(value, sizeof value, "quelt_trackfind_audio_duration_%usecs", r->duration);
    if ((rc = set_option(s, "--duration", QUELT_TRACKFIND_OPTION_AUDIO_DURATION, value)) != 0) return rc;
  }
  if (classify) {
    if ((rc = set_option(s, "the classifier", QUELT_TRACKFIND_OPTION_ENABLE_AUDIO_SUITABILITY_PROCESSING, "1")) != 0) {
      return rc;
    }
    /* An empty threshold is not sent, so the module keeps its own, which classify_feed reads back
       later to show it. */
    if (r->threshold[0] &&
        (rc = set_option(s, "--threshold", QUELT_TRACKFIND_OPTION_AUDIO_SUITABILITY_THRESHOLD, r->threshold)) != 0) {
      return rc;
    }
  }
  return 0;
}

/* ---- the audio --------------------------------------------------------------- */

/* The audio on its way from the source to the query. */
typedef struct {
  audio_source* source;
  /* The format the source delivers, after a conversion if there is one. Frame counts and times in
     this struct go by its rate, not by the input's. */
  audio_format format;
  size_t frame_bytes;
  /* Shared by pump_skip and pump_next; holds one piece at a time, and each read overwrites the
     last. */
  uint8_t* buffer;
  uint64_t start_frames; /* skipped for --start */
  uint64_t limit_frames; /* the most handed to the query */
  uint64_t used_frames;  /* handed to the query so far */
  int limit_given;       /* the limit is --length, not the default */
  int ended;             /* the input ended */
  int limited;           /* the limit was reached */
} pump;

/* 66150 frames at 44100 Hz are 1.5 s. The rate has to be set, so this is of use after pump_open
   has read the source's format. */
static double seconds_of(const pump* p, uint64_t frames) { return (double)frames / (double)p->format.rate; }

/* "reading FILE" or "reading standard input", for messages. */
static void reading_what(const request* r, char* out, size_t size) {
  char name[200];
  if (strcmp(r->file, "-") == 0) {
    snprintf(out, size, "reading standard input");
    return;
  }
  /* A long path is shortened first, so that it takes up a bounded part of the caller's message
     buffer. */
  text_cut(r->file, 150, name, sizeof name);
  snprintf(out, size, "reading %s", name);
}

/* Opens the source and turns the times of the request into frame counts at the source's output
   rate. The fingerprint command passes 0 as `want_rate` and classify passes CLASSIFY_RATE. On a
   failure it reports and returns the exit status; a source may be open by then, so the caller runs
   pump_close after a failure too. */
static int pump_open(pump* p, const request* r, uint32_t want_rate, const listen_options* o) {
  audio_error e;
  char what[300];
  int rc;
  memset(p, 0, sizeof *p);
  if (strcmp(r->file, "-") == 0) {
    rc = audio_open_raw(STDIN_FILENO, r->raw, want_rate, o->verbose, &p->source, &e);
  } else {
    rc = audio_open_file(r->file, want_rate, o->verbose, &p->source, &e);
  }
  if (rc != 0) {
    reading_what(r, what, sizeof what);
    return report_plain(what, e.why, e.advice[0] ? e.advice : NULL);
  }
  p->format = audio_output_format(p->source);
  p->frame_bytes = audio_frame_bytes(p->source);
  /* Sized for the larger step, so one buffer serves both commands and the skipping: 22050 frames,
     which is 88200 bytes for 16-bit stereo. A larger step elsewhere would need this size raised. */
  p->buffer = (uint8_t*)malloc((size_t)(FINGERPRINT_STEP > CLASSIFY_STEP ? FINGERPRINT_STEP : CLASSIFY_STEP) *
                               p->frame_bytes);
  if (!p->buffer) return report_plain("reading the audio", "there was not enough memory", "free some memory and try again");
  /* Rounded down to whole frames: 12.5 s at 44100 Hz is 551250. The multiplication comes first,
     because dividing first would lose the fraction of a second. */
  p->start_frames = r->start_us * p->format.rate / 1000000u;
  p->limit_given = r->length_us != 0;
  /* The default of 3600 s at 44100 Hz is 158760000 frames. The limit counts from --start, since
     skipped frames are not added to used_frames. */
  p->limit_frames = (p->limit_given ? r->length_us : (uint64_t)LISTEN_DEFAULT_LIMIT_S * 1000000u) * p->format.rate /
                    1000000u;
  return 0;
}

/* Also takes a pump that pump_open left half filled, whose missing source or buffer is null. It
   wipes the struct, so output and notes that ask the source for anything must come before it. */
static void pump_close(pump* p) {
  audio_close(p->source);
  free(p->buffer);
  memset(p, 0, sizeof *p);
}

/* Reads the next piece of at most `step` frames into the buffer; *got is 0
 * at the end of the input or of the limit. Returns 0, or -1 with the
 * error. */
static int pump_next(pump* p, size_t step, size_t* got, audio_error* e) {
  /* Does not wrap, because a piece is cut to what is left. That holds as long as the caller adds
     `got` to used_frames after each piece; this function does not count for it. */
  uint64_t left = p->limit_frames - p->used_frames;
  *got = 0;
  /* `limited` is set by the call after the last allowed frame, not together with it. A fingerprint
     completed by exactly that piece is thus not marked as cut off, and an input that ends right at
     the limit counts as limited, not as ended. */
  if (left == 0) {
    p->limited = 1;
    return 0;
  }
  if (step > left) step = (size_t)left;
  if (audio_read(p->source, p->buffer, step, got, e) != 0) return -1;
  if (*got == 0) p->ended = 1;
  return 0;
}

/* Skips the audio before --start. */
static int pump_skip(pump* p, const request* r) {
  /* Reaches --start by reading and discarding, which works for a pipe as well as for a file. It
     overwrites the shared buffer and must run before the first pump_next, or audio from before
     --start would be written to the query. */
  uint64_t skipped = 0;
  while (skipped < p->start_frames) {
    audio_error e;
    char what[300];
    /* The last piece is cut so that the skip ends on the exact frame: 10000 frames are read as
       4096, 4096 and 1808. */
    size_t want = p->start_frames - skipped > FINGERPRINT_STEP ? FINGERPRINT_STEP : (size_t)(p->start_frames - skipped);
    size_t got = 0;
    if (audio_read(p->source, p->buffer, want, &got, &e) != 0) {
      reading_what(r, what, sizeof what);
      return report_plain(what, e.why, e.advice[0] ? e.advice : NULL);
    }
    /* An end of the input here is an error of the run, since nothing is left to analyse; in
       pump_next it is a normal finish. */
    if (got == 0) {
      char why[200];
      reading_what(r, what, sizeof what);
      snprintf(why, sizeof why, "the audio ends at %.3f s, before --start %.3f s", seconds_of(p, skipped),
               (double)r->start_us / 1e6);
      return report_plain(what, why, "give an earlier --start");
    }
    skipped += got;
  }
  return 0;
}

/* Notes on standard error about audio the source left out. */
static void pump_notes(const pump* p) {
  uint64_t damaged = audio_damaged_packets(p->source);
  size_t dropped = audio_dropped_bytes(p->source);
  int64_t stated = audio_stated_duration_us(p->source);
  /* Counts the skipped audio in full. That is right where it is used below: `ended` is set by
     pump_next, which runs after pump_skip has succeeded. */
  double decoded = seconds_of(p, p->start_frames + p->used_frames);
  /* Half a second of slack is allowed: a file that states 180 s and yields 179.2 s gets the note,
     one that yields 179.8 s does not. A negative stated length means the source knows none. A run
     that stopped at a complete fingerprint or at the limit tells nothing about the file's length,
     hence the test of `ended`. */
  if (p->ended && stated >= 0 && (double)stated / 1e6 > decoded + 0.5) {
    /* Flushed so that the note follows the output already printed when both streams go to the same
       place. */
    fflush(stdout);
    fprintf(stderr, "trackfind: note: the audio ended at %.3f s, before the %.3f s the file states; it may be cut short\n",
            decoded, (double)stated / 1e6);
  }
  if (damaged) {
    fflush(stdout);
    fprintf(stderr, "trackfind: note: %llu damaged packet%s of the file could not be decoded and %s skipped\n",
            (unsigned long long)damaged, damaged == 1 ? "" : "s", damaged == 1 ? "was" : "were");
  }
  if (dropped) {
    fflush(stdout);
    fprintf(stderr, "trackfind: note: the input ended inside a sample frame; its last %zu byte%s %s left out\n",
            dropped, dropped == 1 ? "" : "s", dropped == 1 ? "was" : "were");
  }
}

/* Refuses input that held no audio to write. */
static int pump_check_used(const pump* p, const request* r) {
  char what[300];
  if (p->used_frames != 0) return 0;
  reading_what(r, what, sizeof what);
  /* Reached when --start falls exactly on the end of the audio: pump_skip then finds all its
     frames, and the first read after it finds none. */
  if (p->start_frames) return report_plain(what, "there is no audio after --start", "give an earlier --start");
  return report_plain(what, "the input holds no audio samples", "give an audio file with sound in it");
}

/* Advice when the module found too little sound. */
static const char* insufficient_advice(const pump* p) {
  /* `limited` is set for the default limit and for --length alike, so the case without --length
     has to be told apart first. */
  if (p->limited && !p->limit_given) {
    return "without --length the tool reads at most 3600 s; give a longer --length to read more";
  }
  if (p->limited) return "give a longer --length, or a --start where the sound is";
  return "give audio with more sound in it (silence and near silence are left out)";
}

/* The description of the source for the output: the file and its format. */
static void print_source(const request* r, const pump* p, int json) {
  /* In JSON this writes members without braces; the caller opens the object and continues with a
     comma. Rate, channels and bits are those of the input, before a conversion. */
  const char* description = audio_description(p->source);
  audio_format in = audio_input_format(p->source);
  if (json) {
    printf("\"file\": ");
    text_json(stdout, r->file);
    printf(", \"format\": ");
    text_json(stdout, description);
    printf(", \"rate\": %u, \"channels\": %u", (unsigned)in.rate, (unsigned)in.channels);
    /* A width of 0 means the source gives none, and the member is left out rather than printed as
       0. */
    if (in.bits) printf(", \"bits\": %u", (unsigned)in.bits);
    return;
  }
  if (strcmp(r->file, "-") == 0) {
    printf("input: standard input (raw PCM, %u Hz, %u-bit, %u channel%s)", (unsigned)in.rate, (unsigned)in.bits,
           (unsigned)in.channels, in.channels == 1 ? "" : "s");
  } else {
    printf("file: ");
    text_print(stdout, r->file, 300, 0);
    printf(" (");
    text_print(stdout, description, 100, 0);
    printf(", %u Hz, %u channel%s)", (unsigned)in.rate, (unsigned)in.channels, in.channels == 1 ? "" : "s");
  }
  /* The conversion is mentioned in the text form alone; the JSON branch has returned by now. */
  if (p->format.rate != in.rate) printf(", converted to %u Hz", (unsigned)p->format.rate);
  putchar('\n');
}

/* ---- fingerprint --------------------------------------------------------------- */

static const char kFingerprintHelp[] =
    "usage: trackfind fingerprint FILE [--algorithm NAME] [--start S] [--length S]\n"
    "                             [--weakbits N] [--duration S]\n"
    "       trackfind fingerprint - --rate HZ --bits N --channels N [options]\n"
    "Decodes an audio file (WAV, FLAC, Ogg Vorbis or MP3), writes its PCM to a\n"
    "query and prints the duration and the fingerprint the module made of it.\n"
    "With - it reads raw PCM from standard input instead (interleaved, 8-bit\n"
    "unsigned or 16- or 32-bit signed little-endian).\n"
    "  --algorithm NAME  file (default: Chromaprint over the first 120 s of\n"
    "                    sound), streamfp, 3stream (3 s) or 6stream (6 s)\n"
    "  --start S         seconds of audio to skip first (such as 12.5)\n"
    "  --length S        seconds of audio to read at most; without it reading\n"
    "                    stops when the fingerprint is complete, at the end of\n"
    "                    the input, or after 3600 s\n"
    "  --weakbits N      4 to 14: how many spectral peaks the stream prints keep\n"
    "                    (more as N grows; default 9 for streamfp, 14 for\n"
    "                    3stream and 6stream)\n"
    "  --duration S      1, 3, 6 or 9: the length of a streamfp print (default 6)\n"
    "  --rate HZ, --bits N, --channels N  the format of raw PCM: 1 to\n"
    "                    10000000 Hz, 8, 16 or 32 bits, 1 or 2 channels\n"
    "Silence and near silence are left out: a fingerprint starts with sound.\n"
    "FILE may be a pipe (/dev/stdin) that carries one of the file formats.\n";

/* Builds the fingerprint: writes until complete, the end or the limit. */
static int fingerprint_feed(listen_session* s, pump* p, const request* r, int* complete) {
  char what[300];
  quelt_error_t rc;
  uint8_t done = 0;
  int status;
  *complete = 0;
  for (;;) {
    size_t got = 0;
    audio_error e;
    if (pump_next(p, FINGERPRINT_STEP, &got, &e) != 0) {
      reading_what(r, what, sizeof what);
      return report_plain(what, e.why, e.advice[0] ? e.advice : NULL);
    }
    if (got == 0) break;
    rc = quelt_trackfind_query_fingerprint_write(s->query, p->buffer, (uint32_t)(got * p->frame_bytes), &done);
    if (rc != 0) {
      /* used_frames grows after a successful write, so the time given is where the refused piece
         begins. */
      snprintf(what, sizeof what, "writing audio at %.3f s", seconds_of(p, p->start_frames + p->used_frames));
      return report_failure(what, rc, NULL, NULL);
    }
    p->used_frames += got;
    /* The module has closed the fingerprint by itself: no end call is made, and the rest of the
       input stays unread. */
    if (done) {
      *complete = 1;
      return 0;
    }
  }
  /* Comes before the end call, so that an empty input is reported as such and not through the
     engine's answer to a session without audio. */
  if ((status = pump_check_used(p, r)) != 0) return status;
  rc = quelt_trackfind_query_fingerprint_end(s->query);
  if (rc != 0) return report_failure("ending the fingerprint", rc, NULL, NULL);
  return 0;
}

static void print_fingerprint(const request* r, const pump* p, const char* text, int complete, int json) {
  int64_t stated = audio_stated_duration_us(p->source);
  /* -1 marks an unknown length. The length the file states is preferred; without one, the audio is
     measured if it was read to its end, with the skipped part included. If reading stopped earlier
     the length stays unknown, which is null in JSON. */
  double duration = stated >= 0 ? (double)stated / 1e6 : -1.0;
  if (duration < 0 && p->ended) duration = seconds_of(p, p->start_frames + p->used_frames);
  if (json) {
    printf("{");
    print_source(r, p, 1);
    if (duration >= 0) {
      printf(", \"duration\": %.3f", duration);
    } else {
      printf(", \"duration\": null");
    }
    printf(", \"algorithm\": ");
    text_json(stdout, r->algorithm->full);
    printf(", \"start\": %.3f, \"audio\": %.3f, \"complete\": %s, \"fingerprint\": ", (double)r->start_us / 1e6,
           seconds_of(p, p->used_frames), complete ? "true" : "false");
    text_json(stdout, text);
    printf("}\n");
    return;
  }
  print_source(r, p, 0);
  if (duration >= 0) {
    printf("duration: %.3f s\n", duration);
  } else {
    printf("duration: unknown (the input did not say, and was not read to its end)\n");
  }
  printf("algorithm: %s\n", r->algorithm->full);
  /* The order of the tests matters: a complete fingerprint is named first, then the limit, and
     what remains is the end of the input. */
  printf("audio written: %.3f s from %.3f s; %s\n", seconds_of(p, p->used_frames), (double)r->start_us / 1e6,
         complete ? "the fingerprint is complete"
                  : (p->limited ? "the length limit came first" : "the audio ended first"));
  printf("fingerprint: ");
  text_print(stdout, text, 0, 0);
  putchar('\n');
}

/* Opens the audio before it starts the libraries, since the fingerprint needs the source's format
   and an unreadable file is then reported without starting them. After that, each step runs while
   rc is 0, and the notes and the cleanup at the bottom run either way. */
int listen_fingerprint(int argc, char** argv, char** positional, const listen_options* o) {
  args_parsed parsed;
  request r;
  listen_session s;
  pump p;
  const char* text = NULL;
  quelt_error_t code;
  int done, rc, complete = 0;
  memset(&r, 0, sizeof r);
  r.command = "fingerprint";
  r.help = "trackfind fingerprint --help";
  rc = command_parse("fingerprint", kFingerprintHelp, argc, argv, kFingerprintOptions, kOptionCount, positional,
                     &parsed, &done);
  if (done) return rc;
  if ((rc = parse_request(&parsed, kFingerprintOptions, 0, &r)) != 0) return rc;
  /* `s` has no values yet at this point, so this exit closes the pump and must not run
     session_stop. */
  if ((rc = pump_open(&p, &r, 0, o)) != 0) {
    pump_close(&p);
    return rc;
  }
  if ((rc = session_start(&s, o)) == 0 && (rc = set_options(&s, &r, 0)) == 0) {
    /* The options are set on the query before its fingerprint begins, and the format is the one
       the pump delivers. */
    code = quelt_trackfind_query_fingerprint_begin(s.query, r.algorithm->full, p.format.rate, p.format.bits,
                                                   p.format.channels);
    if (code != 0) rc = report_failure("starting the fingerprint", code, NULL, NULL);
  }
  if (rc == 0) rc = pump_skip(&p, &r);
  if (rc == 0) rc = fingerprint_feed(&s, &p, &r, &complete);
  if (rc == 0) {
    code = quelt_trackfind_query_get_fp_data(s.query, &text);
    /* A success code with null or empty text is treated as too little sound too. The warning code
       then replaces the 0, so that the report has a reason to name. */
    if (code == QUELTWARN_INSUFFICIENT_AUDIO || (code == 0 && (!text || !*text))) {
      rc = report_failure("fingerprinting", code ? code : QUELTWARN_INSUFFICIENT_AUDIO,
                          "the audio holds too little non-silent sound", insufficient_advice(&p));
    } else if (code == QUELTERR_NO_INPUT) {
      rc = report_failure("fingerprinting", code, "the fingerprint engine could not use the audio",
                          "run again with --verbose to see the engine's reason");
    } else if (code != 0) {
      rc = report_failure("fingerprinting", code, NULL, NULL);
    }
  }
  if (rc == 0) {
    /* `text` came from the query, so it is printed before session_stop releases that query. */
    print_fingerprint(&r, &p, text, complete, o->json);
    /* Chromaprint makes nothing of less than about 3 s. */
    fflush(stdout);
    /* Goes by the audio written, silence included, so a longer but mostly silent recording gets no
       note. The note goes to standard error and leaves JSON on standard output intact. */
    if (r.algorithm == find_algorithm("file") && seconds_of(&p, p.used_frames) < 3.0) {
      fprintf(stderr, "trackfind: note: a file print of %.3f s holds little or nothing; Chromaprint needs about 3 s "
                      "of sound\n", seconds_of(&p, p.used_frames));
    }
  }
  /* Runs after a failure too, where a damaged or shortened file may be the explanation. It asks
     the source for its counters and so must come before pump_close. */
  if (p.source) pump_notes(&p);
  session_stop(&s);
  pump_close(&p);
  return rc;
}

/* ---- classify ------------------------------------------------------------------ */

static const char kClassifyHelp[] =
    "usage: trackfind classify FILE [--algorithm 3stream|6stream] [--weakbits N]\n"
    "                          [--threshold X] [--start S] [--length S]\n"
    "       trackfind classify - --rate HZ --bits N --channels N [options]\n"
    "Writes the audio of FILE (or raw PCM from standard input with -) to a\n"
    "query with the suitability classifier on, and prints every half second\n"
    "its speech and music values, the score and the music-query value; each\n"
    "time the fingerprint is complete, whether the audio so far suits a query,\n"
    "and then it starts over on the audio that follows. The audio is converted\n"
    "to 44100 Hz 16-bit, which the classifier analyses.\n"
    "  --algorithm NAME  3stream (default; a verdict per 3 s of sound) or 6stream\n"
    "  --weakbits N      4 to 8: the score of speech and music values; 9 to 14\n"
    "                    (default 14): the music-query value\n"
    "  --threshold X     the score above which audio suits a query, above 0 and\n"
    "                    at most 1 (default 0.325 for the music-query value,\n"
    "                    0.5 for the speech and music values)\n"
    "  --start S, --length S  seconds to skip, and to read at most (default: to\n"
    "                    the end of the input, at most 3600 s)\n"
    "  --rate HZ, --bits N, --channels N  the format of raw PCM on standard input\n";

/* The values of one row, as the module gives them (null: not available). */
typedef struct {
  /* These four pointers lead into the `texts` buffers given to read_values, so a row holds until
     the next read into the same buffers. */
  const char* speech;
  const char* music;
  const char* score;
  const char* quality;
} row_values;

/* Reads one info key; the text is copied into `out` (the module's text
 * lasts only until the same key is read again). */
static const char* info(listen_session* s, const char* key, char* out, size_t size) {
  /* A failed read and a missing text both become null, which leaves callers one case of "not
     available" to handle. */
  const char* text = NULL;
  if (quelt_trackfind_query_fingerprint_info_get(s->query, key, &text) != 0 || !text) return NULL;
  snprintf(out, size, "%s", text);
  return out;
}

/* Writes a decimal the module gave as JSON: null unless it is one. */
static void json_decimal(const char* text) {
  /* The walk stops at the first character that is neither digit nor point, so "1e5" leaves a rest
     and is refused. The later tests catch what the walk lets through: "-" has no digits, "1." ends
     in a point, and in "1.2.3" the first and last point differ. */
  const char* p = text;
  int digits = 0;
  if (p && *p == '-') ++p;
  for (; p && ((*p >= '0' && *p <= '9') || *p == '.'); ++p) digits += *p != '.';
  if (!text || *p || digits == 0 || text[strlen(text) - 1] == '.' || strchr(text, '.') != strrchr(text, '.')) {
    fputs("null", stdout);
  } else {
    fputs(text, stdout);
  }
}

/* Text is padded to the column's width and cut after 20 characters; a missing value shows as "-".
   JSON ignores the width and writes null for it. */
static void print_value(const char* text, int json, int width) {
  if (json) {
    json_decimal(text);
  } else if (text) {
    printf(" %*.*s", width, 20, text);
  } else {
    printf(" %*s", width, "-");
  }
}

/* The classify run's output, text or JSON, and what of it is open. */
typedef struct {
  int json;
  /* This flag and window_open are set in JSON mode alone. classify_failure reads them to know
     which brackets it still has to close. */
  int object_open;  /* "{...", "windows": [ */
  int window_open;  /* {"start": ..., "values": [ */
  /* Also tells classify_feed whether the header is out: in text mode object_open stays 0, and a
     count above 0 is what prevents a second header. */
  unsigned windows; /* windows begun */
  unsigned rows;    /* rows of the open window */
} classify_output;

static void print_header(classify_output* out, const request* r, const pump* p, const char* threshold) {
  /* The same split as in the help text: 9 and up, or the default, gives the music-query value, and
     4 to 8 the speech and music values. */
  int music_query = r->weakbits == 0 || r->weakbits >= 9;
  if (out->json) {
    printf("{");
    print_source(r, p, 1);
    printf(", \"algorithm\": ");
    text_json(stdout, r->algorithm->full);
    printf(", \"mode\": \"%s\", \"threshold\": ", music_query ? "music_query" : "speech_music");
    json_decimal(threshold);
    printf(", \"start\": %.3f, \"windows\": [", (double)r->start_us / 1e6);
    /* The object and its "windows" array stay open on return; print_end closes them after a good
       run and classify_failure after a failed one. */
    out->object_open = 1;
    return;
  }
  print_source(r, p, 0);
  /* A weakbits of 0 means the option was not given, so the 14 that the help names as the default
     is shown in its place. */
  printf("classifier: %s (%s, weakbits %u), threshold ", music_query ? "music-query value" : "speech and music values",
         r->algorithm->full, r->weakbits ? r->weakbits : 14);
  text_print(stdout, threshold ? threshold : "?", 30, 0);
  printf("\n%10s %10s %10s %10s %14s\n", "time (s)", "speech", "music", "score", "music quality");
}

static void print_window_begin(classify_output* out, double start) {
  /* Counted before the separator is chosen, so the first window has 1 here and gets a line break,
     and later ones get a comma. Resetting `rows` does the same for the first row of the window.
     Text mode prints nothing until a row or the end of the window. */
  ++out->windows;
  out->rows = 0;
  if (out->json) {
    printf("%s{\"start\": %.3f, \"values\": [", out->windows > 1 ? ", " : "\n  ", start);
    out->window_open = 1;
  }
}

static void print_row(classify_output* out, double time, const row_values* v) {
  if (out->json) {
    /* `time` is the end of the half second the values belong to: with --start 10 the first row
       says 10.500. */
    printf("%s{\"time\": %.3f, \"speech\": ", out->rows ? ", " : "\n    ", time);
    print_value(v->speech, 1, 0);
    printf(", \"music\": ");
    print_value(v->music, 1, 0);
    printf(", \"score\": ");
    print_value(v->score, 1, 0);
    printf(", \"music_quality\": ");
    print_value(v->quality, 1, 0);
    printf("}");
  } else {
    printf("%10.3f", time);
    print_value(v->speech, 0, 10);
    print_value(v->music, 0, 10);
    print_value(v->score, 0, 10);
    print_value(v->quality, 0, 14);
    putchar('\n');
  }
  ++out->rows;
}

/* suitable: "1", "0", or null when the module has no verdict yet. */
static void print_window_end(classify_output* out, double start, double end, const char* suitable, const char* score,
                             const char* threshold) {
  /* JSON writes "end", the verdict and the score after the array of values and closes the window.
     The start was already written by print_window_begin, and the threshold by print_header. */
  if (out->json) {
    printf("%s], \"end\": %.3f, \"suitable\": %s, \"score\": ", out->rows ? "\n  " : "", end,
           !suitable ? "null" : (strcmp(suitable, "1") == 0 ? "true" : "false"));
    json_decimal(score);
    printf("}");
    out->window_open = 0;
    return;
  }
  printf("window %.3f-%.3f s: ", start, end);
  /* classify_feed passes null when the input or the limit cut the window off, and the score and
     threshold are then not shown in text mode. */
  if (!suitable) {
    printf("no verdict: the audio ended before the fingerprint was complete\n");
    return;
  }
  printf("%s (score ", strcmp(suitable, "1") == 0 ? "suits a query" : "does not suit a query");
  text_print(stdout, score ? score : "?", 30, 0);
  printf(", threshold ");
  text_print(stdout, threshold ? threshold : "?", 30, 0);
  printf(")\n");
}

static void print_end(classify_output* out, double audio) {
  /* Text mode has nothing to close. `audio` is the total over the windows, without the part
     skipped for --start. */
  if (out->json) {
    printf("%s], \"audio\": %.3f}\n", out->windows ? "\n" : "", audio);
    out->object_open = 0;
  }
}

/* Closes what the JSON output has open, so that an error joins the object. */
static int classify_failure(classify_output* out, const char* what, quelt_error_t code, const char* text,
                            const char* advice) {
  /* Returns the exit status. With no JSON object open, the error goes out through the ordinary
     reports. Otherwise "]}" ends an open window, "], " ends the windows array, the error is added
     as one more member and "}" closes the object, so a reader still gets one whole object with the
     windows so far. A `code` of 0 stands for an error that has no library code, such as a read
     failure. */
  int status;
  if (!out->json || !out->object_open) {
    return code ? report_failure(what, code, text, advice) : report_plain(what, text, advice);
  }
  if (out->window_open) printf("]}");
  printf("], ");
  status = code ? report_failure_member(what, code, text, advice) : report_plain_member(what, text, advice);
  printf("}\n");
  out->object_open = out->window_open = 0;
  return status;
}

static void read_values(listen_session* s, row_values* v, char texts[4][32]) {
  /* Each value gets a buffer of its own, because `v` keeps pointers into them; a shared one would
     leave four pointers to the text read last. */
  v->speech = info(s, QUELT_TRACKFIND_AUDIO_INFO_SUITABILITY_SPEECH, texts[0], sizeof texts[0]);
  v->music = info(s, QUELT_TRACKFIND_AUDIO_INFO_SUITABILITY_MUSIC, texts[1], sizeof texts[1]);
  v->score = info(s, QUELT_TRACKFIND_AUDIO_INFO_SUITABILITY_SCORE, texts[2], sizeof texts[2]);
  v->quality = info(s, QUELT_TRACKFIND_AUDIO_INFO_SUITABILITY_MUSIC_QUALITY, texts[3], sizeof texts[3]);
}

/* Runs windows over the audio: one fingerprint session each, begun when
 * audio comes and ended when the module says the fingerprint is complete. */
static int classify_feed(listen_session* s, pump* p, const request* r, classify_output* out) {
  char threshold[32] = "";
  char texts[4][32];
  char score_text[32];
  char what[300];
  row_values v;
  /* Counted in frames from --start. start_frames is added back wherever a time is printed, so the
     times refer to the input as a whole. */
  uint64_t window_start = 0;
  int in_window = 0;
  for (;;) {
    size_t got = 0;
    uint8_t complete = 0;
    quelt_error_t rc;
    audio_error e;
    if (pump_next(p, CLASSIFY_STEP, &got, &e) != 0) {
      reading_what(r, what, sizeof what);
      return classify_failure(out, what, 0, e.why, e.advice[0] ? e.advice : NULL);
    }
    if (got == 0) break;
    /* A window begins once audio is in hand. An input that ends exactly where a fingerprint was
       completed therefore leaves no empty window behind. */
    if (!in_window) {
      rc = quelt_trackfind_query_fingerprint_begin(s->query, r->algorithm->full, CLASSIFY_RATE, 16,
                                                   p->format.channels);
      if (rc != 0) return classify_failure(out, "starting the classifier", rc, NULL, NULL);
      /* True for the first window alone: from then on `windows` is above 0. Waiting for the first
         successful begin means that earlier failures are reported without a half-written JSON
         object. */
      if (!out->object_open && out->windows == 0) {
        const char* text = NULL;
        /* Read back from the query and not taken from the request, so that the module's default is
           shown when --threshold was not given. */
        if (quelt_trackfind_query_option_get(s->query, QUELT_TRACKFIND_OPTION_AUDIO_SUITABILITY_THRESHOLD, &text) ==
                0 && text) {
          snprintf(threshold, sizeof threshold, "%s", text);
        }
        print_header(out, r, p, threshold[0] ? threshold : NULL);
      }
      window_start = p->used_frames;
      in_window = 1;
      print_window_begin(out, seconds_of(p, p->start_frames + window_start));
    }
    rc = quelt_trackfind_query_fingerprint_write(s->query, p->buffer, (uint32_t)(got * p->frame_bytes), &complete);
    if (rc != 0) {
      snprintf(what, sizeof what, "writing audio at %.3f s", seconds_of(p, p->start_frames + p->used_frames));
      return classify_failure(out, what, rc, NULL, NULL);
    }
    p->used_frames += got;
    /* A piece shorter than half a second, such as the last one of the input, gets no row, though
       its audio still counts towards the fingerprint and the window's end time. */
    if (got == CLASSIFY_STEP) {
      read_values(s, &v, texts);
      print_row(out, seconds_of(p, p->start_frames + p->used_frames), &v);
    }
    if (complete) {
      const char* suitable = NULL;
      /* Copied into a buffer of its own, apart from the row values, before the verdict is asked
         for. */
      const char* score = info(s, QUELT_TRACKFIND_AUDIO_INFO_SUITABILITY_SCORE, score_text, sizeof score_text);
      rc = quelt_trackfind_query_fingerprint_info_get(s->query, QUELT_TRACKFIND_FP_INFO_SUITABLE_FOR_QUERY, &suitable);
      if (rc != 0) suitable = NULL;
      print_window_end(out, seconds_of(p, p->start_frames + window_start),
                       seconds_of(p, p->start_frames + p->used_frames), suitable, score,
                       threshold[0] ? threshold : NULL);
      /* The next piece, if there is one, begins a new session. used_frames runs on, so --length or
         the default limit covers the windows together and not each one alone. */
      in_window = 0;
    }
  }
  /* With no frame written, no window was begun and no header printed, so the plain report cannot
     land inside an open JSON object. */
  if (p->used_frames == 0) {
    int status = pump_check_used(p, r);
    if (status != 0) return status;
  }
  /* The audio stopped in the middle of a window. Its session is ended here, and the window is
     closed with a null verdict, since the module did not call this fingerprint complete. */
  if (in_window) {
    quelt_error_t rc = quelt_trackfind_query_fingerprint_end(s->query);
    const char* score = info(s, QUELT_TRACKFIND_AUDIO_INFO_SUITABILITY_SCORE, score_text, sizeof score_text);
    if (rc != 0) return classify_failure(out, "ending the fingerprint", rc, NULL, NULL);
    print_window_end(out, seconds_of(p, p->start_frames + window_start),
                     seconds_of(p, p->start_frames + p->used_frames), NULL, score, NULL);
  }
  print_end(out, seconds_of(p, p->used_frames));
  return 0;
}

/* Follows the same path as listen_fingerprint, but lets classify_feed begin the fingerprints,
   because one run may need many. The audio is opened at CLASSIFY_RATE whatever the rate of the
   input. */
int listen_classify(int argc, char** argv, char** positional, const listen_options* o) {
  args_parsed parsed;
  request r;
  listen_session s;
  classify_output out;
  pump p;
  int done, rc;
  memset(&r, 0, sizeof r);
  memset(&out, 0, sizeof out);
  memset(&s, 0, sizeof s);
  out.json = o->json;
  r.command = "classify";
  r.help = "trackfind classify --help";
  rc = command_parse("classify", kClassifyHelp, argc, argv, kClassifyOptions, kOptionCount, positional, &parsed,
                     &done);
  if (done) return rc;
  if ((rc = parse_request(&parsed, kClassifyOptions, 1, &r)) != 0) return rc;
  /* Nothing but the pump exists yet, so it is all this exit has to clean up. */
  if ((rc = pump_open(&p, &r, CLASSIFY_RATE, o)) != 0) {
    pump_close(&p);
    return rc;
  }
  if ((rc = session_start(&s, o)) == 0) rc = set_options(&s, &r, 1);
  /* Skipping comes before classify_feed prints anything, so a --start beyond the end is reported
     without JSON brackets to close. */
  if (rc == 0) rc = pump_skip(&p, &r);
  if (rc == 0) rc = classify_feed(&s, &p, &r, &out);
  /* The notes are printed after the results, and while the source is still open to be asked for
     its counters. */
  if (p.source) pump_notes(&p);
  session_stop(&s);
  pump_close(&p);
  return rc;
}
