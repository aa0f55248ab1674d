/*
 * quelt_dsp_interface.h - the fingerprint engine and the audio classifier
 * engine, in slot order.
 *
 * Conventions:
 *  1. Functions return 0 or a result code; out-parameters are written only
 *     on 0.
 *  2. Texts returned by *_info_get belong to the engine object they were
 *     read from. Fingerprint text from dsp_fp_build is given back with
 *     dsp_fp_text_free.
 *  3. Engines call their callbacks synchronously, on the caller's thread,
 *     from inside dsp_fp_write, dsp_fp_end and dsp_cls_write. A block or an
 *     update handed to a callback belongs to the callback's owner, who gives
 *     it back with dsp_fp_block_release or dsp_cls_data_release.
 */
#ifndef QUELT_DSP_INTERFACE_H
#define QUELT_DSP_INTERFACE_H

#include <stdint.h>

#include "quelt_host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUELT_IFACE_DSP_FINGERPRINT "_quelt_dsp_fingerprint_interface"
#define QUELT_IFACE_DSP_CLASSIFIER_AUDIO "_quelt_dsp_classifier_audio_interface"

typedef struct quelt_dsp_fp_session_s* quelt_dsp_fp_session;
typedef struct quelt_dsp_fp_block_s* quelt_dsp_fp_block;

/* Receives each block the engine cuts from the audio. */
typedef quelt_error_t (*quelt_dsp_fp_block_fn)(void* callback_data, void* engine_argument,
                                              quelt_dsp_fp_block block);

/* "_quelt_dsp_fingerprint_interface" */
typedef struct quelt_dsp_fingerprint_interface {
  quelt_interface_release_fn interface_release;
  /* sample_format: 1 = 8-bit, 2 = 16-bit, 3 = 32-bit samples. */
  quelt_error_t (*dsp_fp_create)(quelt_user_handle user, uint32_t algorithm_code,
                                 uint32_t sample_rate, uint32_t sample_format,
                                 uint32_t channels, const char* config,
                                 quelt_dsp_fp_block_fn block_callback, void* callback_data,
                                 quelt_dsp_fp_session* out_session);
  quelt_error_t (*dsp_fp_write)(quelt_dsp_fp_session session, const void* data, uint32_t size,
                                uint32_t reserved);
  /* *out_status: 0, or 1 = audio unusable, 2 = not enough non-silent audio. */
  quelt_error_t (*dsp_fp_end)(quelt_dsp_fp_session session, uint32_t* out_status);
  quelt_error_t (*dsp_fp_info_get)(quelt_dsp_fp_session session, const char* key,
                                   const char** out_text);
  quelt_error_t (*dsp_fp_block_info_get)(quelt_dsp_fp_block block, const char* key,
                                         const char** out_text);
  quelt_error_t (*dsp_fp_block_release)(quelt_dsp_fp_block block);
  quelt_error_t (*dsp_fp_build)(quelt_dsp_fp_session session, const quelt_dsp_fp_block* blocks,
                                uint32_t count, char** out_text);
  quelt_error_t (*dsp_fp_text_free)(char* text);
  quelt_error_t (*dsp_fp_release)(quelt_dsp_fp_session session);
} quelt_dsp_fingerprint_interface;

typedef struct quelt_dsp_cls_session_s* quelt_dsp_cls_session;
typedef struct quelt_dsp_cls_data_s* quelt_dsp_cls_data;

/* Receives each classifier update; `name` says which kind it is. */
typedef void (*quelt_dsp_cls_update_fn)(quelt_dsp_cls_data update, const char* name,
                                        void* callback_data);

/* "_quelt_dsp_classifier_audio_interface" */
typedef struct quelt_dsp_classifier_audio_interface {
  quelt_interface_release_fn interface_release;
  quelt_error_t (*dsp_cls_create)(uint32_t classifier_type, uint32_t sample_rate,
                                  uint32_t sample_format, uint32_t channels,
                                  quelt_dsp_cls_update_fn update_callback, void* callback_data,
                                  quelt_dsp_cls_session* out_session);
  quelt_error_t (*dsp_cls_option_set)(quelt_dsp_cls_session session, const char* key,
                                      const char* value);
  quelt_error_t (*dsp_cls_write)(quelt_dsp_cls_session session, const void* data,
                                 uint32_t size, uint32_t reserved);
  quelt_error_t (*dsp_cls_info_get)(quelt_dsp_cls_session session, const char* key,
                                    const char** out_text);
  quelt_error_t (*dsp_cls_data_info_get)(quelt_dsp_cls_data update, const char* key,
                                         const char** out_text);
  quelt_error_t (*dsp_cls_data_release)(quelt_dsp_cls_data update);
  quelt_error_t (*dsp_cls_release)(quelt_dsp_cls_session session);
} quelt_dsp_classifier_audio_interface;

#ifdef __cplusplus
}
#endif

#endif /* QUELT_DSP_INTERFACE_H */
