/*
 * audio.c - decoding with libavformat/libavcodec, conversion with
 * libswresample, and raw PCM from a descriptor; see audio.h.
 *
 * Converted audio waits in an AVAudioFifo until the caller reads it. One
 * decoded frame, or one read of raw input, is converted at a time, and raw
 * reads are sized by the conversion ratio, so the FIFO holds at most about
 * one request's worth of audio beyond one decoded frame.
 */
#include "audio.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>

/* Packets read in a row without a decoded sample before the file is
 * refused: far above any decoder's delay, far below a stream of junk. */
#define AUDIO_MAX_BARREN_PACKETS 5000u

/* The lowest file rate converted for the classifier: below it one decoded
 * frame would become tens of megabytes of converted audio. */
#define AUDIO_MIN_CONVERTED_RATE 1000

/* The demuxers a file may be read with. */
static const char kFormats[] = "wav,flac,ogg,mp3";

struct audio_source {
  /* a file */
  AVFormatContext* format;
  AVCodecContext* codec;
  AVPacket* packet;
  AVFrame* frame;
  int stream;
  int input_done;  /* the demuxer gave its last packet and the decoder was told */
  unsigned barren; /* packets in a row without a decoded sample */
  uint64_t damaged;
  int64_t duration_us;
  /* the converter and the input it was set up for */
  SwrContext* swr;
  int swr_rate;
  enum AVSampleFormat swr_format;
  AVChannelLayout swr_layout;
  /* raw input */
  int fd;
  audio_format raw;
  uint8_t* raw_buffer;
  size_t raw_capacity; /* frames */
  uint8_t carry[8];    /* the start of a frame the last read cut */
  size_t carry_bytes;
  size_t dropped;
  const volatile sig_atomic_t* interrupt; /* set: a read cut by a signal ends the input */
  int interrupted;
  /* what comes in, and what is handed out */
  audio_format in;
  audio_format out;
  enum AVSampleFormat out_format;
  AVChannelLayout out_layout;
  AVAudioFifo* fifo;
  uint8_t* converted;
  int converted_capacity; /* frames */
  int ended;
  char description[96];
};

/* The libraries' log level is one global: it is written only when it
 * changes, so sources opened on several threads with the same verbosity
 * never write it at once. */
static void quiet_libraries(int verbose) {
  int level = verbose ? AV_LOG_WARNING : AV_LOG_QUIET;
  if (av_log_get_level() != level) av_log_set_level(level);
}

static void set_error(audio_error* e, const char* why, const char* advice) {
  snprintf(e->why, sizeof e->why, "%s", why);
  snprintf(e->advice, sizeof e->advice, "%s", advice ? advice : "");
}

static void set_av_error(audio_error* e, const char* what, int rc, const char* advice) {
  char text[AV_ERROR_MAX_STRING_SIZE];
  if (av_strerror(rc, text, sizeof text) != 0) snprintf(text, sizeof text, "error %d", rc);
  snprintf(e->why, sizeof e->why, "%s: %s", what, text);
  snprintf(e->advice, sizeof e->advice, "%s", advice ? advice : "");
}

static enum AVSampleFormat pcm_format(uint32_t bits) {
  switch (bits) {
    case 8: return AV_SAMPLE_FMT_U8;
    case 16: return AV_SAMPLE_FMT_S16;
    case 32: return AV_SAMPLE_FMT_S32;
    default: return AV_SAMPLE_FMT_NONE;
  }
}

static audio_source* source_new(void) {
  audio_source* s = (audio_source*)calloc(1, sizeof *s);
  if (!s) return NULL;
  s->fd = -1;
  s->stream = -1;
  s->duration_us = -1;
  s->swr_format = AV_SAMPLE_FMT_NONE;
  return s;
}

void audio_close(audio_source* s) {
  if (!s) return;
  swr_free(&s->swr);
  av_channel_layout_uninit(&s->swr_layout);
  av_channel_layout_uninit(&s->out_layout);
  if (s->fifo) av_audio_fifo_free(s->fifo);
  av_free(s->converted);
  free(s->raw_buffer);
  av_frame_free(&s->frame);
  av_packet_free(&s->packet);
  avcodec_free_context(&s->codec);
  avformat_close_input(&s->format);
  free(s);
}

/* Sets up what is handed out and the FIFO that holds it. */
static int output_init(audio_source* s, audio_format out, audio_error* e) {
  s->out = out;
  s->out_format = pcm_format(out.bits);
  av_channel_layout_default(&s->out_layout, (int)out.channels);
  s->fifo = av_audio_fifo_alloc(s->out_format, (int)out.channels, 4096);
  if (!s->fifo) {
    set_error(e, "there was not enough memory", "free some memory and try again");
    return -1;
  }
  return 0;
}

/* (Re)creates the converter for input of this rate, format and layout.
 * Audio the old converter still holds is handed on first. */
static int convert(audio_source* s, const uint8_t** data, int frames, audio_error* e);

static int converter_for(audio_source* s, int rate, enum AVSampleFormat format, const AVChannelLayout* layout,
                         audio_error* e) {
  AVChannelLayout in = {0};
  int rc;
  if (s->swr && s->swr_rate == rate && s->swr_format == format && av_channel_layout_compare(&s->swr_layout, layout) == 0) {
    return 0;
  }
  if (s->swr) {
    if (convert(s, NULL, 0, e) != 0) return -1;
    swr_free(&s->swr);
    av_channel_layout_uninit(&s->swr_layout);
  }
  if (rate <= 0 || layout->nb_channels <= 0) {
    set_error(e, "the audio states no sample rate or no channels", "check that the file is whole");
    return -1;
  }
  if (s->out.rate != (uint32_t)rate && rate < AUDIO_MIN_CONVERTED_RATE) {
    char why[200];
    snprintf(why, sizeof why, "its sample rate of %d Hz is too low to convert to %u Hz", rate, (unsigned)s->out.rate);
    set_error(e, why, "give audio recorded at 1000 Hz or more");
    return -1;
  }
  /* A layout without a channel order is taken in the default order. */
  if (layout->order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&in, layout->nb_channels);
  } else if (av_channel_layout_copy(&in, layout) < 0) {
    set_error(e, "there was not enough memory", "free some memory and try again");
    return -1;
  }
  rc = swr_alloc_set_opts2(&s->swr, &s->out_layout, s->out_format, (int)s->out.rate, &in, format, rate, 0, NULL);
  if (rc >= 0) rc = swr_init(s->swr);
  if (rc < 0) {
    av_channel_layout_uninit(&in);
    swr_free(&s->swr);
    set_av_error(e, "the audio's format could not be converted", rc, "convert the file to WAV or FLAC and try again");
    return -1;
  }
  s->swr_rate = rate;
  s->swr_format = format;
  s->swr_layout = in;
  return 0;
}

/* Converts `frames` frames (null data: the converter's remaining delay)
 * into the FIFO. */
static int convert(audio_source* s, const uint8_t** data, int frames, audio_error* e) {
  for (;;) {
    int room = swr_get_out_samples(s->swr, frames);
    int n;
    if (room < 0) {
      set_av_error(e, "converting the audio failed", room, NULL);
      return -1;
    }
    room += 16;
    if (room > s->converted_capacity) {
      av_freep(&s->converted);
      s->converted_capacity = 0;
      if (av_samples_alloc(&s->converted, NULL, (int)s->out.channels, room, s->out_format, 0) < 0) {
        set_error(e, "there was not enough memory", "free some memory and try again");
        return -1;
      }
      s->converted_capacity = room;
    }
    n = swr_convert(s->swr, &s->converted, room, data, frames);
    if (n < 0) {
      set_av_error(e, "converting the audio failed", n, NULL);
      return -1;
    }
    if (n > 0 && av_audio_fifo_write(s->fifo, (void**)&s->converted, n) < n) {
      set_error(e, "there was not enough memory", "free some memory and try again");
      return -1;
    }
    /* Input is taken whole; only a flush loops until the delay is out. */
    if (data || n == 0) return 0;
  }
}

/* ---- files --------------------------------------------------------------- */

int audio_open_file(const char* path, uint32_t want_rate, int verbose, audio_source** out, audio_error* e) {
  AVDictionary* options = NULL;
  const AVCodec* decoder = NULL;
  audio_source* s;
  struct stat st;
  char* url;
  size_t length = strlen(path);
  audio_format format;
  int rc;
  *out = NULL;
  quiet_libraries(verbose);
  if (stat(path, &st) != 0) {
    int saved = errno;
    if (saved == ENOENT || saved == ENOTDIR) {
      set_error(e, "the file does not exist", "check the path");
    } else {
      char why[200];
      snprintf(why, sizeof why, "it cannot be opened: %s", strerror(saved));
      set_error(e, why, "check the path and that you may read the file");
    }
    return -1;
  }
  if (S_ISDIR(st.st_mode)) {
    set_error(e, "it is a directory", "give an audio file");
    return -1;
  }
  if (S_ISREG(st.st_mode) && st.st_size == 0) {
    set_error(e, "the file is empty", "give an audio file (WAV, FLAC, Ogg Vorbis or MP3)");
    return -1;
  }
  s = source_new();
  url = (char*)malloc(length + 6);
  if (!s || !url) {
    free(url);
    audio_close(s);
    set_error(e, "there was not enough memory", "free some memory and try again");
    return -1;
  }
  /* "file:" makes a name such as "http://x" or "concat:a|b" a file name. */
  memcpy(url, "file:", 5);
  memcpy(url + 5, path, length + 1);
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", kFormats, 0);
  rc = avformat_open_input(&s->format, url, NULL, &options);
  av_dict_free(&options);
  free(url);
  if (rc < 0) {
    if (rc == AVERROR_INVALIDDATA || rc == AVERROR(EINVAL)) {
      set_error(e, "it is not WAV, FLAC, Ogg or MP3 audio", "give an audio file in one of these formats");
    } else if (rc == AVERROR(EACCES)) {
      set_error(e, "you may not read it", "check the file's permissions");
    } else {
      set_av_error(e, "it could not be opened", rc, "check the path and that you may read the file");
    }
    audio_close(s);
    return -1;
  }
  rc = avformat_find_stream_info(s->format, NULL);
  if (rc < 0) {
    set_av_error(e, "its streams could not be read", rc, "check that the file is whole");
    audio_close(s);
    return -1;
  }
  rc = av_find_best_stream(s->format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (rc == AVERROR_STREAM_NOT_FOUND) {
    set_error(e, "the file holds no audio stream", "give an audio file (WAV, FLAC, Ogg Vorbis or MP3)");
    audio_close(s);
    return -1;
  }
  if (rc < 0 || !decoder) {
    char why[200];
    snprintf(why, sizeof why, "there is no decoder for its audio (%s)",
             rc >= 0 ? avcodec_get_name(s->format->streams[rc]->codecpar->codec_id) : "unknown codec");
    set_error(e, why, "convert the file to WAV or FLAC and try again");
    audio_close(s);
    return -1;
  }
  s->stream = rc;
  {
    unsigned i;
    for (i = 0; i < s->format->nb_streams; ++i) {
      if ((int)i != s->stream) s->format->streams[i]->discard = AVDISCARD_ALL;
    }
  }
  s->codec = avcodec_alloc_context3(decoder);
  s->packet = av_packet_alloc();
  s->frame = av_frame_alloc();
  if (!s->codec || !s->packet || !s->frame) {
    set_error(e, "there was not enough memory", "free some memory and try again");
    audio_close(s);
    return -1;
  }
  rc = avcodec_parameters_to_context(s->codec, s->format->streams[s->stream]->codecpar);
  if (rc >= 0) rc = avcodec_open2(s->codec, decoder, NULL);
  if (rc < 0) {
    set_av_error(e, "its audio decoder could not be started", rc, "check that the file is whole");
    audio_close(s);
    return -1;
  }
  if (s->codec->sample_rate <= 0 || s->codec->ch_layout.nb_channels <= 0) {
    set_error(e, "the file states no sample rate or no channels", "check that the file is whole");
    audio_close(s);
    return -1;
  }
  if (s->format->duration != AV_NOPTS_VALUE && s->format->duration > 0) s->duration_us = s->format->duration;
  snprintf(s->description, sizeof s->description, "%s/%s", s->format->iformat->name, decoder->name);
  s->in.rate = (uint32_t)s->codec->sample_rate;
  s->in.channels = (uint32_t)s->codec->ch_layout.nb_channels;
  format.rate = want_rate ? want_rate : (uint32_t)s->codec->sample_rate;
  format.bits = 16;
  format.channels = s->codec->ch_layout.nb_channels == 1 ? 1 : 2;
  if (output_init(s, format, e) != 0) {
    audio_close(s);
    return -1;
  }
  *out = s;
  return 0;
}

/* One step of decoding: a frame converted, a packet handed to the decoder,
 * or the end reached. */
static int fill_file(audio_source* s, audio_error* e) {
  int rc = avcodec_receive_frame(s->codec, s->frame);
  if (rc == 0) {
    if (s->frame->nb_samples > 0) {
      s->barren = 0;
      rc = converter_for(s, s->frame->sample_rate, (enum AVSampleFormat)s->frame->format, &s->frame->ch_layout, e);
      if (rc == 0) rc = convert(s, (const uint8_t**)s->frame->extended_data, s->frame->nb_samples, e);
    }
    av_frame_unref(s->frame);
    return rc;
  }
  if (rc == AVERROR_EOF) {
    if (s->swr && convert(s, NULL, 0, e) != 0) return -1;
    s->ended = 1;
    return 0;
  }
  if (rc != AVERROR(EAGAIN)) {
    if (rc == AVERROR(ENOMEM)) {
      set_error(e, "there was not enough memory", "free some memory and try again");
      return -1;
    }
    /* A damaged frame: the decoder goes on with the next packet. */
    ++s->damaged;
  }
  if (s->input_done) {
    /* The decoder was told of the end and has nothing more. */
    if (s->swr && convert(s, NULL, 0, e) != 0) return -1;
    s->ended = 1;
    return 0;
  }
  if (++s->barren > AUDIO_MAX_BARREN_PACKETS) {
    char why[200];
    snprintf(why, sizeof why, "%u packets in a row gave no audio", AUDIO_MAX_BARREN_PACKETS);
    set_error(e, why, "check that the file is whole and holds audio");
    return -1;
  }
  rc = av_read_frame(s->format, s->packet);
  if (rc < 0) {
    /* The end, or a file cut short: decode what came. */
    if (rc != AVERROR_EOF && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN)) {
      set_av_error(e, "reading the file failed", rc, "check the file and the disk it is on");
      return -1;
    }
    if (rc == AVERROR_INVALIDDATA) ++s->damaged;
    s->input_done = 1;
    avcodec_send_packet(s->codec, NULL);
    return 0;
  }
  if (s->packet->stream_index == s->stream) {
    rc = avcodec_send_packet(s->codec, s->packet);
    if (rc == AVERROR(ENOMEM)) {
      av_packet_unref(s->packet);
      set_error(e, "there was not enough memory", "free some memory and try again");
      return -1;
    }
    if (rc < 0 && rc != AVERROR(EAGAIN)) ++s->damaged;
  }
  av_packet_unref(s->packet);
  return 0;
}

/* ---- raw input ----------------------------------------------------------- */

int audio_open_raw(int fd, audio_format raw, uint32_t want_rate, int verbose, audio_source** out,
                   audio_error* e) {
  audio_source* s;
  audio_format format = raw;
  *out = NULL;
  quiet_libraries(verbose);
  if (pcm_format(raw.bits) == AV_SAMPLE_FMT_NONE || raw.channels < 1 || raw.channels > 2 || raw.rate == 0) {
    set_error(e, "the raw format is none the tool reads", "give --bits 8, 16 or 32, --channels 1 or 2 and a --rate");
    return -1;
  }
  s = source_new();
  if (!s) {
    set_error(e, "there was not enough memory", "free some memory and try again");
    return -1;
  }
  s->fd = fd;
  s->raw = raw;
  s->in = raw;
  if (want_rate) {
    format.rate = want_rate;
    format.bits = 16;
  }
  snprintf(s->description, sizeof s->description, "raw");
  if (output_init(s, format, e) != 0) {
    audio_close(s);
    return -1;
  }
  if (want_rate) {
    AVChannelLayout layout;
    av_channel_layout_default(&layout, (int)raw.channels);
    if (converter_for(s, (int)raw.rate, pcm_format(raw.bits), &layout, e) != 0) {
      av_channel_layout_uninit(&layout);
      audio_close(s);
      return -1;
    }
    av_channel_layout_uninit(&layout);
  }
  *out = s;
  return 0;
}

/* One read of raw input for about `frames` frames of output. */
static int fill_raw(audio_source* s, size_t frames, audio_error* e) {
  size_t frame_bytes = (size_t)s->raw.bits / 8 * s->raw.channels;
  size_t want = frames;
  size_t used, whole;
  ssize_t n;
  /* Input for `frames` frames of output, so the FIFO stays small. */
  if (s->swr) want = (size_t)((uint64_t)frames * s->raw.rate / s->out.rate) + 1;
  if (want > 65536) want = 65536;
  if (want > s->raw_capacity) {
    uint8_t* grown = (uint8_t*)realloc(s->raw_buffer, want * frame_bytes);
    if (!grown) {
      set_error(e, "there was not enough memory", "free some memory and try again");
      return -1;
    }
    s->raw_buffer = grown;
    s->raw_capacity = want;
  }
  memcpy(s->raw_buffer, s->carry, s->carry_bytes);
  used = s->carry_bytes;
  for (;;) {
    if (s->interrupt && *s->interrupt) {
      s->interrupted = 1;
      n = 0;
      break;
    }
    n = read(s->fd, s->raw_buffer + used, want * frame_bytes - used);
    if (n >= 0 || errno != EINTR) break;
  }
  if (n < 0) {
    char why[200];
    snprintf(why, sizeof why, "reading standard input failed: %s", strerror(errno));
    set_error(e, why, "check what feeds standard input");
    return -1;
  }
  if (n == 0) {
    s->dropped = s->carry_bytes;
    s->carry_bytes = 0;
    if (s->swr && convert(s, NULL, 0, e) != 0) return -1;
    s->ended = 1;
    return 0;
  }
  used += (size_t)n;
  whole = used / frame_bytes;
  s->carry_bytes = used % frame_bytes;
  memcpy(s->carry, s->raw_buffer + whole * frame_bytes, s->carry_bytes);
  if (whole == 0) return 0;
  if (s->swr) {
    const uint8_t* planes[1] = {s->raw_buffer};
    return convert(s, planes, (int)whole, e);
  }
  {
    void* planes[1] = {s->raw_buffer};
    if (av_audio_fifo_write(s->fifo, planes, (int)whole) < (int)whole) {
      set_error(e, "there was not enough memory", "free some memory and try again");
      return -1;
    }
  }
  return 0;
}

/* ---- reading ------------------------------------------------------------- */

int audio_read(audio_source* s, void* buffer, size_t max_frames, size_t* got, audio_error* e) {
  int held, n;
  *got = 0;
  if (max_frames > (1u << 20)) max_frames = 1u << 20;
  while ((size_t)(held = av_audio_fifo_size(s->fifo)) < max_frames && !s->ended) {
    int rc = s->format ? fill_file(s, e) : fill_raw(s, max_frames - (size_t)held, e);
    if (rc != 0) return -1;
  }
  n = av_audio_fifo_read(s->fifo, &buffer, (int)max_frames);
  if (n < 0) {
    set_error(e, "reading the converted audio failed", NULL);
    return -1;
  }
  *got = (size_t)n;
  return 0;
}

audio_format audio_output_format(const audio_source* s) { return s->out; }

audio_format audio_input_format(const audio_source* s) { return s->in; }

size_t audio_frame_bytes(const audio_source* s) { return (size_t)s->out.bits / 8 * s->out.channels; }

int64_t audio_stated_duration_us(const audio_source* s) { return s->duration_us; }

const char* audio_description(const audio_source* s) { return s->description; }

uint64_t audio_damaged_packets(const audio_source* s) { return s->damaged; }

size_t audio_dropped_bytes(const audio_source* s) { return s->dropped; }

void audio_set_interrupt(audio_source* s, const volatile sig_atomic_t* flag) { s->interrupt = flag; }

int audio_interrupted(const audio_source* s) { return s->interrupted; }
