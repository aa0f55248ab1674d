// Reading booleans, integers and doubles, and writing decimals.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <limits>

#include "corx_utils.h"

namespace {

// Runs tables of texts and numbers through the corx_string_to_* readers and the corx_*_to_string
// writers and compares each result with its row. The readers return a bare value with no error
// code, so malformed, empty or null text shows up as false or zero, and integers out of range as
// the nearest limit. The writers return the number of characters written, not counting the
// terminator. The tests share no state and can run in any order.
TEST(NumberTest, ToBool) {
  // Words must match whole and unpadded, whatever their case, so "yess" and " true" are false.
  // Otherwise the leading digits decide: "010" reaches a nonzero digit, while "0x1" stops at the x
  // with only a zero read.
  struct Row {
    const char* text;
    bool value;
  } rows[] = {
      {"TRUE", true},   {"true", true},   {"Yes", true},    {"y", true},      {"Y", true},
      {"on", true},     {"ON", true},     {"1", true},      {"7x", true},     {"010", true},
      {"9", true},      {"0", false},     {"00", false},    {"0x1", false},   {"false", false},
      {"no", false},    {"off", false},   {"", false},      {nullptr, false}, {"yess", false},
      {" true", false}, {"t", false},     {"-1", false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(corx_string_to_bool(r.text), r.value) << (r.text ? r.text : "null");
  }
}

TEST(NumberTest, ToInt32) {
  // Leading blanks and one sign are accepted, then digits up to the first other character. In
  // "+-1" the second sign already ends the number, which leaves 0.
  struct Row {
    const char* text;
    int32_t value;
  } rows[] = {
      {"0", 0},
      {"42", 42},
      {"  -17abc", -17},
      {"\t\n+8", 8},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"-2147483649", std::numeric_limits<int32_t>::min()},
      {"99999999999999999999999", 2147483647},
      {"abc", 0},
      {"-", 0},
      {"+-1", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(corx_string_to_int32(r.text), r.value) << (r.text ? r.text : "null");
  }
}

TEST(NumberTest, ToUint32) {
  // A minus sign negates modulo 2^32, so "-2" gives 4294967294. For "-4294967296" the digits first
  // saturate to 4294967295, whose negation is 1; wrapping instead of saturating would give 0.
  struct Row {
    const char* text;
    uint32_t value;
  } rows[] = {
      {"0", 0u},
      {"123", 123u},
      {" 4294967295", 4294967295u},
      {"4294967296", 4294967295u},
      {"123456789012345", 4294967295u},
      {"-1", 4294967295u},
      {"-2", 4294967294u},
      {"-4294967296", 1u},  // saturated first, then negated
      {"+5z", 5u},
      {"x5", 0u},
      {nullptr, 0u},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(corx_string_to_uint32(r.text), r.value) << (r.text ? r.text : "null");
  }
}

TEST(NumberTest, ToDouble) {
  // Control characters count as leading blanks, an exponent without digits is dropped ("1e" is
  // 1.0), and the words for infinity and not-a-number read as 0.
  struct Row {
    const char* text;
    double value;
  } rows[] = {
      {"  -1.5e2", -150.0},
      {"3.", 3.0},
      {"abc", 0.0},
      {"0.25", 0.25},
      {"+12.5E-1", 1.25},
      {"1e3x", 1000.0},
      {".5", 0.5},
      {"\x01\x1F 7", 7.0},
      {"1e", 1.0},
      {"inf", 0.0},
      {"nan", 0.0},
      {"", 0.0},
      {nullptr, 0.0},
  };
  for (const Row& r : rows) {
    EXPECT_DOUBLE_EQ(corx_string_to_double(r.text), r.value) << (r.text ? r.text : "null");
  }
  // A double ends near 1.8e308, so 1e400 overflows to infinity, and 1e-400 lies below the smallest
  // subnormal and becomes 0.
  EXPECT_TRUE(isinf(corx_string_to_double("1e400")));
  EXPECT_EQ(corx_string_to_double("1e-400"), 0.0);
  // Absurd exponents end as soon as the value cannot change any more.
  EXPECT_TRUE(isinf(corx_string_to_double("1e99999999999999999999999")));
  // The comparison treats -0.0 and 0.0 as equal, so the sign of the zero is left open.
  EXPECT_EQ(corx_string_to_double("-1e-99999999999999999999999"), 0.0);
}

TEST(NumberTest, UintToString) {
  // The size includes the terminator. When the digits do not fit, the last ones are kept: 12345
  // with size 4 gives "345", and size 1 leaves room for the terminator alone.
  struct Row {
    uint64_t value;
    size_t size;
    const char* text;
    size_t written;
  } rows[] = {
      {12345, 16, "12345", 5},
      {12345, 4, "345", 3},
      {12345, 6, "12345", 5},
      {0, 2, "0", 1},
      {7, 1, "", 0},
      {18446744073709551615ull, 32, "18446744073709551615", 20},
      {99, 8, "99", 2},
      {100, 8, "100", 3},
      {1000000, 8, "1000000", 7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    char buffer[32];
    // The filler ensures that a zero byte already in the buffer cannot pass for the terminator.
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(corx_uint_to_string(r.value, buffer, r.size), r.written);
    EXPECT_STREQ(buffer, r.text);
  }
  EXPECT_EQ(corx_uint_to_string(5, nullptr, 4), 0u);
}

// Signed values read as "%lld" writes them.
TEST(NumberTest, IntToString) {
  // INT64_MIN is listed because its magnitude does not fit in int64_t, so plain negation cannot
  // produce its digits.
  const int64_t values[] = {0, 9, -9, 10, -10, 99, -100, 123456789, INT64_MAX, INT64_MIN};
  for (int64_t v : values) {
    SCOPED_TRACE(v);
    char expected[32];
    snprintf(expected, sizeof expected, "%lld", static_cast<long long>(v));
    // The longest value takes 20 characters with its sign, plus the terminator.
    char buffer[24];
    EXPECT_EQ(corx_int_to_string(v, buffer, sizeof buffer), strlen(expected));
    EXPECT_STREQ(buffer, expected);
  }
  char one[1] = {'#'};
  EXPECT_EQ(corx_int_to_string(-5, one, 1), 0u);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(corx_int_to_string(-5, nullptr, 4), 0u);
}

}  // namespace
