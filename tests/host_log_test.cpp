// Log filtering by the enable table, formatting and the sink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_host.h"
#include "quelt_manager.h"

namespace {

// Holds one call of the sink by value, so a test can look at the strings after log_write has
// returned, whatever storage the passed pointers had.
struct Line {
  uint32_t line;
  std::string source;
  uint32_t level;
  uint32_t code;
  std::string text;
};

// user_data is the vector handed over with the sink. A null source is replaced before it reaches
// std::string, which must not be built from null; text gets no such check, so the sink has to
// receive a real string even when the log call had no format.
void collect(void* user_data, uint32_t line, const char* source, uint32_t level, uint32_t code,
             const char* text) {
  static_cast<std::vector<Line>*>(user_data)->push_back(
      Line{line, source ? source : "(none)", level, code, text});
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { quelt_manager_log_sink_set(collect, &lines_); }
  // The sink goes first because lines_ dies with the fixture and must not be written to
  // afterwards. Clearing all 256 package ids keeps bits enabled by one test from letting lines
  // through in the next.
  void TearDown() override {
    quelt_manager_log_sink_set(nullptr, nullptr);
    for (uint32_t id = 0; id < 256; ++id) quelt_manager_log_enable(id, 0);
  }
  std::vector<Line> lines_;
};

struct FilterCase {
  const char* label;
  uint32_t package;
  uint8_t bits;
  uint32_t level;
  uint32_t code;
  bool written;
};

class LogFilterTest : public LogTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(LogFilterTest, WritesOnlyWhenLevelEnabledForCodePackage) {
  const FilterCase& c = GetParam();
  ASSERT_EQ(quelt_manager_log_enable(c.package, c.bits), 0u);
  // Each package has its entry four elements after the previous one: package 0x81 is read at index
  // 516.
  EXPECT_EQ(log_enable_table[c.package * 4], c.bits);
  log_write(12, "tag", c.level, c.code, "n=%d", 5);
  ASSERT_EQ(lines_.size(), c.written ? 1u : 0u);
  // The macro is given the same code and level and must reach the same verdict as log_write.
  EXPECT_EQ(QUELT_LOG_ENABLED(c.code, c.level), c.written);
  if (c.written) {
    EXPECT_EQ(lines_[0].text, "n=5");
    EXPECT_EQ(lines_[0].code, c.code);
    EXPECT_EQ(lines_[0].level, c.level);
    EXPECT_EQ(lines_[0].line, 12u);
  }
}

// The package is taken from bits 16 to 23 of the code, so 0x90810007 and 0x00810000 both belong to
// 0x81. The level must also be among the enabled bits: with bits 8 a trace line for 0x81 passes,
// with bits 1 it does not.
INSTANTIATE_TEST_SUITE_P(
    Rows, LogFilterTest,
    ::testing::Values(FilterCase{"error_enabled", 0x81, 1, QUELT_LOG_ERROR, 0x90810007u, true},
                      FilterCase{"package_value", 0x81, 8, QUELT_LOG_TRACE, 0x00810000u, true},
                      FilterCase{"level_off", 0x81, 1, QUELT_LOG_TRACE, 0x00810000u, false},
                      FilterCase{"other_package", 0x31, 4, QUELT_LOG_INFO, 0x00810000u, false},
                      FilterCase{"info_sdk", 0x31, 4, QUELT_LOG_INFO, 0x00310000u, true},
                      FilterCase{"warning_bit", 0x05, 2, QUELT_LOG_WARNING, 0x10050003u, true},
                      FilterCase{"all_bits_error", 0x0C, 15, QUELT_LOG_ERROR, 0x900C0120u, true},
                      FilterCase{"nothing_enabled", 0x0C, 0, QUELT_LOG_ERROR, 0x900C0120u, false}),
    [](const auto& info) { return std::string(info.param.label); });

// A null format still produces a line, with empty text in place of a null pointer.
TEST_F(LogTest, ErrorLineWithoutFormatHasEmptyText) {
  quelt_manager_log_enable(0x81, QUELT_LOG_ERROR);
  log_write(77, "quelt_trackfind_requests", QUELT_LOG_ERROR, 0x90810001u, nullptr);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].text, "");
  EXPECT_EQ(lines_[0].source, "quelt_trackfind_requests");
}

// The expected text is 5002 characters long, so formatting into a short fixed buffer would show up
// as a cut line.
TEST_F(LogTest, LongLinesAreWrittenWhole) {
  quelt_manager_log_enable(0x81, QUELT_LOG_INFO);
  std::string big(5000, 'q');
  log_write(0, nullptr, QUELT_LOG_INFO, 0x00810000u, "<%s>", big.c_str());
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].text, "<" + big + ">");
  EXPECT_EQ(lines_[0].source, "(none)");
}

TEST_F(LogTest, NothingWithoutSink) {
  quelt_manager_log_enable(0x81, 15);
  quelt_manager_log_sink_set(nullptr, nullptr);
  log_write(0, nullptr, QUELT_LOG_INFO, 0x00810000u, "dropped");
  quelt_manager_log_sink_set(collect, &lines_);
  EXPECT_TRUE(lines_.empty());
  // Ids run from 0 to 255, so 256 is the first one refused.
  EXPECT_EQ(quelt_manager_log_enable(256, 1), QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_ARG));
}

}  // namespace
