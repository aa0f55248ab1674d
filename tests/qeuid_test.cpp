// Reading the text form of unique identifiers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corx_utils.h"
#include "quelt_manager.h"

namespace {

// Checks how corx_qeuid_parse splits 16 hexadecimal digits into a kind, taken from the first two,
// and a number, taken from the last eight. A table covers accepted and refused texts, and the
// other tests cover null arguments and the log lines that errors produce. The logging test points
// the manager's log sink at a local vector and must detach it again before that vector goes away.
TEST(QeuidTest, Parse) {
  // The kind is the low six bits of the first byte. Either of the two top bits may be set alone
  // (0x41 gives 1, 0xBF gives 0x3F), but both together, as in 0xC1, are refused. Digits three to
  // eight do not affect the results, yet must still be hexadecimal.
  struct Row {
    const char* text;
    quelt_error_t result;
    uint32_t kind;
    uint32_t number;
  } rows[] = {
      {"0100000000000ABC", 0, 1, 0x00000ABC},
      {"0a000000FFFFFFFF", 0, 10, 0xFFFFFFFF},
      {"41000000000000001", 0, 1, 0},  // bit 6 allowed, 17th character ignored
      {"0F0000001234abcdXYZ", 0, 15, 0x1234ABCD},
      {"BFffffff00000001", 0, 0x3F, 1},
      {"C100000000000001", CORX_QEUID_ERR_INVALID_FORMAT, 0, 0},
      {"C000000000000001", CORX_QEUID_ERR_INVALID_FORMAT, 0, 0},
      {"010000000000ABC", CORX_QEUID_ERR_INVALID_FORMAT, 0, 0},  // 15 characters
      {"", CORX_QEUID_ERR_INVALID_FORMAT, 0, 0},
      {"01G0000000000ABC", CORX_QEUID_ERR_INVALID_FORMAT, 0, 0},  // byte 1 checked too
      {"010000000000 ABC", CORX_QEUID_ERR_INVALID_FORMAT, 0, 0},
      {"0x00000000000ABC", CORX_QEUID_ERR_INVALID_FORMAT, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // These markers differ from all expected values, so a failed parse that wrote to an output
    // would be noticed.
    uint32_t kind = 0xDEAD, number = 0xBEEF;
    EXPECT_EQ(corx_qeuid_parse(r.text, &number, &kind), r.result);
    if (r.result == 0) {
      EXPECT_EQ(kind, r.kind);
      EXPECT_EQ(number, r.number);
    } else {
      EXPECT_EQ(kind, 0xDEADu);
      EXPECT_EQ(number, 0xBEEFu);
    }
  }
}

TEST(QeuidTest, OptionalOutputsAndNull) {
  uint32_t kind = 0;
  EXPECT_EQ(corx_qeuid_parse("0200000000000001", nullptr, &kind), 0u);
  EXPECT_EQ(kind, 2u);
  EXPECT_EQ(corx_qeuid_parse("0200000000000001", nullptr, nullptr), 0u);
  // Null text has its own error code, separate from the one for malformed text.
  EXPECT_EQ(corx_qeuid_parse(nullptr, nullptr, &kind), CORX_QEUID_ERR_INVALID_ARG);
  EXPECT_EQ(CORX_QEUID_ERR_INVALID_FORMAT, 0x900F0009u);
}

// The source is held as a string of its own, so it can be compared after the logging call has
// returned.
struct LogLine {
  std::string source;
  uint32_t level;
  uint32_t code;
};

void capture(void* data, uint32_t, const char* source, uint32_t level, uint32_t code,
             const char*) {
  // A null source becomes an empty string, since std::string cannot be built from a null pointer.
  static_cast<std::vector<LogLine>*>(data)->push_back({source ? source : "", level, code});
}

// Parse errors are logged as error lines of package 0x0F; the sort logs
// nothing, and nothing is logged while error logging is off.
TEST(QeuidTest, ErrorsAreLogged) {
  std::vector<LogLine> lines;
  ASSERT_EQ(quelt_manager_log_sink_set(capture, &lines), 0u);
  ASSERT_EQ(quelt_manager_log_enable(QUELT_PKG_QEUID, 0), 0u);
  // This parse has to fail while logging is off; a valid text would leave the vector empty in
  // either case.
  EXPECT_EQ(corx_qeuid_parse("zz", nullptr, nullptr), CORX_QEUID_ERR_INVALID_FORMAT);
  EXPECT_TRUE(lines.empty());
  ASSERT_EQ(quelt_manager_log_enable(QUELT_PKG_QEUID, QUELT_LOG_ERROR), 0u);
  EXPECT_EQ(corx_qeuid_parse("0100000000000ABC", nullptr, nullptr), 0u);
  EXPECT_EQ(corx_qeuid_parse("C100000000000001", nullptr, nullptr), CORX_QEUID_ERR_INVALID_FORMAT);
  EXPECT_EQ(corx_array_sort(nullptr, 2, 4, nullptr, nullptr), CORX_QEUID_ERR_INVALID_ARG);
  // Logging is turned off and the sink detached before the ASSERT below, which returns from the
  // test on failure and would otherwise leave the manager pointing at a destroyed vector.
  quelt_manager_log_enable(QUELT_PKG_QEUID, 0);
  quelt_manager_log_sink_set(nullptr, nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].source, "corx_qeuid");
  EXPECT_EQ(lines[0].level, QUELT_LOG_ERROR);
  EXPECT_EQ(lines[0].code, 0x900F0009u);
}

}  // namespace
