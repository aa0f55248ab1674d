// The clock: conversion of system time to microseconds since 1970.
#include <gtest/gtest.h>

#include <chrono>

#include "corx_lock.h"
#include "corx_package.h"
#include "package_internal.h"

namespace {

// 100-nanosecond units from 1601-01-01 to 1970-01-01.
constexpr uint64_t kFiletime1970 = 116444736000000000ull;

// A fixed time set by one test must not reach the next one, so every clock test goes through this
// fixture.
class ClockTest : public ::testing::Test {
 protected:
  // If a fixed time stayed set, FollowsSystemClock would compare it with the real clock and fail.
  void TearDown() override { corx_time_test_set_filetime(0); }
};

TEST_F(ClockTest, ConvertsFiletimeToUnixMicroseconds) {
  struct Row {
    const char* when;
    uint64_t filetime;
    uint64_t microseconds;
  };
  // A FILETIME unit is 100 ns, so ten make a microsecond and the remainder is cut off: 19 units
  // are 1.9 microseconds and give 1.
  const Row rows[] = {
      {"1970-01-01 00:00:00", kFiletime1970, 0},
      {"1970-01-01 00:00:00.0000019 (sub-microsecond units drop)", kFiletime1970 + 19, 1},
      {"2001-09-09 01:46:40", kFiletime1970 + 1000000000ull * 10000000ull, 1000000000000000ull},
      {"2026-01-01 00:00:00", kFiletime1970 + 1767225600ull * 10000000ull, 1767225600000000ull},
  };
  for (const Row& row : rows) {
    corx_time_test_set_filetime(row.filetime);
    EXPECT_EQ(corx_time_microseconds(), row.microseconds) << row.when;
  }
}

TEST_F(ClockTest, FollowsSystemClock) {
  using namespace std::chrono;
  auto micros = [] {
    return static_cast<uint64_t>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
  };
  // Reading the clock on both sides brackets the tested call, so no tolerance is needed however
  // slowly the test runs.
  uint64_t before = micros();
  uint64_t now = corx_time_microseconds();
  uint64_t after = micros();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST_F(ClockTest, TimePackageReadsCounterFrequency) {
  ASSERT_EQ(corx_time_start(), 0u);
  EXPECT_GT(corx_time_counter_frequency(), 0u);
  EXPECT_EQ(corx_time_stop(), 0u);
}

}  // namespace
