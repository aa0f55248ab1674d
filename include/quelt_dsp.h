/*
 * quelt_dsp.h - the signal-processing engine module: the fingerprint
 * engine behind "_quelt_dsp_fingerprint_interface" and the audio classifier
 * engine behind "_quelt_dsp_classifier_audio_interface" (the tables are in
 * quelt_dsp_interface.h).
 *
 * Conventions:
 *  1. Functions return 0 or a result code (quelt_result.h); the engine's own
 *     codes carry package id QUELT_DSP_PKG (0x83).
 *  2. quelt_dsp_start and quelt_dsp_stop count; the first start registers
 *     the module and its interface tables with the manager. Sessions opened
 *     before the last stop keep working until released.
 *  3. The fingerprint engine accepts 8-bit unsigned, 16-bit and 32-bit
 *     signed little-endian interleaved PCM, 1 or 2 channels, at any sample
 *     rate from 1 Hz to 10 MHz; docs/fingerprint_format.md describes the
 *     blocks, their classes and the fingerprint texts.
 */
#ifndef QUELT_DSP_H
#define QUELT_DSP_H

#include <stdint.h>

#include "quelt_export.h"
#include "quelt_host.h"
#include "quelt_result.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUELT_DSP_PKG 0x83u

/* Starts the engine module and registers its interfaces. A null or foreign
 * manager handle: QUELT_ERR(0x83, QUELT_CODE_INVALID_ARG). */
QUELT_API quelt_error_t quelt_dsp_start(const quelt_manager_handle* manager);
/* Counted stop. Not started: QUELT_WARN(0x83, QUELT_CODE_NOT_INITED). */
QUELT_API quelt_error_t quelt_dsp_stop(void);

#ifdef __cplusplus
}
#endif

#endif /* QUELT_DSP_H */
