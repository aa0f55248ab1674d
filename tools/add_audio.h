/*
 * add_audio.h - `trackfind catalog add-audio PATH...`: albums and tracks
 * made from audio files and their tags, with both fingerprints of every
 * track, added to a catalog.
 */
#ifndef TRACKFIND_ADD_AUDIO_H
#define TRACKFIND_ADD_AUDIO_H

/* The most files decoded at once. */
#define ADD_AUDIO_MAX_JOBS 64

/* The number of files decoded at once by default: the machine's cores, at
 * most ADD_AUDIO_MAX_JOBS, and no more than the available memory holds at
 * about 256 MB a job (a long track's audio is held until its prints are
 * built). */
unsigned add_audio_default_jobs(void);

/* Adds the audio files named by `paths` (files, or folders walked
 * recursively) to the catalog at `catalog`, decoding and fingerprinting
 * `jobs` files at once (1 to ADD_AUDIO_MAX_JOBS); the catalog comes out the
 * same for any number. A progress bar is drawn on standard error when it
 * is a terminal. Returns the exit status: 0 when every album was added or
 * already there, 1 when something failed (files that are not audio are
 * listed and skipped, and do not count). */
int add_audio_run(const char* catalog, char** paths, int count, unsigned jobs, int verbose);

#endif /* TRACKFIND_ADD_AUDIO_H */
