/*
 * quelt_result.h - result codes shared by the quelt SDK libraries.
 *
 * Conventions:
 *  1. A result code is an unsigned 32-bit value; 0 is success.
 *  2. Bit 31 marks an error; bit 28 is set in every non-zero code; bits 16-23
 *     hold the package id and the low 16 bits the code number. Errors read
 *     0x9PPPNNNN, warnings and informational results 0x1PPPNNNN.
 *  3. Only bit 31 means failure, but out-parameters are written only on 0.
 *  4. The code numbers below are shared by every package; QUELT_ERR and
 *     QUELT_WARN combine a package id with a code number.
 */
#ifndef QUELT_RESULT_H
#define QUELT_RESULT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t quelt_error_t;

#define QUELT_SUCCESS 0u

#define QUELT_ERR(pkg, code) (0x90000000u | (((uint32_t)(pkg) & 0xFFu) << 16) | ((uint32_t)(code) & 0xFFFFu))
#define QUELT_WARN(pkg, code) (0x10000000u | (((uint32_t)(pkg) & 0xFFu) << 16) | ((uint32_t)(code) & 0xFFFFu))
#define QUELT_IS_ERROR(r) ((((uint32_t)(r)) & 0x80000000u) != 0)
#define QUELT_PACKAGE(r) ((((uint32_t)(r)) >> 16) & 0xFFu)
#define QUELT_CODE(r) (((uint32_t)(r)) & 0xFFFFu)

/* Package ids. */
#define QUELT_PKG_MANAGER 0x01u    /* the host runtime (quelt_manager) */
#define QUELT_PKG_THREADS 0x02u    /* threads and synchronisation */
#define QUELT_PKG_UTILS 0x05u      /* text buffers and utilities */
#define QUELT_PKG_TEXTCORR 0x0Bu   /* text normalizer */
#define QUELT_PKG_XML 0x0Cu        /* XML reader */
#define QUELT_PKG_DATATYPES 0x0Du  /* containers */
#define QUELT_PKG_QEUID 0x0Fu      /* unique identifiers and sort */
#define QUELT_PKG_HDO 0x11u        /* data tree */
#define QUELT_PKG_ATOMIC 0x1Fu     /* atomics and spin lock */
#define QUELT_PKG_SDK 0x31u        /* SDK-wide log channel (no result codes) */
#define QUELT_PKG_XMLTIME 0x35u    /* XML timing log channel (no result codes) */
#define QUELT_PKG_TRACKFIND 0x81u  /* the music-identification module */
#define QUELT_PKG_IDCHECK 0x84u    /* identifier check of request building */

/* Code numbers (low 16 bits). */
#define QUELT_CODE_INVALID_ARG 0x0001u       /* missing or bad argument */
#define QUELT_CODE_NO_MEMORY 0x0002u         /* allocation failed */
#define QUELT_CODE_NOT_FOUND 0x0003u         /* not present (usually a warning) */
#define QUELT_CODE_READ_ONLY 0x0005u         /* value added to a read-only node */
#define QUELT_CODE_BUSY 0x0006u              /* refused inside the handle's own callback */
#define QUELT_CODE_NOT_INITED 0x0007u        /* package or module not started */
#define QUELT_CODE_BUFFER_TOO_SMALL 0x0008u  /* output buffer too small */
#define QUELT_CODE_INVALID_FORMAT 0x0009u    /* text not in the expected format */
#define QUELT_CODE_INIT_FAILED 0x000Au       /* a start failed */
#define QUELT_CODE_UNSUPPORTED 0x000Bu       /* unsupported format, setting, key or kind */
#define QUELT_CODE_BAD_VALUE 0x000Cu         /* a value that is none of the known names */
#define QUELT_CODE_SYSTEM_ERROR 0x003Eu      /* an operating-system call failed */
#define QUELT_CODE_NOT_AVAILABLE 0x003Fu     /* no engine or provider for the request */
#define QUELT_CODE_END_OF_DATA 0x0049u       /* end of input data (warning) */
#define QUELT_CODE_TIMEOUT 0x0084u           /* a wait timed out */
#define QUELT_CODE_INVALID_TOC 0x00C4u       /* TOC offsets unusable */
#define QUELT_CODE_XML_SYNTAX 0x0120u        /* XML grammar violated */
#define QUELT_CODE_XML_INVALID_CHAR 0x0121u  /* byte that cannot start a token */
#define QUELT_CODE_XML_TRUNCATED 0x0122u     /* XML cut short */
#define QUELT_CODE_ABORTED 0x01A0u           /* the status callback asked to abort */
#define QUELT_CODE_UNKNOWN_FP_TYPE 0x01A3u   /* fingerprint kind unknown */
#define QUELT_CODE_NO_INPUT 0x01A4u          /* nothing usable for the search */
#define QUELT_CODE_CALL_ORDER 0x0209u        /* operation called out of order */
#define QUELT_CODE_RESOURCE_BUSY 0x0280u     /* a lock or resource is held elsewhere */
#define QUELT_CODE_TLS_UNAVAILABLE 0x0282u   /* no thread-local slot */
#define QUELT_CODE_INVALID_HANDLE 0x0320u    /* handle tag wrong */
#define QUELT_CODE_HANDLE_MISMATCH 0x0321u   /* handle of another kind or SDK version */
#define QUELT_CODE_TYPE_MISMATCH 0x0360u     /* stored value of another kind */
#define QUELT_CODE_OUT_OF_RANGE 0x0361u      /* index or value out of range */
#define QUELT_CODE_PATH_SYNTAX 0x0366u       /* malformed path expression */
#define QUELT_CODE_ALREADY_EXISTS 0x0368u    /* key already present in a unique-key table */
#define QUELT_CODE_INVALID_INPUT_TEXT 0x03A0u /* input text is not valid UTF-8 */
#define QUELT_CODE_INVALID_UTF16 0x03A1u     /* text is not valid UTF-16 */
#define QUELT_CODE_INSUFFICIENT_AUDIO 0x0441u /* not enough non-silent audio */
#define QUELT_CODE_NOT_READY 0x0450u         /* no verdict yet */
#define QUELT_CODE_VALUE_EXISTS 0x0527u      /* unique value name already present */
#define QUELT_CODE_PAYLOAD_CREATED 0x07A0u   /* managed mode built a request payload */

/* Plain values returned by counted package starts and stops. */
#define QUELT_START_FAILED 10u  /* a first start failed */
#define QUELT_NOT_STARTED 7u    /* stop of a package that was not started */

/* Log levels, equal to the bits of the log-enable table. */
#define QUELT_LOG_ERROR 1u
#define QUELT_LOG_WARNING 2u
#define QUELT_LOG_INFO 4u
#define QUELT_LOG_TRACE 8u

#ifdef __cplusplus
}
#endif

#endif /* QUELT_RESULT_H */
