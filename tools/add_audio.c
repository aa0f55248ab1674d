/*
 * add_audio.c - `trackfind catalog add-audio`.
 *
 * Every file under the paths is opened as audio; a file that is not audio
 * (or is damaged) is listed and skipped. Its tags (album, album artist or
 * artist, title, track, disc, year), read with TagLib and, for what TagLib
 * does not give, with libavformat, say which album it belongs to and
 * where; missing tags fall back to the folder's name for the album,
 * "Unknown Artist" and the file's name. Each album becomes one catalog document
 * imported in one transaction, its identifier made from its artist and
 * title, each track's from the bytes of its file: a second run over the
 * same files finds its albums in the catalog and adds nothing. Every
 * track's audio goes to the fingerprint engine twice as it is read, for
 * its file print (the first 120 s) and its stream print (the whole track,
 * at most 17 minutes), which are then stored against the track.
 *
 * The tags of every file are read first; they sort the files into albums.
 * Files are then decoded and fingerprinted on --jobs threads, album after
 * album, while the main thread writes each album (and lists its skipped
 * files) as soon as all of its files are done, always in album order, so
 * the catalog is the same whatever the number of jobs or their timing.
 */
#include "add_audio.h"

#include <dirent.h>
#include <libavformat/avformat.h>
#include <ogg/ogg.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio.h"
#include "quelt_dsp.h"
#include "quelt_dsp_interface.h"
#include "quelt_lookup_local.h"
#include "quelt_manager.h"
#include "report.h"
#include "tags.h"
#include "text.h"

#define MAX_FILES 100000
#define MAX_DEPTH 32
#define STREAM_SECONDS_MAX 1040 /* the longest a stream print holds */

typedef struct {
  char* path;
  char* album;
  char* artist;
  char* title;
  unsigned disc, track, year;
  uint64_t content; /* hash of the file's bytes */
  char* skipped;    /* why the file is left out, or null */
  int present;      /* the catalog holds a track of these bytes: not decoded */
  int ogg;          /* the decoder read it as Ogg */
  uint64_t bytes;   /* its size when the walk found it */
  double seconds;
  char* file_print;
  char* stream_print;
} audio_file;

typedef struct {
  audio_file* files;
  size_t count, capacity;
  unsigned skipped;
} file_list;

static char* dup_text(const char* text) {
  size_t n = strlen(text) + 1;
  char* out = malloc(n);
  if (out) memcpy(out, text, n);
  return out;
}

/* Reads the file once: *hash becomes the FNV-1a of its bytes, and with
 * `ogg` its Ogg framing is checked with libogg, whose page checksums the
 * decoder only warns about (it resynchronizes and plays on). Returns 0, or
 * -1 with why the file is unusable in `e`. */
static int scan_file(const char* path, int ogg, uint64_t* hash, audio_error* e) {
  unsigned char buf[65536];
  uint64_t h = 1469598103934665603ull;
  ogg_sync_state sync;
  ogg_page page;
  int skipped = 0, last_eos = 0, rc = 0;
  unsigned long pages = 0;
  size_t n, i;
  FILE* f = fopen(path, "rb");
  e->advice[0] = 0;
  if (!f) {
    snprintf(e->why, sizeof e->why, "it cannot be read again");
    return -1;
  }
  if (ogg) ogg_sync_init(&sync);
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    for (i = 0; i < n; ++i) h = (h ^ buf[i]) * 1099511628211ull;
    if (ogg) {
      char* room = ogg_sync_buffer(&sync, (long)n);
      if (!room) {
        snprintf(e->why, sizeof e->why, "there was not enough memory to check it");
        rc = -1;
        break;
      }
      memcpy(room, buf, n);
      ogg_sync_wrote(&sync, (long)n);
      for (;;) {
        long r = ogg_sync_pageseek(&sync, &page);
        if (r == 0) break;
        if (r < 0) {
          skipped = 1; /* bytes that are no page, or a page failing its checksum */
          continue;
        }
        ++pages;
        last_eos = ogg_page_eos(&page);
      }
    }
  }
  if (ferror(f) && rc == 0) {
    snprintf(e->why, sizeof e->why, "reading it again failed");
    rc = -1;
  }
  fclose(f);
  if (ogg) {
    int tail = sync.fill > sync.returned; /* bytes of a page that never ended */
    ogg_sync_clear(&sync);
    if (rc == 0 && skipped) {
      snprintf(e->why, sizeof e->why, "it is damaged (its Ogg stream has pages that fail their checksum)");
      snprintf(e->advice, sizeof e->advice, "replace it with a sound copy");
      rc = -1;
    } else if (rc == 0 && (tail || (pages > 0 && !last_eos))) {
      snprintf(e->why, sizeof e->why, "it is cut short (its Ogg stream ends without its last page)");
      snprintf(e->advice, sizeof e->advice, "replace it with a whole copy");
      rc = -1;
    }
  }
  *hash = h ? h : 1;
  return rc;
}

static uint64_t text_hash(const char* a, const char* b) {
  uint64_t h = 1469598103934665603ull;
  const char* parts[2] = {a, b};
  int k;
  for (k = 0; k < 2; ++k) {
    const unsigned char* p = (const unsigned char*)parts[k];
    for (; *p; ++p) h = (h ^ (unsigned char)(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p)) * 1099511628211ull;
    h = (h ^ 0xFF) * 1099511628211ull;
  }
  return h;
}

/* A tag of the container or of its first audio stream. */
static const char* tag(AVFormatContext* fmt, const char* key) {
  AVDictionaryEntry* e = av_dict_get(fmt->metadata, key, NULL, 0);
  unsigned i;
  if (e && e->value[0]) return e->value;
  for (i = 0; i < fmt->nb_streams; ++i) {
    e = av_dict_get(fmt->streams[i]->metadata, key, NULL, 0);
    if (e && e->value[0]) return e->value;
  }
  return NULL;
}

/* Reads the tags of `f->path`: TagLib's, and for what it leaves empty,
 * libavformat's, opened with the same limits as the decoder. */
static void read_tags(audio_file* f, const char* folder) {
  AVFormatContext* fmt = NULL;
  AVDictionary* options = NULL;
  const char *album = NULL, *artist = NULL, *title = NULL, *track = NULL, *disc = NULL, *date = NULL;
  const char* base = strrchr(f->path, '/');
  char name[512];
  tags t;
  tags_read(f->path, &t);
  if (!t.album[0] || !t.artist[0] || !t.title[0] || !t.track || !t.disc || !t.year) {
    char* url = malloc(strlen(f->path) + 6);
    if (url) {
      /* "file:" makes a name such as "http:x" a file name. */
      sprintf(url, "file:%s", f->path);
      av_dict_set(&options, "protocol_whitelist", "file", 0);
      av_dict_set(&options, "format_whitelist", "wav,flac,ogg,mp3", 0);
      if (avformat_open_input(&fmt, url, NULL, &options) == 0) {
        album = tag(fmt, "album");
        artist = tag(fmt, "album_artist");
        if (!artist) artist = tag(fmt, "artist");
        title = tag(fmt, "title");
        track = tag(fmt, "track");
        disc = tag(fmt, "disc");
        date = tag(fmt, "date");
      }
      av_dict_free(&options);
      free(url);
    }
  }
  snprintf(name, sizeof name, "%s", base ? base + 1 : f->path);
  if (strrchr(name, '.')) *strrchr(name, '.') = 0;
  f->album = dup_text(t.album[0] ? t.album : album ? album : folder);
  f->artist = dup_text(t.artist[0] ? t.artist : artist ? artist : "Unknown Artist");
  f->title = dup_text(t.title[0] ? t.title : title ? title : name);
  f->track = t.track ? t.track : track ? (unsigned)strtoul(track, NULL, 10) : 0;
  f->disc = t.disc ? t.disc : disc ? (unsigned)strtoul(disc, NULL, 10) : 1;
  if (f->disc == 0 || f->disc > 99) f->disc = 1;
  f->year = t.year ? t.year : date ? (unsigned)strtoul(date, NULL, 10) : 0;
  if (f->year < 1000 || f->year > 9999) f->year = 0;
  if (fmt) avformat_close_input(&fmt);
}

/* The engine's blocks of one session, kept for its build. */
typedef struct {
  const quelt_dsp_fingerprint_interface* fp;
  quelt_dsp_fp_block* blocks;
  size_t count, capacity;
  int failed;
} keeper;

static quelt_error_t keep_block(void* data, void* unused, quelt_dsp_fp_block block) {
  keeper* k = data;
  (void)unused;
  if (k->count == k->capacity) {
    size_t grown = k->capacity ? 2 * k->capacity : 64;
    quelt_dsp_fp_block* b = realloc(k->blocks, grown * sizeof *b);
    if (!b) {
      k->failed = 1;
      k->fp->dsp_fp_block_release(block);
      return 0;
    }
    k->blocks = b;
    k->capacity = grown;
  }
  k->blocks[k->count++] = block;
  return 0;
}

static char* build_print(keeper* k, quelt_dsp_fp_session s) {
  char* text = NULL;
  char* out = NULL;
  size_t i;
  if (!k->failed && k->count && k->fp->dsp_fp_build(s, k->blocks, (uint32_t)k->count, &text) == 0) {
    out = dup_text(text);
    k->fp->dsp_fp_text_free(text);
  }
  for (i = 0; i < k->count; ++i) k->fp->dsp_fp_block_release(k->blocks[i]);
  free(k->blocks);
  k->fp->dsp_fp_release(s);
  return out;
}

/* Decodes the file and makes both prints; 0, or -1 with `e` set. */
static int fingerprint(const quelt_dsp_fingerprint_interface* fp, audio_file* f, int verbose, audio_error* e) {
  audio_source* src = NULL;
  keeper kf = {fp, NULL, 0, 0, 0}, ks = {fp, NULL, 0, 0, 0};
  quelt_dsp_fp_session sf = NULL, ss = NULL;
  audio_format format;
  size_t frame, got = 0;
  uint64_t frames = 0;
  uint32_t status;
  char* buffer;
  if (audio_open_file(f->path, 0, verbose, &src, e) != 0) return -1;
  f->ogg = strncmp(audio_description(src), "ogg", 3) == 0;
  format = audio_output_format(src);
  frame = audio_frame_bytes(src);
  buffer = malloc(frame * 8192);
  if (!buffer || fp->dsp_fp_create(NULL, 1, format.rate, 2, format.channels, "", keep_block, &kf, &sf) != 0 ||
      fp->dsp_fp_create(NULL, 9, format.rate, 2, format.channels, "", keep_block, &ks, &ss) != 0) {
    snprintf(e->why, sizeof e->why, "the fingerprint engine refused its audio (%u Hz, %u channels)", format.rate,
             format.channels);
    e->advice[0] = 0;
    free(buffer);
    if (sf) fp->dsp_fp_release(sf);
    if (ss) fp->dsp_fp_release(ss);
    audio_close(src);
    return -1;
  }
  for (;;) {
    if (audio_read(src, buffer, 8192, &got, e) != 0) {
      free(buffer);
      free(build_print(&kf, sf));
      free(build_print(&ks, ss));
      audio_close(src);
      return -1;
    }
    if (got == 0) break;
    fp->dsp_fp_write(sf, buffer, (uint32_t)(got * frame), 0);
    if (frames < (uint64_t)STREAM_SECONDS_MAX * format.rate) fp->dsp_fp_write(ss, buffer, (uint32_t)(got * frame), 0);
    frames += got;
  }
  free(buffer);
  if (audio_damaged_packets(src) > 0) {
    snprintf(e->why, sizeof e->why, "it is damaged (%llu packets could not be decoded)",
             (unsigned long long)audio_damaged_packets(src));
    snprintf(e->advice, sizeof e->advice, "replace it with a sound copy");
    free(build_print(&kf, sf));
    free(build_print(&ks, ss));
    audio_close(src);
    return -1;
  }
  {
    /* WAV and FLAC headers state the length exactly: a file that holds
     * less was cut short. */
    const char* kind = audio_description(src);
    int64_t stated = audio_stated_duration_us(src);
    double held = (double)frames / format.rate;
    if (stated > 0 && (strncmp(kind, "wav", 3) == 0 || strncmp(kind, "flac", 4) == 0) &&
        held + 0.5 < (double)stated / 1e6) {
      snprintf(e->why, sizeof e->why, "it is cut short (its header says %.1f s, it holds %.1f s)",
               (double)stated / 1e6, held);
      snprintf(e->advice, sizeof e->advice, "replace it with a whole copy");
      free(build_print(&kf, sf));
      free(build_print(&ks, ss));
      audio_close(src);
      return -1;
    }
  }
  audio_close(src);
  fp->dsp_fp_end(sf, &status);
  fp->dsp_fp_end(ss, &status);
  f->seconds = (double)frames / format.rate;
  f->file_print = build_print(&kf, sf);
  f->stream_print = build_print(&ks, ss);
  if (!f->file_print || !f->stream_print || f->seconds < 1.0) {
    snprintf(e->why, sizeof e->why, "it holds too little sound for a fingerprint (%.1f s)", f->seconds);
    snprintf(e->advice, sizeof e->advice, "give recordings of a few seconds or more");
    return -1;
  }
  return 0;
}

static void add_file(file_list* l, const char* path) {
  if (l->count == l->capacity) {
    size_t grown = l->capacity ? 2 * l->capacity : 64;
    audio_file* f = realloc(l->files, grown * sizeof *f);
    if (!f) return;
    l->files = f;
    l->capacity = grown;
  }
  memset(&l->files[l->count], 0, sizeof l->files[0]);
  l->files[l->count].path = dup_text(path);
  if (l->files[l->count].path) ++l->count;
}

static int by_name(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }

/* Collects the regular files under `path`, in name order. Folders that
 * are links are not followed, so a loop of links cannot hold the walk. */
static void walk(file_list* l, const char* path, int depth) {
  struct stat st;
  DIR* d;
  struct dirent* de;
  char** names = NULL;
  size_t n = 0, cap = 0, i;
  if (lstat(path, &st) != 0) {
    fprintf(stderr, "trackfind: skipped %s: it cannot be read\n", path);
    ++l->skipped;
    return;
  }
  if (S_ISREG(st.st_mode)) {
    size_t before = l->count;
    if (l->count < MAX_FILES) add_file(l, path);
    if (l->count > before) l->files[before].bytes = (uint64_t)st.st_size;
    return;
  }
  if (!S_ISDIR(st.st_mode) || depth > MAX_DEPTH || !(d = opendir(path))) return;
  while ((de = readdir(d)) != NULL) {
    if (de->d_name[0] == '.') continue;
    if (n == cap) {
      char** grown = realloc(names, (cap ? 2 * cap : 32) * sizeof *names);
      if (!grown) break;
      names = grown;
      cap = cap ? 2 * cap : 32;
    }
    names[n] = malloc(strlen(path) + strlen(de->d_name) + 2);
    if (!names[n]) break;
    sprintf(names[n], "%s/%s", path, de->d_name);
    ++n;
  }
  closedir(d);
  qsort(names, n, sizeof *names, by_name);
  for (i = 0; i < n; ++i) {
    walk(l, names[i], depth + 1);
    free(names[i]);
  }
  free(names);
}

/* Files of one album side by side: album, artist, disc, track, path. */
static int by_album(const void* pa, const void* pb) {
  const audio_file *a = pa, *b = pb;
  int c;
  if ((c = strcmp(a->album, b->album)) != 0) return c;
  if ((c = strcmp(a->artist, b->artist)) != 0) return c;
  if (a->disc != b->disc) return a->disc < b->disc ? -1 : 1;
  if (a->track != b->track) return a->track < b->track ? -1 : 1;
  return strcmp(a->path, b->path);
}

/* Writes the catalog document of files [first, end) to `out`. */
static void album_json(FILE* out, const audio_file* files, size_t first, size_t end, const char* qeuid) {
  size_t i;
  unsigned disc = 0;
  double at = 150;
  /* Each album has its artist record of its own: contributor ids are
   * unique in a catalog, and an album added later must not meet one. */
  fprintf(out, "{\"format\":\"quelt-local-catalog\",\"version\":1,\"contributors\":[{\"id\":\"ARTIST-%s\",\"name\":",
          qeuid);
  text_json(out, files[first].artist);
  fprintf(out, "}],\"albums\":[{\"qeuid\":\"%s\",\"title\":", qeuid);
  text_json(out, files[first].album);
  /* The album's year is the first its tracks state. */
  for (i = first; i < end; ++i) {
    if (files[i].year) {
      fprintf(out, ",\"year\":%u", files[i].year);
      break;
    }
  }
  fprintf(out, ",\"artist\":\"ARTIST-%s\",\"discs\":[", qeuid);
  for (i = first; i < end; ++i) {
    if (files[i].disc != disc || i == first) {
      size_t j;
      if (i != first) fprintf(out, "]},");
      disc = files[i].disc;
      at = 150;
      fprintf(out, "{\"toc\":[150");
      for (j = i; j < end && files[j].disc == disc; ++j) {
        at += files[j].seconds * 75 > 1 ? files[j].seconds * 75 : 1;
        fprintf(out, ",%.0f", at);
      }
      fprintf(out, "],\"tracks\":[");
    } else {
      fprintf(out, ",");
    }
    fprintf(out, "{\"title\":");
    text_json(out, files[i].title);
    fprintf(out, ",\"duration_ms\":%.0f,\"qeuid\":\"0A%014llX\"}", files[i].seconds * 1000,
            (unsigned long long)(files[i].content & 0xFFFFFFFFFFFFFFull));
  }
  fprintf(out, "]}]}]}");
}

static void free_list(file_list* l) {
  size_t i;
  for (i = 0; i < l->count; ++i) {
    free(l->files[i].path);
    free(l->files[i].album);
    free(l->files[i].artist);
    free(l->files[i].title);
    free(l->files[i].file_print);
    free(l->files[i].stream_print);
    free(l->files[i].skipped);
  }
  free(l->files);
}

/* The folder a file lies in, by its last name ("Unknown Album" at the top). */
static void folder_of(const char* path, char* out, size_t size) {
  const char* slash = strrchr(path, '/');
  const char* start = path;
  const char* p;
  if (!slash || slash == path) {
    snprintf(out, size, "Unknown Album");
    return;
  }
  for (p = path; p < slash; ++p) {
    if (*p == '/') start = p + 1;
  }
  snprintf(out, size, "%.*s", (int)(slash - start), start);
}

/* Decodes, fingerprints and checks one file; a file left out gets its
 * reason in `skipped`. */
/* Whether the catalog holds the track made from these bytes (its qeuid is
 * their hash). A catalog that cannot be asked answers no: the file is then
 * decoded, and writing its album says what is wrong with the catalog. */
static int catalog_holds(const char* catalog, uint64_t content) {
  char qeuid[17], message[256];
  int held = 0;
  snprintf(qeuid, sizeof qeuid, "0A%014llX", (unsigned long long)(content & 0xFFFFFFFFFFFFFFull));
  if (quelt_lookup_local_catalog_holds(catalog, qeuid, &held, message, sizeof message) != 0) return 0;
  return held;
}

/* The bytes are hashed first, so that a file the catalog holds already is
 * not decoded again; a file that is decoded is read once more after, with
 * the page checks of the container the decoder found. */
static void process_file(const char* catalog, const quelt_dsp_fingerprint_interface* fp, audio_file* f,
                         int verbose) {
  audio_error e;
  if (f->skipped) return;
  if (scan_file(f->path, 0, &f->content, &e) == 0 && catalog_holds(catalog, f->content)) {
    f->present = 1;
    return;
  }
  if (fingerprint(fp, f, verbose, &e) != 0 || scan_file(f->path, f->ogg, &f->content, &e) != 0) {
    f->skipped = dup_text(e.why[0] ? e.why : "it could not be read");
    if (!f->skipped) f->skipped = dup_text("");
  }
}

/* The work of the --jobs threads: files handed out in `order`, each
 * marked done under the lock, which the main thread waits for album by
 * album while it writes the albums before. */
typedef struct {
  const char* catalog;
  const quelt_dsp_fingerprint_interface* fp;
  file_list* list;
  size_t* order;    /* indexes into the list, in the order they are taken */
  unsigned char* finished_file; /* per file: processed */
  int verbose;
  pthread_mutex_t lock;
  pthread_cond_t finished;
  size_t next, done;
} pool;

static void* worker(void* data) {
  pool* p = data;
  for (;;) {
    size_t i;
    pthread_mutex_lock(&p->lock);
    i = p->next < p->list->count ? p->order[p->next++] : p->list->count;
    pthread_mutex_unlock(&p->lock);
    if (i == p->list->count) return NULL;
    process_file(p->catalog, p->fp, &p->list->files[i], p->verbose);
    pthread_mutex_lock(&p->lock);
    p->finished_file[i] = 1;
    ++p->done;
    pthread_cond_broadcast(&p->finished);
    pthread_mutex_unlock(&p->lock);
  }
}

/* Larger files of an album first: its longest decode starts early rather
 * than being left to one thread at its end. */
static const file_list* g_sizes;
static int by_size(const void* a, const void* b) {
  uint64_t x = g_sizes->files[*(const size_t*)a].bytes, y = g_sizes->files[*(const size_t*)b].bytes;
  if (x != y) return x > y ? -1 : 1;
  return *(const size_t*)a < *(const size_t*)b ? -1 : 1;
}

/* Draws "[#####.....]  12/40 files" over the line on standard error. */
static void draw_progress(size_t done, size_t total) {
  char bar[31];
  size_t filled = total ? done * 30 / total : 30, k;
  for (k = 0; k < 30; ++k) bar[k] = k < filled ? '#' : '.';
  bar[30] = 0;
  fprintf(stderr, "\r[%s] %zu/%zu files", bar, done, total);
  fflush(stderr);
}

/* A job holds the blocks of one whole track until its prints are built: up
 * to STREAM_SECONDS_MAX of 16-bit stereo at 48 kHz, about 200 MB. */
#define JOB_MEMORY_BYTES (256ull << 20)

/* The memory the system can give without swapping (MemAvailable), or half
 * of it all when that cannot be read; 0 when nothing is known. */
static unsigned long long memory_available(void) {
  char line[128];
  unsigned long long kb = 0;
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  FILE* f = fopen("/proc/meminfo", "r");
  if (f) {
    while (fgets(line, sizeof line, f)) {
      if (sscanf(line, "MemAvailable: %llu kB", &kb) == 1) break;
    }
    fclose(f);
  }
  if (kb) return kb * 1024;
  return pages > 0 && page > 0 ? (unsigned long long)pages * (unsigned long long)page / 2 : 0;
}

unsigned add_audio_default_jobs(void) {
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  unsigned long long memory = memory_available(), fit;
  unsigned jobs = cores < 1 ? 1 : cores > ADD_AUDIO_MAX_JOBS ? ADD_AUDIO_MAX_JOBS : (unsigned)cores;
  if (memory) {
    fit = memory / JOB_MEMORY_BYTES;
    if (fit < jobs) jobs = fit ? (unsigned)fit : 1;
  }
  return jobs;
}

/* Same album and artist. */
static int same_album(const audio_file* a, const audio_file* b) {
  return strcmp(a->album, b->album) == 0 && strcmp(a->artist, b->artist) == 0;
}

/* What the writes of one run came to. */
typedef struct {
  unsigned added, present, failed, skipped;
} tally;

/* Writes the album of files [first, end) (its files all processed): the
 * files left out are listed, the rest become one catalog document and
 * their prints. Returns 0, or -1 when memory ran out. */
static int write_album(const char* catalog, file_list* l, size_t first, size_t end, tally* t) {
  char qeuid[17], message[1024];
  char* json = NULL;
  size_t size = 0, i, n = 0;
  FILE* out;
  audio_file* kept;
  quelt_lookup_local_print* prints;
  quelt_error_t rc;
  for (i = first; i < end; ++i) {
    if (l->files[i].skipped) {
      fprintf(stderr, "trackfind: skipped %s: %s\n", l->files[i].path, l->files[i].skipped);
      ++t->skipped;
    }
  }
  kept = calloc(end - first, sizeof *kept);
  if (!kept) return -1;
  /* Shallow copies: the list keeps owning the texts. */
  for (i = first; i < end; ++i) {
    if (!l->files[i].skipped) kept[n++] = l->files[i];
  }
  if (n == 0) {
    free(kept);
    return 0;
  }
  for (i = 0; i < n; ++i) {
    /* A track of the album is in the catalog: the import would refuse the
     * album as already there, so it is not asked. */
    if (kept[i].present) {
      printf("already in the catalog: %s (%zu tracks)\n", kept[0].album, n);
      ++t->present;
      fflush(stdout);
      free(kept);
      return 0;
    }
  }
  snprintf(qeuid, sizeof qeuid, "01%014llX",
           (unsigned long long)(text_hash(kept[0].artist, kept[0].album) & 0xFFFFFFFFFFFFFFull));
  out = open_memstream(&json, &size);
  if (!out) {
    free(kept);
    return -1;
  }
  album_json(out, kept, 0, n, qeuid);
  if (fclose(out) != 0 || !json) {
    free(json);
    free(kept);
    return -1;
  }
  rc = quelt_lookup_local_catalog_import_text(catalog, json, kept[0].album, message, sizeof message);
  free(json);
  if (rc == QUELT_ERR(QUELT_LOOKUP_LOCAL_PKG, QUELT_CODE_ALREADY_EXISTS)) {
    printf("already in the catalog: %s (%zu tracks)\n", kept[0].album, n);
    ++t->present;
    free(kept);
    return 0;
  }
  if (rc != 0) {
    report_failure("adding an album", rc, message, NULL);
    ++t->failed;
    free(kept);
    return 0;
  }
  prints = calloc(n, sizeof *prints);
  if (!prints) {
    free(kept);
    return -1;
  }
  for (i = 0; i < n; ++i) {
    prints[i].album_qeuid = qeuid;
    prints[i].track_number = (uint32_t)(i + 1);
    prints[i].file_print = kept[i].file_print;
    prints[i].stream_print = kept[i].stream_print;
  }
  rc = quelt_lookup_local_catalog_add_prints(catalog, prints, (uint32_t)n, message, sizeof message);
  free(prints);
  if (rc != 0) {
    report_failure("storing the fingerprints of an album", rc, message, NULL);
    ++t->failed;
  } else {
    printf("added: %s (%zu tracks)\n", kept[0].album, n);
    ++t->added;
  }
  fflush(stdout);
  free(kept);
  return 0;
}

/* Frees the prints of files [first, end), which are written. */
static void drop_prints(file_list* l, size_t first, size_t end) {
  size_t i;
  for (i = first; i < end; ++i) {
    free(l->files[i].file_print);
    free(l->files[i].stream_print);
    l->files[i].file_print = l->files[i].stream_print = NULL;
  }
}

/* Processes the files of `l` (sorted by album) on `jobs` threads while
 * the main thread writes each album once its files are done, in album
 * order, so the writes are the same whatever the timing. Returns 0, or
 * the exit status of a failure (reported). */
static int run_pool(const char* catalog, const quelt_dsp_fingerprint_interface* fp, file_list* l, unsigned jobs,
                    int verbose, tally* t) {
  pool p;
  pthread_t threads[ADD_AUDIO_MAX_JOBS];
  unsigned started = 0, k;
  size_t first, end, shown = (size_t)-1, i;
  int progress = isatty(STDERR_FILENO) && !verbose, status = 0;
  memset(&p, 0, sizeof p);
  p.catalog = catalog;
  p.fp = fp;
  p.list = l;
  p.verbose = verbose;
  p.order = malloc((l->count ? l->count : 1) * sizeof *p.order);
  p.finished_file = calloc(l->count ? l->count : 1, 1);
  if (!p.order || !p.finished_file) {
    free(p.order);
    free(p.finished_file);
    return report_plain("adding audio", "there was not enough memory", "free some memory, or add fewer files at once");
  }
  g_sizes = l;
  for (first = 0; first < l->count; first = end) {
    for (end = first + 1; end < l->count && same_album(&l->files[first], &l->files[end]); ++end) {
    }
    for (i = first; i < end; ++i) p.order[i] = i;
    qsort(p.order + first, end - first, sizeof *p.order, by_size);
  }
  pthread_mutex_init(&p.lock, NULL);
  pthread_cond_init(&p.finished, NULL);
  if (jobs > l->count) jobs = l->count ? (unsigned)l->count : 1;
  for (k = 0; k < jobs && l->count; ++k) {
    if (pthread_create(&threads[started], NULL, worker, &p) != 0) break;
    ++started;
  }
  if (started == 0 && l->count > 0) {
    status = report_plain("adding audio", "no thread could be started to decode the files",
                          "give --jobs 1, or free some memory and try again");
  }
  for (first = 0; status == 0 && first < l->count; first = end) {
    int ready;
    for (end = first + 1; end < l->count && same_album(&l->files[first], &l->files[end]); ++end) {
    }
    pthread_mutex_lock(&p.lock);
    for (;;) {
      if (progress && p.done != shown) {
        shown = p.done;
        draw_progress(shown, l->count);
      }
      for (ready = 1, i = first; i < end && ready; ++i) ready = p.finished_file[i];
      if (ready) break;
      pthread_cond_wait(&p.finished, &p.lock);
    }
    pthread_mutex_unlock(&p.lock);
    if (progress) fprintf(stderr, "\r\033[K");
    if (write_album(catalog, l, first, end, t) != 0) {
      status = report_plain("adding an album", "there was not enough memory", "free some memory and try again");
    }
    drop_prints(l, first, end);
    shown = (size_t)-1;
  }
  if (status != 0) {
    /* The threads take no more files; those they hold are finished. */
    pthread_mutex_lock(&p.lock);
    p.next = l->count;
    pthread_mutex_unlock(&p.lock);
  }
  for (k = 0; k < started; ++k) pthread_join(threads[k], NULL);
  if (progress) fprintf(stderr, "\r\033[K");
  free(p.order);
  free(p.finished_file);
  pthread_cond_destroy(&p.finished);
  pthread_mutex_destroy(&p.lock);
  return status;
}

int add_audio_run(const char* catalog, char** paths, int count, unsigned jobs, int verbose) {
  const quelt_manager_handle* manager = NULL;
  const void* table = NULL;
  const quelt_dsp_fingerprint_interface* fp;
  file_list all = {NULL, 0, 0, 0};
  tally t = {0, 0, 0, 0};
  quelt_error_t rc;
  size_t i;
  int k, status;
  if ((rc = quelt_manager_start(&manager)) != 0) return report_failure("starting the host runtime", rc, NULL, NULL);
  if ((rc = quelt_dsp_start(manager)) != 0 ||
      (rc = manager->interface_get(QUELT_IFACE_DSP_FINGERPRINT, 0, 0, &table)) != 0) {
    quelt_manager_stop();
    return report_failure("starting the fingerprint engine", rc, NULL, NULL);
  }
  fp = table;
  /* The catalog is opened before any decoding, so one that is no catalog
   * is refused at once, and it stays open for the run: the writes' own
   * connections are then never the last to close, which would fold the
   * write-ahead log into the file (and wait for the disk) after every one. */
  if ((access(catalog, F_OK) != 0 && (rc = quelt_lookup_local_catalog_create(catalog)) != 0) ||
      (rc = quelt_lookup_local_start(manager, catalog)) != 0) {
    char what[300], quoted[200];
    text_cut(catalog, 150, quoted, sizeof quoted);
    snprintf(what, sizeof what, "opening the catalog %s", quoted);
    fp->interface_release(fp);
    quelt_dsp_stop();
    quelt_manager_stop();
    return report_failure(what, rc, NULL, NULL);
  }
  {
    /* A catalog opened for reading only would refuse every album after
     * all of the decoding. */
    char dir[4096];
    const char* slash = strrchr(catalog, '/');
    snprintf(dir, sizeof dir, "%.*s", slash ? (int)(slash == catalog ? 1 : slash - catalog) : 1, slash ? catalog : ".");
    if (access(catalog, W_OK) != 0 || access(dir, W_OK) != 0) {
      char what[300], quoted[200];
      text_cut(catalog, 150, quoted, sizeof quoted);
      snprintf(what, sizeof what, "adding audio to the catalog %s", quoted);
      quelt_lookup_local_stop();
      fp->interface_release(fp);
      quelt_dsp_stop();
      quelt_manager_stop();
      return report_plain(what, "the catalog cannot be written (its file or its directory is read-only)",
                          "use a copy in a place you can write");
    }
  }
  /* Set once here: the threads' sources then find it set. */
  av_log_set_level(verbose ? AV_LOG_WARNING : AV_LOG_QUIET);
  for (k = 0; k < count; ++k) walk(&all, paths[k], 0);
  t.skipped = all.skipped;
  /* Tags first, on this thread: they say which album each file joins, so
   * albums can be written while later files are still being decoded. */
  for (i = 0; i < all.count; ++i) {
    char folder[512];
    folder_of(all.files[i].path, folder, sizeof folder);
    read_tags(&all.files[i], folder);
    if (!all.files[i].album || !all.files[i].artist || !all.files[i].title) {
      audio_file* f = &all.files[i];
      free(f->album);
      free(f->artist);
      free(f->title);
      f->album = dup_text("");
      f->artist = dup_text("");
      f->title = dup_text("");
      f->skipped = dup_text("there was not enough memory for its tags");
      if (!f->album || !f->artist || !f->title || !f->skipped) {
        free_list(&all);
        quelt_lookup_local_stop();
        fp->interface_release(fp);
        quelt_dsp_stop();
        quelt_manager_stop();
        return report_plain("adding audio", "there was not enough memory", "free some memory and try again");
      }
    }
  }
  qsort(all.files, all.count, sizeof all.files[0], by_album);
  if (jobs < 1) jobs = 1;
  if (jobs > ADD_AUDIO_MAX_JOBS) jobs = ADD_AUDIO_MAX_JOBS;
  status = run_pool(catalog, fp, &all, jobs, verbose, &t);
  if (status == 0) {
    printf("%u albums added, %u already in the catalog, %u files skipped\n", t.added, t.present, t.skipped);
    status = t.failed ? EXIT_FAILED : EXIT_ANSWERED;
  }
  free_list(&all);
  quelt_lookup_local_stop();
  fp->interface_release(fp);
  quelt_dsp_stop();
  quelt_manager_stop();
  return status;
}
