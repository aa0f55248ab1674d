/*
 * vector_internal.h - record layouts of corx_vector and corx_vector2, for
 * their sources and for tests that look at capacities.
 */
#ifndef CORX_VECTOR_INTERNAL_H
#define CORX_VECTOR_INTERNAL_H

#include <stdint.h>

#include "corx_lock.h"
#include "corx_vector.h"

struct corx_vector {
  uint32_t tag;
  corx_critsec* lock; /* only with CORX_VECTOR_THREADSAFE */
  uintptr_t* elements;
  uint32_t capacity;
  uint32_t count;
  uint32_t flags;
  corx_vector_compare_fn compare;
  corx_vector_release_fn release;
};

struct corx_vector2 {
  uint32_t tag;
  corx_critsec* lock; /* only with CORX_VECTOR_THREADSAFE */
  uint8_t* storage;   /* capacity * element_size bytes */
  uint32_t capacity;
  uint64_t element_size;
  uint32_t count;
  uint32_t flags;
  corx_vector2_compare_fn compare;
  corx_vector2_release_fn release;
};

/* Current capacities (0 for a null vector). */
uint32_t corx_vector_capacity(const corx_vector* vector);
uint32_t corx_vector2_capacity(const corx_vector2* vector);

#endif /* CORX_VECTOR_INTERNAL_H */
