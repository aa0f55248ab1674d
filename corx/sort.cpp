/*
 * sort.cpp - in-place sort of fixed-size elements with a caller's
 * comparison.
 *
 * A quicksort pass (median of three for partitions of 6 or more, the middle
 * element for smaller ones) splits the array until every partition has fewer
 * than 4 elements; the smaller side is sorted by recursion and the larger by
 * the loop, so the recursion depth stays logarithmic. A final insertion pass
 * then finishes the job: after the pass the smallest element is among the
 * first four, so it is moved to the front first.
 *
 * Elements are exchanged in 8-byte words when their size is a multiple of 8
 * (or 4-byte words for multiples of 4), byte by byte otherwise; the swap is
 * a template parameter so each case compiles to straight moves. The scans
 * are bounded by the partition even though a total comparison never needs
 * it, so an inconsistent comparison cannot make them leave the array.
 */
#include <stddef.h>
#include <string.h>

#include "corx_utils.h"

namespace {

template <class Word, size_t kWords>
struct FixedSwap {
  void operator()(char* a, char* b, size_t) const {
    for (size_t i = 0; i < kWords; ++i) {
      Word x, y;
      memcpy(&x, a + i * sizeof(Word), sizeof(Word));
      memcpy(&y, b + i * sizeof(Word), sizeof(Word));
      memcpy(a + i * sizeof(Word), &y, sizeof(Word));
      memcpy(b + i * sizeof(Word), &x, sizeof(Word));
    }
  }
};

template <class Word>
struct WordSwap {
  void operator()(char* a, char* b, size_t size) const {
    for (size_t i = 0; i < size; i += sizeof(Word)) {
      Word x, y;
      memcpy(&x, a + i, sizeof(Word));
      memcpy(&y, b + i, sizeof(Word));
      memcpy(a + i, &y, sizeof(Word));
      memcpy(b + i, &x, sizeof(Word));
    }
  }
};

struct ByteSwap {
  void operator()(char* a, char* b, size_t size) const {
    for (size_t i = 0; i < size; ++i) {
      char t = a[i];
      a[i] = b[i];
      b[i] = t;
    }
  }
};

/* Partitions of fewer elements are left to the insertion pass. */
constexpr ptrdiff_t kPartitionMin = 4;
/* From this size on the pivot is the median of three. */
constexpr ptrdiff_t kMedianMin = 6;

/* kSize is the element size when it is fixed at compile time, else 0. */
template <class Swap, size_t kSize>
class Sorter {
 public:
  Sorter(char* base, size_t size, corx_compare_fn compare, void* context)
      : base_(base), size_(kSize ? kSize : size), compare_(compare), context_(context) {}

  void sort(ptrdiff_t count) {
    if (count >= kPartitionMin) quick(0, count - 1);
    /* The smallest element now lies in the first partition, which has
     * fewer than four elements. */
    ptrdiff_t head = count < kPartitionMin ? count : kPartitionMin;
    ptrdiff_t smallest = 0;
    for (ptrdiff_t i = 1; i < head; ++i) {
      if (less(i, smallest)) smallest = i;
    }
    if (smallest != 0) swap(0, smallest);
    for (ptrdiff_t i = 1; i < count; ++i) {
      for (ptrdiff_t j = i; j > 0 && less(j, j - 1); --j) swap(j, j - 1);
    }
  }

 private:
  char* at(ptrdiff_t i) const {
    return base_ + i * static_cast<ptrdiff_t>(kSize ? kSize : size_);
  }
  bool less(ptrdiff_t a, ptrdiff_t b) const { return compare_(at(a), at(b), context_) < 0; }
  void swap(ptrdiff_t a, ptrdiff_t b) const { swap_(at(a), at(b), kSize ? kSize : size_); }

  /* Sorts [lo, hi] (inclusive) into partitions of fewer than 4. */
  void quick(ptrdiff_t lo, ptrdiff_t hi) {
    while (hi - lo + 1 >= kPartitionMin) {
      ptrdiff_t mid = lo + (hi - lo) / 2;
      ptrdiff_t left = lo;
      ptrdiff_t right = hi;
      if (hi - lo + 1 >= kMedianMin) {
        if (less(mid, lo)) swap(mid, lo);
        if (less(hi, mid)) {
          swap(mid, hi);
          if (less(mid, lo)) swap(mid, lo);
        }
        ++left;
        --right;
      }
      ptrdiff_t pivot = mid;
      do {
        while (left < hi && less(left, pivot)) ++left;
        while (right > lo && less(pivot, right)) --right;
        if (left < right) {
          swap(left, right);
          /* The pivot is followed by position, not copied. */
          if (pivot == left) pivot = right;
          else if (pivot == right) pivot = left;
          ++left;
          --right;
        } else if (left == right) {
          ++left;
          --right;
          break;
        }
      } while (left <= right);
      if (right - lo < hi - left) {
        quick(lo, right);
        lo = left;
      } else {
        quick(left, hi);
        hi = right;
      }
    }
  }

  char* base_;
  size_t size_;
  corx_compare_fn compare_;
  void* context_;
  Swap swap_;
};

template <class Swap, size_t kSize = 0>
void run(void* array, uint64_t count, size_t size, corx_compare_fn compare, void* context) {
  Sorter<Swap, kSize>(static_cast<char*>(array), size, compare, context)
      .sort(static_cast<ptrdiff_t>(count));
}

}  // namespace

extern "C" quelt_error_t corx_array_sort(void* array, uint64_t count, size_t size,
                                         corx_compare_fn compare, void* context) {
  if (!array || size == 0 || !compare) return CORX_QEUID_ERR_INVALID_ARG;
  if (count < 2) return QUELT_SUCCESS;
  switch (size) {
    case 4:
      run<FixedSwap<uint32_t, 1>, 4>(array, count, size, compare, context);
      break;
    case 8:
      run<FixedSwap<uint64_t, 1>, 8>(array, count, size, compare, context);
      break;
    case 16:
      run<FixedSwap<uint64_t, 2>, 16>(array, count, size, compare, context);
      break;
    case 24:
      run<FixedSwap<uint64_t, 3>, 24>(array, count, size, compare, context);
      break;
    case 32:
      run<FixedSwap<uint64_t, 4>, 32>(array, count, size, compare, context);
      break;
    default:
      if (size % 8 == 0) run<WordSwap<uint64_t>>(array, count, size, compare, context);
      else if (size % 4 == 0) run<WordSwap<uint32_t>>(array, count, size, compare, context);
      else run<ByteSwap>(array, count, size, compare, context);
      break;
  }
  return QUELT_SUCCESS;
}
