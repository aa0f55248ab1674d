/*
 * corx_text_similarity.h - character-pair similarity of two texts.
 */
#ifndef CORX_TEXT_SIMILARITY_H
#define CORX_TEXT_SIMILARITY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Compares two UTF-8 texts by their elements: for each run of code points
 * c1..cn (the whole text, or in word mode each run between code points
 * U+0001..U+0020), c1 alone, every neighbouring pair, and cn alone; ASCII
 * A-Z count as a-z and only the low 16 bits of a code point count. With m
 * elements in common (counted with multiplicity) and na, nb elements:
 * similarity 200 * m / (na + nb), containment of a 100 * m / na and of b
 * 100 * m / nb (integer division; each out-parameter may be null). An empty
 * text, or one without elements, gives 0 for all three. Texts shorter than
 * 200 bytes need no allocation; a longer text whose elements cannot be
 * allocated gives 0.
 */
void corx_text_similarity(const char* a, const char* b, int word_mode, uint32_t* out_similarity,
                          uint32_t* out_containment_a, uint32_t* out_containment_b);

#ifdef __cplusplus
}
#endif

#endif /* CORX_TEXT_SIMILARITY_H */
