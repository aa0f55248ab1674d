// Audio file decoding with libavformat, libavcodec and libswresample.
#include "dsp_audio_file.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

// The attribute makes the compiler check the arguments against the format, counting `format` as
// parameter 3.
void say(char* message, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void say(char* message, size_t size, const char* format, ...) {
  // Callers may pass no message buffer, so each failure path can report without testing for one.
  // Longer text is cut to fit.
  if (!message || size == 0) return;
  va_list args;
  va_start(args, format);
  vsnprintf(message, size, format, args);
  va_end(args);
}

std::string av_text(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  return text;
}

// Everything one decode holds, given back on every path.
struct Decoder {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  // Each of these calls accepts a pointer that is still null, so a return is possible at any stage
  // of the setup.
  ~Decoder() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&swr);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }
};

// Passes converted frames on, dropping those before the start and
// stopping at the length or when the receiver says so.
struct Sink {
  dsp_audio_sink_fn fn = nullptr;
  void* data = nullptr;
  std::vector<int16_t> scratch;  // converter output, reused
  uint32_t channels = 0;
  uint64_t skip = 0;   // frames still to drop
  uint64_t limit = 0;  // frames wanted, 0: all
  uint64_t given = 0;
  bool stopped = false;
  bool full() const { return stopped || (limit && given >= limit); }
  // The start is cut off before the length is applied, so `limit` counts frames after the start.
  // With skip 1000 and limit 500, a first piece of 1152 frames passes on 152 and the next one is
  // cut to 348.
  void add(const int16_t* x, uint64_t frames) {
    uint64_t drop = frames < skip ? frames : skip;
    skip -= drop;
    x += drop * channels;
    frames -= drop;
    // `given` never passes `limit`, so the subtraction cannot wrap.
    if (limit && frames > limit - given) frames = limit - given;
    if (frames == 0 || stopped) return;
    given += frames;
    if (fn(data, x, frames) != 0) stopped = true;
  }
};

// Converts one decoded frame (null: what the converter still holds).
int convert(Decoder& d, const AVFrame* frame, Sink& sink) {
  int in = frame ? frame->nb_samples : 0;
  // 16-bit interleaved audio of one or two channels is taken as it is.
  if (frame && d.codec->sample_fmt == AV_SAMPLE_FMT_S16 && uint32_t(d.codec->ch_layout.nb_channels) == sink.channels) {
    // Interleaved samples all lie in the first plane. This path bypasses the converter and the
    // scratch buffer.
    sink.add(reinterpret_cast<const int16_t*>(frame->extended_data[0]), uint64_t(in));
    return 0;
  }
  // An upper bound on the output frames, counting what the converter has buffered from earlier
  // calls.
  int room = swr_get_out_samples(d.swr, in);
  if (room < 0) return room;
  // Room for at least one frame keeps the output pointer valid when the bound is 0. The buffer
  // only grows.
  if (sink.scratch.size() < size_t(room > 0 ? room : 1) * sink.channels) {
    sink.scratch.resize(size_t(room > 0 ? room : 1) * sink.channels);
  }
  uint8_t* o = reinterpret_cast<uint8_t*>(sink.scratch.data());
  int got = swr_convert(d.swr, &o, room, frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, in);
  if (got < 0) return got;
  sink.add(sink.scratch.data(), uint64_t(got));
  return 0;
}

// Takes every frame the decoder has ready, since one packet may yield none or several. EAGAIN
// (wants more input) and EOF (fully flushed) are the normal ends and return 0.
int drain(Decoder& d, Sink& sink) {
  for (;;) {
    int rc = avcodec_receive_frame(d.codec, d.frame);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
    if (rc < 0) return rc;
    rc = convert(d, d.frame, sink);
    // Released before the result is tested, so a failed conversion does not keep the frame's
    // buffers.
    av_frame_unref(d.frame);
    if (rc < 0) return rc;
    if (sink.full()) return 0;
  }
}

}  // namespace

extern "C" int dsp_audio_decode_stream(const char* path, double start_seconds, double length_seconds,
                                       uint32_t* out_rate, uint32_t* out_channels, dsp_audio_sink_fn sink_fn,
                                       void* sink_data, char* message, size_t message_size) {
  if (message && message_size) message[0] = '\0';
  // Written as !(x >= 0) so that NaN is refused along with negative numbers.
  if (!path || !out_rate || !out_channels || !sink_fn || !(start_seconds >= 0) || !(length_seconds >= 0)) {
    say(message, message_size, "decode: give a file, outputs, a receiver and a start and length of 0 s or more");
    return -1;
  }
  Decoder d;
  int rc = avformat_open_input(&d.format, path, nullptr, nullptr);
  if (rc < 0) {
    say(message, message_size, "%s: cannot open: %s", path, av_text(rc).c_str());
    return -1;
  }
  if ((rc = avformat_find_stream_info(d.format, nullptr)) < 0) {
    say(message, message_size, "%s: cannot read the streams: %s", path, av_text(rc).c_str());
    return -1;
  }
  const AVCodec* codec = nullptr;
  // FFmpeg picks the stream and its decoder; the read loop below discards packets of the others.
  int stream = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream < 0 || !codec) {
    say(message, message_size, "%s: holds no audio stream that FFmpeg can decode", path);
    return -1;
  }
  d.codec = avcodec_alloc_context3(codec);
  if (!d.codec || avcodec_parameters_to_context(d.codec, d.format->streams[stream]->codecpar) < 0 ||
      (rc = avcodec_open2(d.codec, codec, nullptr)) < 0) {
    say(message, message_size, "%s: cannot start the %s decoder", path, codec->name);
    return -1;
  }
  if (d.codec->sample_rate <= 0 || d.codec->ch_layout.nb_channels <= 0) {
    say(message, message_size, "%s: the audio stream names no sample rate or channels", path);
    return -1;
  }
  Sink sink;
  sink.fn = sink_fn;
  sink.data = sink_data;
  sink.channels = d.codec->ch_layout.nb_channels >= 2 ? 2 : 1;
  AVChannelLayout in_layout, out_layout;
  // With only a channel count known, the usual layout for that count is assumed, such as stereo
  // for 2.
  if (d.codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&in_layout, d.codec->ch_layout.nb_channels);
  } else {
    av_channel_layout_copy(&in_layout, &d.codec->ch_layout);
  }
  av_channel_layout_default(&out_layout, int(sink.channels));
  // Input and output rates are equal, so only sample format and channels change and frame counts
  // stay in the file's own rate.
  rc = swr_alloc_set_opts2(&d.swr, &out_layout, AV_SAMPLE_FMT_S16, d.codec->sample_rate, &in_layout,
                           d.codec->sample_fmt, d.codec->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&in_layout);
  if (rc < 0 || (rc = swr_init(d.swr)) < 0) {
    say(message, message_size, "%s: cannot convert its audio to 16-bit PCM: %s", path, av_text(rc).c_str());
    return -1;
  }
  d.packet = av_packet_alloc();
  d.frame = av_frame_alloc();
  if (!d.packet || !d.frame) {
    say(message, message_size, "%s: out of memory", path);
    return -1;
  }
  // Seconds become frames, rounded to nearest: 0.5 s at 44100 Hz is 22050. There is no seek; audio
  // before the start is decoded and dropped by the sink.
  sink.skip = uint64_t(start_seconds * d.codec->sample_rate + 0.5);
  sink.limit = uint64_t(length_seconds * d.codec->sample_rate + 0.5);
  // A tiny length can round to 0, which the sink reads as no limit: 0.00001 s at 44100 Hz gives
  // 0.441, hence 0. One frame keeps it a limit.
  if (length_seconds > 0 && sink.limit == 0) sink.limit = 1;
  *out_rate = uint32_t(d.codec->sample_rate);
  *out_channels = sink.channels;
  while (!sink.full() && (rc = av_read_frame(d.format, d.packet)) >= 0) {
    if (d.packet->stream_index == stream) {
      // drain empties the decoder after each packet, so it can accept the next one.
      rc = avcodec_send_packet(d.codec, d.packet);
      if (rc >= 0) rc = drain(d, sink);
    }
    av_packet_unref(d.packet);
    // A packet the decoder calls invalid is skipped and decoding goes on; other errors end the
    // loop. The same code from av_read_frame ends the loop too and is reported below.
    if (rc < 0 && rc != AVERROR_INVALIDDATA) break;
    rc = 0;
  }
  if (rc < 0 && rc != AVERROR_EOF) {
    say(message, message_size, "%s: decoding failed: %s", path, av_text(rc).c_str());
    return -1;
  }
  // A null packet makes the decoder release its delayed frames. The converter is flushed after
  // that, because those frames may still pass through it. Neither is needed once the sink is full.
  if (!sink.full()) {
    avcodec_send_packet(d.codec, nullptr);
    if ((rc = drain(d, sink)) < 0 || (!sink.full() && (rc = convert(d, nullptr, sink)) < 0)) {
      say(message, message_size, "%s: decoding failed at the end: %s", path, av_text(rc).c_str());
      return -1;
    }
  }
  return 0;
}

namespace {

// `frames` and `capacity` count frames, not samples or bytes.
struct Collected {
  int16_t* samples = nullptr;
  uint64_t frames = 0, capacity = 0;
  uint32_t channels = 0;
  bool no_memory = false;
};

int collect(void* data, const int16_t* x, uint64_t frames) {
  auto* c = static_cast<Collected*>(data);
  if (c->frames + frames > c->capacity) {
    // Capacity doubles from 65536 frames until the piece fits: holding 60000 and receiving 10000
    // gives 131072.
    uint64_t want = c->capacity ? c->capacity * 2 : 65536;
    while (want < c->frames + frames) want *= 2;
    void* grown = realloc(c->samples, size_t(want) * c->channels * sizeof(int16_t));
    // realloc leaves the old block in place on failure, so `samples` stays valid for the caller to
    // free. The non-zero return stops the decoding.
    if (!grown) {
      c->no_memory = true;
      return 1;
    }
    c->samples = static_cast<int16_t*>(grown);
    c->capacity = want;
  }
  memcpy(c->samples + c->frames * c->channels, x, size_t(frames) * c->channels * sizeof(int16_t));
  c->frames += frames;
  return 0;
}

}  // namespace

extern "C" int dsp_audio_decode_file(const char* path, double start_seconds, double length_seconds,
                                     dsp_audio_pcm* out, char* message, size_t message_size) {
  if (!out) {
    say(message, message_size, "decode: give an output");
    return -1;
  }
  // The channel count is known before the first piece arrives.
  struct Start {
    Collected c;
    uint32_t rate = 0, channels = 0;
  } s;
  // Captures nothing, so it converts to the plain function pointer the stream decoder takes; its
  // state travels through `data`.
  auto first = [](void* data, const int16_t* x, uint64_t frames) {
    auto* st = static_cast<Start*>(data);
    st->c.channels = st->channels;
    return collect(&st->c, x, frames);
  };
  // The rate and channels are written before any piece, into `s` itself.
  int rc = dsp_audio_decode_stream(path, start_seconds, length_seconds, &s.rate, &s.channels, first, &s, message,
                                   message_size);
  // A receiver's stop counts as success in the stream decoder, so this flag is the only sign that
  // memory ran out.
  if (rc == 0 && s.c.no_memory) {
    say(message, message_size, "%s: out of memory after %llu frames", path, static_cast<unsigned long long>(s.c.frames));
    rc = -1;
  }
  // Frees whatever was collected before the failure; `out` has not been written.
  if (rc != 0) {
    free(s.c.samples);
    return -1;
  }
  // When no frames arrived, a one-byte block stands in, so `samples` can still be given to
  // dsp_audio_pcm_free.
  out->samples = s.c.samples ? s.c.samples : static_cast<int16_t*>(malloc(1));
  out->frames = s.c.frames;
  out->sample_rate = s.rate;
  // Taken from the stream's own output, since the collector's count stays 0 when no piece arrives.
  out->channels = s.channels;
  return 0;
}

extern "C" void dsp_audio_pcm_free(dsp_audio_pcm* pcm) {
  if (!pcm) return;
  free(pcm->samples);
  // Cleared so that a repeated call only frees null.
  pcm->samples = nullptr;
  pcm->frames = 0;
}
