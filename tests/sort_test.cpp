// The in-place array sort: sizes around its thresholds, element sizes that
// take each exchange path, the context and argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "corx_utils.h"

namespace {

struct Counter {
  size_t calls = 0;
};

// Records of `Size` bytes packed without padding: the first 4 bytes are the
// key, every further byte is derived from it, so a record moved in pieces
// would show.
int32_t key_of(const void* record) {
  int32_t k;
  memcpy(&k, record, 4);
  return k;
}

int compare_records(const void* a, const void* b, void* context) {
  static_cast<Counter*>(context)->calls++;
  int32_t x = key_of(a), y = key_of(b);
  return (x > y) - (x < y);
}

enum class Shape { kRandom, kSorted, kReversed, kEqual, kFewKeys };

template <size_t Size>
void check_sort(size_t count, Shape shape, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> records(count * Size + 1);  // never empty: data() is not null
  for (size_t i = 0; i < count; ++i) {
    int32_t key = 0;
    switch (shape) {
      case Shape::kRandom: key = static_cast<int32_t>(rng()); break;
      case Shape::kSorted: key = static_cast<int32_t>(i); break;
      case Shape::kReversed: key = -static_cast<int32_t>(i); break;
      case Shape::kEqual: key = 7; break;
      case Shape::kFewKeys: key = static_cast<int32_t>(rng() % 3); break;
    }
    unsigned char* r = records.data() + i * Size;
    memcpy(r, &key, 4);
    for (size_t b = 4; b < Size; ++b) r[b] = static_cast<unsigned char>(key + b);
  }
  Counter counter;
  ASSERT_EQ(corx_array_sort(records.data(), count, Size, compare_records, &counter), 0u);
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* r = records.data() + i * Size;
    int32_t key = key_of(r);
    if (i > 0) {
      ASSERT_LE(key_of(r - Size), key) << i;
    }
    for (size_t b = 4; b < Size; ++b) {
      ASSERT_EQ(r[b], static_cast<unsigned char>(key + b));
    }
  }
  if (count >= 2) {
    EXPECT_GT(counter.calls, 0u);  // the context reached the comparison
  }
}

TEST(SortTest, CountsAndShapes) {
  const size_t counts[] = {0, 1, 2, 3, 4, 5, 6, 7, 1000};
  const Shape shapes[] = {Shape::kRandom, Shape::kSorted, Shape::kReversed, Shape::kEqual,
                          Shape::kFewKeys};
  for (size_t count : counts) {
    for (Shape shape : shapes) {
      SCOPED_TRACE(testing::Message() << count << " elements, shape " << static_cast<int>(shape));
      for (uint32_t seed = 1; seed <= 5; ++seed) {
        check_sort<16>(count, shape, seed);
        check_sort<8>(count, shape, seed);
        check_sort<5>(count, shape, seed);   // byte exchange
        check_sort<12>(count, shape, seed);  // 4-byte words
        check_sort<40>(count, shape, seed);  // 8-byte words
        check_sort<4>(count, shape, seed);
        check_sort<24>(count, shape, seed);
        check_sort<32>(count, shape, seed);
      }
    }
  }
}

TEST(SortTest, EveryPermutationOfFive) {
  std::vector<int32_t> values = {1, 2, 3, 4, 5};
  do {
    std::vector<int32_t> a = values;
    Counter counter;
    ASSERT_EQ(corx_array_sort(a.data(), a.size(), 4, compare_records, &counter), 0u);
    EXPECT_EQ(a, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  } while (std::next_permutation(values.begin(), values.end()));
}

TEST(SortTest, ContextOrdersDescending) {
  std::vector<int32_t> a = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3};
  int direction = -1;
  auto compare = [](const void* x, const void* y, void* context) {
    int d = *static_cast<int*>(context);
    int32_t p = *static_cast<const int32_t*>(x), q = *static_cast<const int32_t*>(y);
    return d * ((p > q) - (p < q));
  };
  ASSERT_EQ(corx_array_sort(a.data(), a.size(), sizeof(int32_t), compare, &direction), 0u);
  EXPECT_EQ(a, (std::vector<int32_t>{9, 6, 5, 5, 4, 3, 3, 2, 1, 1}));
}

TEST(SortTest, InvalidArguments) {
  int32_t a[2] = {2, 1};
  Counter counter;
  EXPECT_EQ(corx_array_sort(nullptr, 2, 4, compare_records, &counter), 0x900F0001u);
  EXPECT_EQ(corx_array_sort(a, 2, 0, compare_records, &counter), 0x900F0001u);
  EXPECT_EQ(corx_array_sort(a, 2, 4, nullptr, &counter), 0x900F0001u);
  EXPECT_EQ(a[0], 2);
  EXPECT_EQ(corx_array_sort(a, 0, 4, compare_records, nullptr), 0u);
}

// A comparison that is not a total order must not make the sort leave the
// array (the result order is then unspecified).
TEST(SortTest, InconsistentComparisonStaysInBounds) {
  std::mt19937 rng(3);
  std::vector<int32_t> a(2000);
  for (auto& v : a) v = static_cast<int32_t>(rng());
  auto random_compare = [](const void*, const void*, void* context) {
    return static_cast<int>((*static_cast<std::mt19937*>(context))() % 3) - 1;
  };
  std::vector<int32_t> sorted_before = a;
  std::sort(sorted_before.begin(), sorted_before.end());
  ASSERT_EQ(corx_array_sort(a.data(), a.size(), 4, random_compare, &rng), 0u);
  std::sort(a.begin(), a.end());
  EXPECT_EQ(a, sorted_before);  // a permutation of the input
}

}  // namespace
