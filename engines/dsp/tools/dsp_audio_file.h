/*
 * dsp_audio_file.h - decoding of audio files (WAV, FLAC, Ogg Vorbis and
 * Opus, MP3 and whatever else FFmpeg's libraries read) into 16-bit PCM
 * for the fingerprint engine, for the tools and the evaluation programs.
 *
 * Conventions:
 *  1. Functions return 0 on success and -1 on failure; a failure writes a
 *     NUL-terminated sentence into `message` when it has room, naming the
 *     file and what went wrong.
 *  2. The decoded audio keeps the file's sample rate; one channel stays
 *     one, two or more become two (FFmpeg's standard downmix).
 *  3. Samples are allocated with malloc and given back with
 *     dsp_audio_pcm_free.
 */
#ifndef QUELT_DSP_AUDIO_FILE_H
#define QUELT_DSP_AUDIO_FILE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dsp_audio_pcm {
  int16_t* samples; /* interleaved */
  uint64_t frames;
  uint32_t sample_rate;
  uint32_t channels; /* 1 or 2 */
} dsp_audio_pcm;

/* Receives decoded audio in pieces: `frames` interleaved 16-bit frames,
 * valid during the call. A non-zero return stops the decoding. */
typedef int (*dsp_audio_sink_fn)(void* data, const int16_t* samples, uint64_t frames);

/* Decodes the file's first audio stream from `start_seconds` for at most
 * `length_seconds` (0: to the end) and hands it to `sink` piece by piece,
 * after writing the sample rate and channel count to `out_rate` and
 * `out_channels`. A sink's stop is not a failure. */
int dsp_audio_decode_stream(const char* path, double start_seconds, double length_seconds,
                            uint32_t* out_rate, uint32_t* out_channels, dsp_audio_sink_fn sink, void* sink_data,
                            char* message, size_t message_size);

/* Decodes the file's first audio stream from `start_seconds` for at most
 * `length_seconds` (0: to the end) into memory. */
int dsp_audio_decode_file(const char* path, double start_seconds, double length_seconds, dsp_audio_pcm* out,
                          char* message, size_t message_size);

/* Gives back the samples of `pcm` (null accepted) and clears it. */
void dsp_audio_pcm_free(dsp_audio_pcm* pcm);

#ifdef __cplusplus
}
#endif

#endif /* QUELT_DSP_AUDIO_FILE_H */
