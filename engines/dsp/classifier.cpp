// The audio classifier engine.
#include "classifier.h"

const quelt_dsp_classifier_audio_interface* dsp_classifier_audio_table() { return nullptr; }
