// The speech model of the classifier: a logistic regression over the
// standardised window features. Its numbers are fitted by a hand-run
// evaluation on speech and music recordings (docs/audio_classifier.md).
#include <math.h>

#include "classifier_internal.h"
#include "classifier_model.h"

float cls_model_speech(const float* feature) {
  double z = CLS_MODEL_BIAS;
  for (uint32_t i = 0; i < CLS_F_COUNT; ++i)
    z += double(kClsModelWeight[i]) * (feature[i] - kClsModelMean[i]) / kClsModelScale[i];
  if (z > 30) z = 30;
  if (z < -30) z = -30;
  return static_cast<float>(1.0 / (1.0 + exp(-z)));
}
