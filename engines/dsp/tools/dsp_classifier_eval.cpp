// Runs the audio classifier over recordings for the hand-run evaluation
// (scripts/classifier-eval): raw 16-bit mono 44100 Hz files in, one line per
// window with its features and one line per file with the verdict a
// speech/music caller forms: the square root of (1 - mean speech) x (mean
// music) over the last ten updates, against 0.5.
//
//   dsp_classifier_eval FILE...
//   W <file> <update> <feature>... <speech>
//   F <file> <score> <mean speech> <mean music> <music-query value> <updates>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "classifier.h"
#include "classifier_internal.h"
#include "quelt_host.h"

namespace {

struct Collected {
  const quelt_dsp_classifier_audio_interface* table;
  std::vector<float> speech, music;
};

void on_update(quelt_dsp_cls_data update, const char* name, void* data) {
  auto* c = static_cast<Collected*>(data);
  if (strcmp(name, CLS_UPDATE_RTD) == 0) {
    const char* text = nullptr;
    float s = 0, m = 0;
    if (c->table->dsp_cls_data_info_get(update, CLS_KEY_SPEECH, &text) == 0) s = strtof(text, nullptr);
    if (c->table->dsp_cls_data_info_get(update, CLS_KEY_MUSIC, &text) == 0) m = strtof(text, nullptr);
    c->speech.push_back(s);
    c->music.push_back(m);
  }
  c->table->dsp_cls_data_release(update);
}

int run(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "dsp_classifier_eval: cannot open %s\n", path);
    return 1;
  }
  std::vector<int16_t> pcm;
  int16_t buf[4096];
  size_t n;
  while ((n = fread(buf, 2, 4096, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
  fclose(f);

  // The windows and their features, as the engine sees them.
  cls_analyser a;
  if (cls_analyser_init(&a) != 0) return 1;
  std::vector<float> x(CLS_UPDATE_SAMPLES);
  int update = 0;
  for (size_t at = 0; at + CLS_UPDATE_SAMPLES <= pcm.size(); at += CLS_UPDATE_SAMPLES) {
    for (uint32_t i = 0; i < CLS_UPDATE_SAMPLES; ++i) x[i] = pcm[at + i] / 32768.0f;
    cls_analyser_push(&a, x.data(), CLS_UPDATE_SAMPLES);
    cls_window w;
    cls_analyser_window(&a, &w);
    printf("W %s %d", path, update++);
    for (float v : w.feature) printf(" %.6g", v);
    printf(" %.6g %d\n", w.speech, w.active ? 1 : 0);
  }
  cls_analyser_free(&a);

  // The engine itself, through its table.
  Collected c{dsp_classifier_audio_table(), {}, {}};
  quelt_dsp_cls_session s = nullptr;
  if (c.table->dsp_cls_create(CLS_TYPE_RTD, 44100, 2, 1, on_update, &c, &s) != 0) return 1;
  c.table->dsp_cls_option_set(s, CLS_OPTION_MUSIC_QUERY, "1");
  for (size_t at = 0; at < pcm.size(); at += 4096) {
    size_t k = pcm.size() - at < 4096 ? pcm.size() - at : 4096;
    if (c.table->dsp_cls_write(s, pcm.data() + at, static_cast<uint32_t>(k * 2), 0) != 0) return 1;
  }
  const char* q = nullptr;
  c.table->dsp_cls_info_get(s, CLS_KEY_MUSIC_QUERY, &q);
  double quality = q ? atof(q) : -1;
  c.table->dsp_cls_release(s);
  size_t count = c.speech.size(), from = count > 10 ? count - 10 : 0;
  double ms = 0, mm = 0;
  for (size_t i = from; i < count; ++i) ms += c.speech[i], mm += c.music[i];
  double score = 0;
  if (count > from) {
    ms /= double(count - from);
    mm /= double(count - from);
    score = sqrt((1 - ms) * mm);
  }
  printf("F %s %.6f %.6f %.6f %.6f %zu\n", path, score, ms, mm, quality, count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: dsp_classifier_eval FILE...  (raw 16-bit mono 44100 Hz)\n");
    return 2;
  }
  host_start(nullptr);
  int failed = 0;
  for (int i = 1; i < argc; ++i) failed |= run(argv[i]);
  host_stop();
  return failed;
}
