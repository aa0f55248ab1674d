// The landmark print text: what the reader accepts, what it refuses and
// with what message.
#include <string>

#include "fp_text.h"
#include "test_support.h"

namespace {

// Checks the landmark text in both directions: a small print is written, read back and compared,
// then damaged one spot at a time to see what the reader refuses. Each refusal is judged by its
// error code and by a fragment of its message, and must leave the caller's header and print as
// they were. The damaged texts all derive from one sample, so its values decide which edits are
// valid cases.
constexpr quelt_error_t kInvalidFormat = QUELT_ERR(QUELT_DSP_PKG, QUELT_CODE_INVALID_FORMAT);
constexpr quelt_error_t kUnsupported = QUELT_ERR(QUELT_DSP_PKG, QUELT_CODE_UNSUPPORTED);

class DspFpTextTest : public ManagerTest {};

// Two pairs and one triplet, written and read back.
std::string sample_text() {
  LmPrint print;
  // The second pair's time of 9 is the last one that 10 frames allow, which is why lowering FRAMES
  // to 9 is enough to make it invalid.
  EXPECT_TRUE(print.pairs.push({0x1ABCDEu, 3}));
  EXPECT_TRUE(print.pairs.push({7, 9}));
  EXPECT_TRUE(print.triplets.push({0x3FFFFu, 0}));
  LmHeader header;
  header.code = 30;
  header.weakbits = 9;
  header.frames = 10;
  char* text = nullptr;
  EXPECT_EQ(lm_text_write(header, print, &text), 0u);
  std::string out = text ? text : "";
  // The writer hands its text over to the caller, who frees it once it is copied.
  mem_free(text);
  return out;
}

TEST_F(DspFpTextTest, WrittenTextReadsBack) {
  std::string text = sample_text();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("<QLMK VERSION=\"1\" CODE=\"30\" WEAKBITS=\"9\" FRAMES=\"10\"><PAIRS COUNT=\"2\">", 0), 0u);
  LmHeader header;
  LmPrint print;
  // White space around the text is accepted, unlike the trailing "x" refused in the next test.
  std::string padded = " \n" + text + "\r\n\t";
  ASSERT_EQ(lm_text_read(padded.data(), padded.size(), &header, &print, nullptr, 0), 0u);
  EXPECT_EQ(header.code, 30u);
  EXPECT_EQ(header.frames, 10u);
  ASSERT_EQ(print.pairs.size(), 2u);
  EXPECT_EQ(print.pairs[0].hash, 0x1ABCDEu);
  EXPECT_EQ(print.pairs[1].time, 9u);
  ASSERT_EQ(print.triplets.size(), 1u);
  EXPECT_EQ(print.triplets[0].hash, 0x3FFFFu);
}

TEST_F(DspFpTextTest, MalformedTextsAreRefusedWithAReason) {
  std::string good = sample_text();
  // Edits the first match in a copy, so the good text serves every case. The check on the position
  // reports an edit whose pattern is no longer in the sample.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string text;
    quelt_error_t rc;
    const char* says;
  } cases[] = {
      {"empty", "", kInvalidFormat, "byte 0: expected '<QLMK VERSION=\"'"},
      {"newer version", replace("VERSION=\"1\"", "VERSION=\"2\""), kUnsupported, "version 2"},
      {"version 0", replace("VERSION=\"1\"", "VERSION=\"0\""), kInvalidFormat, "version 0"},
      {"leading zero", replace("FRAMES=\"10\"", "FRAMES=\"010\""), kInvalidFormat, "decimal number"},
      {"ten digits", replace("FRAMES=\"10\"", "FRAMES=\"1000000000\""), kInvalidFormat, "decimal number"},
      {"attributes swapped", replace("CODE=\"30\" WEAKBITS=\"9\"", "WEAKBITS=\"9\" CODE=\"30\""), kInvalidFormat, "CODE"},
      {"unknown code", replace("CODE=\"30\"", "CODE=\"2\""), kInvalidFormat, "code 2"},
      {"weakbits 15", replace("WEAKBITS=\"9\"", "WEAKBITS=\"15\""), kInvalidFormat, "weakbits 15"},
      {"count too high", replace("PAIRS COUNT=\"2\"", "PAIRS COUNT=\"3\""), kInvalidFormat, "base64"},
      {"count too high for the text", replace("PAIRS COUNT=\"2\"", "PAIRS COUNT=\"999999999\""), kInvalidFormat, "base64"},
      {"count too low", replace("PAIRS COUNT=\"2\"", "PAIRS COUNT=\"1\""), kInvalidFormat, "</PAIRS>"},
      {"bad base64", replace("COUNT=\"2\">", "COUNT=\"2\">!"), kInvalidFormat, "base64 character"},
      {"frame past the end", replace("FRAMES=\"10\"", "FRAMES=\"9\""), kInvalidFormat, "past the 9 frames"},
      {"trailing text", good + "x", kInvalidFormat, "end of the text"},
      {"cut short", good.substr(0, good.size() - 3), kInvalidFormat, "</QLMK>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LmHeader header;
    // 77 is not a code of the sample, so finding it afterwards shows that a refused text did not
    // reach the header.
    header.code = 77;
    LmPrint print;
    char message[200];
    EXPECT_EQ(lm_text_read(c.text.data(), c.text.size(), &header, &print, message, sizeof message), c.rc);
    if (c.rc) {
      EXPECT_NE(std::string(message).find(c.says), std::string::npos) << message;
      EXPECT_EQ(header.code, 77u);
      EXPECT_EQ(print.pairs.size(), 0u);
    }
  }
  // A hash beyond its list's range.
  LmPrint big;
  // 1 << 18 is 262144, one more than the 0x3FFFF that the sample stores as a valid triplet hash.
  // The writer lets it through, so the range is enforced on reading.
  ASSERT_TRUE(big.triplets.push({1u << 18, 0}));
  LmHeader header;
  header.code = 4;
  header.weakbits = 14;
  header.frames = 1;
  char* text = nullptr;
  ASSERT_EQ(lm_text_write(header, big, &text), 0u);
  LmPrint print;
  char message[200];
  EXPECT_EQ(lm_text_read(text, strlen(text), &header, &print, message, sizeof message), kInvalidFormat);
  EXPECT_NE(strstr(message, "beyond 262144"), nullptr) << message;
  mem_free(text);
}

}  // namespace
