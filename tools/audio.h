/*
 * audio.h - where trackfind's audio comes from: a file decoded by FFmpeg's
 * libraries, or raw PCM on a file descriptor, handed out as interleaved
 * PCM in the format the caller asked for.
 *
 * Conventions:
 *  1. A source hands out whole sample frames only (a frame is one sample
 *     of every channel). Raw input that ends inside a frame has the bytes
 *     of that frame dropped; audio_dropped_bytes says how many.
 *  2. Errors are one clause written to the caller's buffer, saying why
 *     ("the file holds no audio stream"), and one saying what to do; both
 *     are always NUL-terminated. Functions return 0 or -1.
 *  3. Files are read through the "file" protocol only and with the WAV,
 *     FLAC, Ogg and MP3 demuxers only, so a name never makes the libraries
 *     open a network address, a list of other files or a device.
 *  4. Nothing here blocks longer than the input does: reading stops at the
 *     input's end, and a stream that keeps giving packets without audio is
 *     refused after a bounded number of them.
 */
#ifndef TRACKFIND_AUDIO_H
#define TRACKFIND_AUDIO_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#define AUDIO_WHY_SIZE 400

typedef struct audio_source audio_source;

/* A PCM layout: 8-bit unsigned, 16- or 32-bit signed little-endian,
 * interleaved. */
typedef struct {
  uint32_t rate;
  uint32_t bits;
  uint32_t channels;
} audio_format;

/* An error: why it failed, and what to do. */
typedef struct {
  char why[AUDIO_WHY_SIZE];
  char advice[AUDIO_WHY_SIZE];
} audio_error;

/* Opens an audio file. Its audio is handed out as 16-bit PCM at
 * `want_rate` (0: the file's own rate), in one channel when the file has
 * one and in two otherwise (more are mixed down). Returns 0 with *out
 * set, or -1 with the error. `verbose` lets the libraries' warnings through
 * to standard error. */
int audio_open_file(const char* path, uint32_t want_rate, int verbose, audio_source** out, audio_error* error);

/* Takes raw PCM of format `raw` from `fd`. With `want_rate` 0 the bytes
 * are handed out as they come; otherwise they are converted to 16-bit PCM
 * at `want_rate`, channels kept. Returns 0 with *out set, or -1. */
int audio_open_raw(int fd, audio_format raw, uint32_t want_rate, int verbose, audio_source** out,
                   audio_error* error);

/* The format of the PCM audio_read hands out. */
audio_format audio_output_format(const audio_source* source);

/* The format of the input itself: raw input's as given; a file's rate
 * and channels, with bits 0 (a coded file has no sample size of its own). */
audio_format audio_input_format(const audio_source* source);

/* Bytes in one frame of audio_output_format. */
size_t audio_frame_bytes(const audio_source* source);

/* The duration the container states, in microseconds, or -1 when it
 * states none (raw input, some streams). */
int64_t audio_stated_duration_us(const audio_source* source);

/* The name of the file's format and codec ("wav/pcm_s16le"), or "raw". */
const char* audio_description(const audio_source* source);

/* Reads up to `max_frames` frames into `buffer` (room for that many
 * frames of audio_frame_bytes). *got is the count, 0 at the input's end.
 * Returns 0, or -1 with the error. */
int audio_read(audio_source* source, void* buffer, size_t max_frames, size_t* got, audio_error* error);

/* Packets of the file that could not be decoded and were skipped. */
uint64_t audio_damaged_packets(const audio_source* source);

/* Bytes at the end of raw input that did not make a whole frame. */
size_t audio_dropped_bytes(const audio_source* source);

/* Lets a signal end raw input: once `flag` is set (by a signal handler
 * installed without SA_RESTART), a read the signal cut short counts as the
 * input's end, and audio_interrupted says so. Null clears it. */
void audio_set_interrupt(audio_source* source, const volatile sig_atomic_t* flag);

/* 1 when raw input ended because of the interrupt flag. */
int audio_interrupted(const audio_source* source);

/* Frees the source; null is accepted. The file descriptor of raw input
 * stays open. */
void audio_close(audio_source* source);

#endif /* TRACKFIND_AUDIO_H */
