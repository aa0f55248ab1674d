/*
 * corx_vector.h - growable arrays: corx_vector of pointer-sized elements and
 * corx_vector2 of fixed-size elements stored inline.
 *
 * Conventions:
 *  1. Every operation returns 0 or a result code of package
 *     QUELT_PKG_DATATYPES (0x0D); failures of the vector's recursive lock
 *     come back unchanged with package QUELT_PKG_THREADS. Out-parameters are
 *     written only when an operation returns 0.
 *  2. Vectors are created only while the corx_datatypes package is started.
 *  3. With CORX_VECTOR_THREADSAFE every operation holds the vector's
 *     recursive lock for its whole duration, release callbacks included, so a
 *     callback on the same thread may call back into the vector.
 *  4. Clear and delete hand every element to the release callback, in index
 *     order (corx_vector skips zero elements).
 *  5. Growth: corx_vector goes 16, 24, 36, 54, ... slots (x 3/2);
 *     corx_vector2 goes 16, 27, 42, 66, 102, ... elements
 *     ((capacity / 2 + 1) x 3). A failed growth leaves the vector as it was.
 */
#ifndef CORX_VECTOR_H
#define CORX_VECTOR_H

#include <stdint.h>

#include "quelt_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creation flags of both vector kinds (fixed for the life of a vector). */
/* The vector owns a recursive lock taken by every operation. */
#define CORX_VECTOR_THREADSAFE 0x01u
/* Additions go to their sorted place, after equal elements. */
#define CORX_VECTOR_SORTED 0x10u
/* corx_vector2 only: an addition equal to a present element replaces it in
 * place (the old one goes to the release callback). */
#define CORX_VECTOR_UNIQUE 0x20u

/* Tags of live vectors. */
#define CORX_VECTOR_TAG 0xABCDEF12u
#define CORX_VECTOR2_TAG 0xABCDEF13u

/* ---- corx_vector: pointer-sized elements --------------------------------- */

typedef struct corx_vector corx_vector;

/* Negative, zero or positive as a sorts before, with or after b. Without a
 * compare callback elements compare as unsigned 64-bit integers. */
typedef int (*corx_vector_compare_fn)(uintptr_t a, uintptr_t b);
typedef void (*corx_vector_release_fn)(uintptr_t element);

/* Creates an empty vector; both callbacks may be null.
 * Errors: NOT_INITED, INVALID_ARG (null out), NO_MEMORY, lock errors. */
quelt_error_t corx_vector_create(corx_vector** out_vector, uint32_t flags,
                                 corx_vector_compare_fn compare, corx_vector_release_fn release);

/* Stores `element` at the end, or with CORX_VECTOR_SORTED at its sorted
 * place after every equal element (a sorted vector refuses a zero element
 * with INVALID_ARG). Wrong tag: INVALID_HANDLE. */
quelt_error_t corx_vector_add(corx_vector* vector, uintptr_t element);

/* Number of elements; a null vector counts 0. Wrong tag: HANDLE_MISMATCH. */
quelt_error_t corx_vector_count(corx_vector* vector, uint32_t* out_count);

/* The element at `index`; past the end: the OUT_OF_RANGE warning
 * (0x100D0361). Wrong tag: HANDLE_MISMATCH. */
quelt_error_t corx_vector_get(corx_vector* vector, uint32_t index, uintptr_t* out_element);

/* Releases every non-zero element and frees the vector. Null is success;
 * wrong tag: INVALID_HANDLE. */
quelt_error_t corx_vector_delete(corx_vector* vector);

/* ---- corx_vector2: fixed-size elements stored inline --------------------- */

typedef struct corx_vector2 corx_vector2;

/* Compares two elements of `size` bytes. Without a compare callback the
 * bytes are compared with mem_compare, its result read as a 16-bit signed
 * number. */
typedef int (*corx_vector2_compare_fn)(const void* a, const void* b, uint64_t size);
/* Receives the address of an element inside the vector's storage. */
typedef void (*corx_vector2_release_fn)(void* element);

/* Creates an empty vector of `element_size`-byte elements (at least 1).
 * Errors: NOT_INITED, INVALID_ARG, NO_MEMORY, lock errors. */
quelt_error_t corx_vector2_create(corx_vector2** out_vector, uint64_t element_size, uint32_t flags,
                                  corx_vector2_compare_fn compare,
                                  corx_vector2_release_fn release);

/* Copies `size` bytes from `element` in: at the end, or with
 * CORX_VECTOR_SORTED at the sorted place after equal elements. With
 * CORX_VECTOR_UNIQUE an equal element is released and overwritten instead
 * (without SORTED the equal element is searched from the start; an element
 * without equal goes to the end). `out_index` (optional) receives the index
 * where the element now is. A size other than the vector's: CALL_ORDER;
 * wrong tag: INVALID_HANDLE. */
quelt_error_t corx_vector2_add(corx_vector2* vector, const void* element, uint64_t size,
                               uint32_t* out_index);

/* Number of elements; a null vector counts 0. Wrong tag: HANDLE_MISMATCH. */
quelt_error_t corx_vector2_count(corx_vector2* vector, uint32_t* out_count);

/* Address of the element at `index` inside the vector's storage, valid until
 * the next addition or clear. Past the end: the OUT_OF_RANGE warning
 * (0x100D0361). Wrong tag: HANDLE_MISMATCH. */
quelt_error_t corx_vector2_get(corx_vector2* vector, uint32_t index, void** out_element);

/* Releases every element and frees the storage; the vector stays usable
 * (its next addition starts again at capacity 16). Wrong tag:
 * HANDLE_MISMATCH. */
quelt_error_t corx_vector2_clear(corx_vector2* vector);

/* Releases every element and frees the vector. Null is success; wrong tag:
 * INVALID_HANDLE. */
quelt_error_t corx_vector2_delete(corx_vector2* vector);

#ifdef __cplusplus
}
#endif

#endif /* CORX_VECTOR_H */
