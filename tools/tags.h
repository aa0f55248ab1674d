/*
 * tags.h - the tags of an audio file, read with TagLib.
 *
 * Conventions:
 *  1. Texts are UTF-8, NUL-terminated and cut to fit their fields; a tag
 *     the file lacks is "" (numbers 0).
 *  2. Calls may come from several threads: TagLib promises nothing about
 *     threads, so reading is serialized inside.
 */
#ifndef TRACKFIND_TAGS_H
#define TRACKFIND_TAGS_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  char album[512];
  char artist[512]; /* the album artist, else the track's artist */
  char title[512];
  unsigned track;   /* 0: not tagged */
  unsigned disc;    /* 0: not tagged */
  unsigned year;    /* 0: not tagged */
} tags;

/* Reads the tags of the file at `path` into *out. Returns 1 when TagLib
 * read the file (tagged or not), 0 when it could not (*out is then
 * cleared), so the caller can fall back to another reader. */
int tags_read(const char* path, tags* out);

#ifdef __cplusplus
}
#endif

#endif /* TRACKFIND_TAGS_H */
