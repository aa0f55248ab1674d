/*
 * identify.c - `trackfind identify`: writes the audio of a file (or raw PCM
 * from standard input) to a query's fingerprint session, finds tracks or
 * albums with the fingerprint in the local catalog and prints the
 * recording, its album, where in the track the audio starts and how strong
 * the match is.
 */
#include "identify.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "args.h"
#include "audio.h"
#include "command.h"
#include "quelt_dsp.h"
#include "quelt_lookup_local.h"
#include "quelt_manager.h"
#include "quelt_trackfind.h"
#include "report.h"
#include "text.h"

/* Feeds audio through the fingerprint of one query and asks the catalog what it matches.
   identify_run checks the command line before it starts anything, then starts the session, opens
   the source, pumps PCM into the fingerprint in pieces of about a tenth of a second and runs the
   find on the same query. The answer is copied into an identify_match, whose fixed buffers outlive
   the catalog objects, and printed as text or JSON. Once the session start has been tried,
   failures leave through one exit label that closes the audio and stops the session. */
static const char kHelp[] =
    "usage: trackfind identify FILE [--algorithm NAME] [--start S] [--length S] [--albums]\n"
    "       trackfind identify - --rate HZ --bits N --channels N [options]\n"
    "Fingerprints the audio of FILE (or raw PCM from standard input with -)\n"
    "and finds the recording it comes from in the catalog. Prints the track,\n"
    "its album, where in the track the audio starts and the match's strength\n"
    "(0-100).\n"
    "  --algorithm NAME  6stream (default: 6 s of sound), 3stream (3 s),\n"
    "                    streamfp (6 s) or file (the first 120 s; for whole\n"
    "                    files)\n"
    "  --start S, --length S  seconds to skip, and to read at most\n"
    "  --albums          find the album (every track) instead of the track\n"
    "  --rate HZ, --bits N, --channels N  the format of raw PCM on standard input\n"
    "Exit status: 0 a match, 3 no match, 1 a failure, 2 a usage mistake.\n";

/* These index both kOptions and the `given` array of args_parsed. kOptCount must stay last,
   because it is the row count handed to command_parse. */
enum { kOptAlgorithm, kOptStart, kOptLength, kOptAlbums, kOptRate, kOptBits, kOptChannels, kOptCount };
/* A null value name marks a plain switch: --albums takes no value, and identify_run just tests
   whether its entry in `given` is set. */
static const args_option kOptions[] = {
    [kOptAlgorithm] = {"--algorithm", "NAME"}, [kOptStart] = {"--start", "S"},   [kOptLength] = {"--length", "S"},
    [kOptAlbums] = {"--albums", NULL},         [kOptRate] = {"--rate", "HZ"},    [kOptBits] = {"--bits", "N"},
    [kOptChannels] = {"--channels", "N"},
};

/* Maps command-line names to the module's constants. The usage message for --algorithm and kHelp
   spell out the same names by hand, so a new row needs both texts changed too. */
static const struct {
  const char* name;
  const char* full;
} kAlgorithms[] = {
    {"6stream", QUELT_TRACKFIND_FP_6STREAM},
    {"3stream", QUELT_TRACKFIND_FP_3STREAM},
    {"streamfp", QUELT_TRACKFIND_FP_STREAMFP},
    {"file", QUELT_TRACKFIND_FP_FILE},
};

/* The guards look at what the start recorded, so a session that failed halfway releases just what
   it got. The query goes before its user, and the manager goes last because the rest was started
   on it. provider_end has no guard here, so it also runs for a provider that never began. */
void identify_session_stop(identify_session* r) {
  if (r->query) quelt_trackfind_query_release(r->query);
  if (r->user) quelt_manager_user_release(r->user);
  if (r->module) quelt_trackfind_shutdown();
  provider_end(&r->provider);
  if (r->dsp) quelt_dsp_stop();
  if (r->manager) quelt_manager_stop();
  memset(r, 0, sizeof *r);
}

/* Zeroes the session before the first step that can fail. The `dsp` and `module` flags are set
   after their start succeeded, so a part that failed to start is not stopped later. */
int identify_session_start(identify_session* r, const identify_options* o) {
  quelt_error_t rc;
  memset(r, 0, sizeof *r);
  if ((rc = quelt_manager_start(&r->manager)) != 0) return report_failure("starting the host runtime", rc, NULL, NULL);
  /* Logging is switched on before the engine, provider and module start, so that messages from
     their start are shown as well. */
  if (o->verbose) {
    quelt_manager_log_sink_set(quelt_manager_log_sink_stderr, NULL);
    quelt_manager_log_enable(QUELT_PKG_TRACKFIND, QUELT_LOG_ERROR | QUELT_LOG_WARNING | QUELT_LOG_INFO);
  }
  if ((rc = quelt_dsp_start(r->manager)) != 0) return report_failure("starting the fingerprint engine", rc, NULL, NULL);
  r->dsp = 1;
  {
    /* The choice is const and shared with the caller, so the catalog path is filled into a local
       copy. */
    provider_choice chosen = *o->choice;
    int status;
    chosen.catalog = o->catalog;
    if ((status = provider_begin(&r->provider, r->manager, &chosen)) != 0) return status;
  }
  if ((rc = quelt_trackfind_initialize(r->manager)) != 0) return report_failure("starting the module", rc, NULL, NULL);
  r->module = 1;
  if ((rc = quelt_manager_user_create(&r->user)) != 0) return report_failure("creating a user", rc, NULL, NULL);
  if ((rc = quelt_trackfind_query_create(r->user, NULL, NULL, &r->query)) != 0) {
    return report_failure("creating the query", rc, NULL, NULL);
  }
  if ((rc = quelt_trackfind_query_option_set(r->query, QUELT_QUERYOPT_LOOKUP_MODE, o->choice->mode)) != 0) {
    return report_failure("setting the lookup mode", rc, NULL, NULL);
  }
  /* A null interface leaves the option unset, so the query keeps its default. */
  if (o->choice->interface &&
      (rc = quelt_trackfind_query_option_set(r->query, QUELT_QUERYOPT_NETWORK_INTF, o->choice->interface)) != 0) {
    return report_failure("setting --interface", rc, NULL, NULL);
  }
  return 0;
}

const char* identify_algorithm(const char* name) {
  size_t k;
  for (k = 0; k < sizeof kAlgorithms / sizeof kAlgorithms[0]; ++k) {
    if (strcmp(name, kAlgorithms[k].name) == 0) return kAlgorithms[k].full;
  }
  return NULL;
}

/* Returns 0, or reports the usage mistake and returns its exit status. An option not given leaves
   *out alone; as the ranges used here start at 1 or 8, the caller's initial 0 then means "not
   given". */
static int number(const args_parsed* p, int row, uint64_t min, uint64_t max, uint64_t* out) {
  char error[ARGS_ERROR_SIZE];
  if (!p->given[row]) return 0;
  if (args_number(kOptions[row].name, p->given[row], min, max, out, error, sizeof error) != 0) {
    return report_usage("identify", "trackfind identify --help", error);
  }
  return 0;
}

/* Accepts a null object and answers null, so the code that reads a match can ask a missing track
   for its values without checking first. */
static const char* value(quelt_kob_handle kob, const char* key) {
  const char* text = NULL;
  if (!kob || quelt_manager_kob_value_get(kob, key, 1, &text) != 0) return NULL;
  return text;
}

/* The display text of a child's title or name, or "". */
static void child_display(quelt_kob_handle kob, const char* key, char* out, size_t size) {
  quelt_kob_handle c = NULL;
  const char* text = NULL;
  out[0] = 0;
  if (quelt_manager_kob_child_get(kob, key, 1, 0, &c) != 0 || !c) return;
  text = value(c, "quelt_val_display");
  /* The text is copied before the child is released, so `out` does not depend on how long the
     child lives. */
  snprintf(out, size, "%s", text ? text : "");
  quelt_manager_kob_release(c);
}

/* `item` stays the caller's to release. Without `albums` it is the track itself; with `albums` it
   is the album, and the matching track is a child fetched and released here. Position and strength
   are read from `item` in both modes. */
void identify_match_read(quelt_kob_handle item, int albums, identify_match* m) {
  quelt_kob_handle track = NULL, artist = NULL;
  const char* position = value(item, "quelt_val_match_position_ms");
  const char* strength = value(item, "quelt_val_match_strength");
  const char* number_text;
  const char* key;
  memset(m, 0, sizeof *m);
  if (albums) {
    if (quelt_manager_kob_child_get(item, "quelt_ctx_track!matching", 1, 0, &track) != 0) track = NULL;
    child_display(item, "quelt_ctx_title!off", m->album, sizeof m->album);
  } else {
    track = item;
    snprintf(m->album, sizeof m->album, "%s", value(item, "quelt_val_album_title") ? value(item, "quelt_val_album_title") : "");
  }
  child_display(track, "quelt_ctx_title!off", m->title, sizeof m->title);
  if (track && quelt_manager_kob_child_get(track, "quelt_ctx_artist!", 1, 0, &artist) == 0 && artist) {
    child_display(artist, "quelt_ctx_name!off", m->artist, sizeof m->artist);
    quelt_manager_kob_release(artist);
  }
  /* An album find falls back to the album's artist when the matching track is missing or names
     none. */
  if (!m->artist[0] && albums && quelt_manager_kob_child_get(item, "quelt_ctx_artist!", 1, 0, &artist) == 0 && artist) {
    child_display(artist, "quelt_ctx_name!off", m->artist, sizeof m->artist);
    quelt_manager_kob_release(artist);
  }
  number_text = value(track, "quelt_val_track_number");
  snprintf(m->track_number, sizeof m->track_number, "%s", number_text ? number_text : "");
  snprintf(m->strength, sizeof m->strength, "%s", strength ? strength : "");
  key = value(track, "quelt_val_qeuid");
  /* Without an identifier the texts tell recordings apart. */
  if (key) {
    snprintf(m->key, sizeof m->key, "%s", key);
  } else {
    /* Three texts of at most 200 bytes, three bars, up to 23 bytes of track number and the end
       byte make 627, which fits the 700 bytes of `key`. */
    snprintf(m->key, sizeof m->key, "%.200s|%.200s|%.200s|%s", m->title, m->artist, m->album, m->track_number);
  }
  /* The catalog gives milliseconds as text: "12345" becomes 12.345 s. A missing position reads as
     0, just like a match at the very start of the track. */
  m->position = position ? atof(position) / 1000.0 : 0.0;
  /* In track mode `track` is another name for `item`, and a release here would take away the
     caller's object. */
  if (albums && track) quelt_manager_kob_release(track);
}

/* A decimal the catalog gave, as JSON: null unless it is digits. */
static const char* json_number(const char* text) {
  /* The empty string, which stands for a value the catalog did not give, becomes null, and so does
     text with a sign or a point, such as "-1" or "7.5". */
  const char* p = text;
  if (!*p) return "null";
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return "null";
  }
  return text;
}

/* Track number and strength are printed without quotes, so they pass through json_number first: an
   empty text there would leave a member without a value. */
void identify_match_json(FILE* out, const identify_match* m) {
  fprintf(out, "\"match\": true, \"track\": ");
  text_json(out, m->title);
  fprintf(out, ", \"artist\": ");
  text_json(out, m->artist);
  fprintf(out, ", \"album\": ");
  text_json(out, m->album);
  fprintf(out, ", \"track_number\": %s, \"position\": %.3f, \"strength\": %s", json_number(m->track_number),
          m->position, json_number(m->strength));
}

static void print_match(quelt_kob_handle item, int albums, int json) {
  identify_match m;
  identify_match_read(item, albums, &m);
  if (json) {
    printf("{");
    identify_match_json(stdout, &m);
    printf("}\n");
  } else {
    printf("track: ");
    text_print(stdout, m.title, 0, 0);
    printf("\nartist: ");
    text_print(stdout, m.artist, 0, 0);
    printf("\nalbum: ");
    text_print(stdout, m.album, 0, 0);
    printf("\nposition: %.3f s\nstrength: %s\n", m.position, m.strength[0] ? m.strength : "unknown");
  }
}

int identify_run(int argc, char** argv, char** positional, const identify_options* o) {
  args_parsed p;
  int done = 0, rc, status = 0, albums;
  uint64_t start_us = 0, length_us = 0, rate = 0, bits = 0, channels = 0;
  const char* algorithm = QUELT_TRACKFIND_FP_6STREAM;
  identify_session r;
  audio_source* source = NULL;
  audio_error e;
  quelt_error_t code;
  char what[300];
  rc = command_parse("identify", kHelp, argc, argv, kOptions, kOptCount, positional, &p, &done);
  if (done) return rc;
  if (p.positional_count != 1) return report_usage("identify", "trackfind identify --help", "give one FILE, or - for raw PCM");
  if (p.given[kOptAlgorithm]) {
    algorithm = identify_algorithm(p.given[kOptAlgorithm]);
    if (!algorithm) return report_usage("identify", "trackfind identify --help", "--algorithm takes 6stream, 3stream, streamfp or file");
  }
  /* The bounds are in microseconds: up to 86400 s for --start, 0.001 to 3600 s for --length. They
     also keep the frame arithmetic below within 64 bits: 86400000000 times the highest raw rate,
     10000000, is 8.64e17. */
  if (p.given[kOptStart] && args_seconds("--start", p.given[kOptStart], 0, 86400000000ull, &start_us, what, sizeof what)) {
    return report_usage("identify", "trackfind identify --help", what);
  }
  if (p.given[kOptLength] && args_seconds("--length", p.given[kOptLength], 1000, 3600000000ull, &length_us, what, sizeof what)) {
    return report_usage("identify", "trackfind identify --help", what);
  }
  if ((status = number(&p, kOptRate, 1, 10000000, &rate)) || (status = number(&p, kOptBits, 8, 32, &bits)) ||
      (status = number(&p, kOptChannels, 1, 2, &channels))) {
    return status;
  }
  const int raw = strcmp(p.positional[0], "-") == 0;
  /* number() also lets widths such as 12 or 24 through its range 8 to 32, so the three accepted
     ones are checked here. A flag not given is still 0 and fails the same tests. */
  if (raw && (!rate || (bits != 8 && bits != 16 && bits != 32) || !channels)) {
    return report_usage("identify", "trackfind identify --help", "raw PCM on standard input needs --rate HZ, --bits 8|16|32 and --channels 1|2");
  }
  if (!raw && (rate || bits || channels)) {
    return report_usage("identify", "trackfind identify --help", "--rate, --bits and --channels are for raw PCM (-) only");
  }
  albums = p.given[kOptAlbums] != NULL;
  if ((status = identify_session_start(&r, o)) != 0) goto out;
  if (raw) {
    audio_format f = {(uint32_t)rate, (uint32_t)bits, (uint32_t)channels};
    rc = audio_open_raw(STDIN_FILENO, f, 0, o->verbose, &source, &e);
  } else {
    rc = audio_open_file(p.positional[0], 0, o->verbose, &source, &e);
  }
  if (rc != 0) {
    status = report_plain(raw ? "reading standard input" : "reading the audio file", e.why, e.advice[0] ? e.advice : NULL);
    goto out;
  }
  {
    audio_format f = audio_output_format(source);
    /* At 44100 Hz a piece is 4411 frames. The added 1 keeps the step above zero for rates under 10
       Hz, where a read of no frames would look like the end of the input. */
    size_t frame = audio_frame_bytes(source), step = f.rate / 10 + 1, got = 0;
    /* At 44100 Hz, --start 2.5 means 110250 frames to skip. Without --length the limit is
       UINT64_MAX, so a complete fingerprint or the end of the input ends the loop. */
    uint64_t skip = start_us * f.rate / 1000000, limit = length_us ? length_us * f.rate / 1000000 : UINT64_MAX;
    uint64_t used = 0;
    uint8_t complete = 0;
    char* buffer = malloc(step * frame);
    if (!buffer) {
      status = report_plain("reading the audio", "out of memory", NULL);
      goto out;
    }
    /* The format comes from the source's output and not from the command line, because it has to
       describe the bytes audio_read delivers. */
    code = quelt_trackfind_query_fingerprint_begin(r.query, algorithm, f.rate, f.bits, f.channels);
    if (code != 0) {
      free(buffer);
      status = report_failure("starting the fingerprint", code, NULL, NULL);
      goto out;
    }
    while (!complete && used < limit) {
      size_t want = step;
      /* A piece is either skipped whole or written whole: while frames remain to skip, no more
         than those are asked for. Skipped frames do not count towards `used`, so --length is
         measured from --start. */
      if (skip) want = skip < step ? (size_t)skip : step;
      else if (limit - used < want) want = (size_t)(limit - used);
      if (audio_read(source, buffer, want, &got, &e) != 0) {
        free(buffer);
        status = report_plain("reading the audio", e.why, e.advice[0] ? e.advice : NULL);
        goto out;
      }
      if (got == 0) break;
      if (skip) {
        skip -= got;
        continue;
      }
      code = quelt_trackfind_query_fingerprint_write(r.query, buffer, (uint32_t)(got * frame), &complete);
      if (code != 0) {
        free(buffer);
        status = report_failure("writing audio to the fingerprint", code, NULL, NULL);
        goto out;
      }
      used += got;
    }
    free(buffer);
    /* A fingerprint the module called complete needs no end call. One cut off by the end of the
       input or by --length is ended here, before the find uses it. */
    if (!complete && (code = quelt_trackfind_query_fingerprint_end(r.query)) != 0) {
      status = report_failure("ending the fingerprint", code, NULL, NULL);
      goto out;
    }
    if (used == 0) {
      status = report_plain("identifying", "no audio was read", "check --start against the length of the audio");
      goto out;
    }
  }
  {
    quelt_kob_handle response = NULL, item = NULL;
    code = albums ? quelt_trackfind_query_find_albums(r.query, &response) : quelt_trackfind_query_find_tracks(r.query, &response);
    /* These two codes speak of the audio and not of the catalog, so they get advice about the
       recording; other codes go to provider_report below. */
    if (code == QUELTWARN_INSUFFICIENT_AUDIO || code == QUELTERR_NO_INPUT) {
      status = report_failure("identifying", code, "the audio holds too little non-silent sound for a fingerprint",
                              "give more of the recording, or a louder one");
      goto out;
    }
    if (code != 0) {
      status = provider_report(&r.provider, "identifying", code, NULL);
      goto out;
    }
    /* A find that succeeds without a first album or track is an answer, not a failure, and ends
       with the no-match status. */
    if (quelt_manager_kob_child_get(response, albums ? "quelt_ctx_album!" : "quelt_ctx_track!", 1, 0, &item) == 0 && item) {
      print_match(item, albums, o->json);
      quelt_manager_kob_release(item);
      status = EXIT_ANSWERED;
    } else {
      if (o->json) {
        printf("{\"match\": false}\n");
      } else {
        printf("no match: the catalog holds no recording this audio comes from\n");
      }
      status = IDENTIFY_EXIT_NO_MATCH;
    }
    quelt_manager_kob_release(response);
  }
/* When the session did not start, `source` is still null here and audio_close is called with that. */
out:
  audio_close(source);
  identify_session_stop(&r);
  return status;
}
