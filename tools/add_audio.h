/*
 * add_audio.h - `trackfind catalog add-audio PATH...`: albums and tracks
 * made from audio files and their tags, with both fingerprints of every
 * track, added to a catalog.
 */
#ifndef TRACKFIND_ADD_AUDIO_H
#define TRACKFIND_ADD_AUDIO_H

/* Adds the audio files named by `paths` (files, or folders walked
 * recursively) to the catalog at `catalog`. Returns the exit status: 0
 * when every album was added or already there, 1 when something failed
 * (files that are not audio are listed and skipped, and do not count). */
int add_audio_run(const char* catalog, char** paths, int count, int verbose);

#endif /* TRACKFIND_ADD_AUDIO_H */
