// The audio classifier engine's interface table, registered by the
// engine module's start.
#ifndef QUELT_DSP_CLASSIFIER_H
#define QUELT_DSP_CLASSIFIER_H

#include "quelt_dsp_interface.h"

// The classifier's table, or null while the engine has no classifier.
const quelt_dsp_classifier_audio_interface* dsp_classifier_audio_table();

#endif  // QUELT_DSP_CLASSIFIER_H
