/*
 * Recognition of ready-made fingerprint data: plain text, fingerprint XML
 * and the serialized "QEFP" form, with the data type, algorithm and version
 * each one leads to.
 */
#include <string>

#include "module_fixture.h"
#include "query.h"

namespace {

// Feeds fingerprint strings to quelt_trackfind_query_set_fp_data and checks what the query then
// holds. Small builders make the input, either XML around an optional algorithm name or text
// serial-encoded behind a QEFP prefix. The tests then cast the query handle to its internal struct
// and compare the recorded kind, algorithm and version. A last test repeats the call under
// injected allocation failures and compares the count of live blocks.
std::string fingerprint_xml(const char* algorithm) {
  std::string xml = "<FINGERPRINT>";
  if (algorithm) xml += std::string("<ALGORITHM><NAME>") + algorithm + "</NAME><VERSION>2</VERSION></ALGORITHM>";
  return xml + "<DATA>AAECAwQ=</DATA></FINGERPRINT>";
}

std::string serialized(const std::string& text) {
  char* encoded = nullptr;
  // The encoder hands its buffer back through encoded, so it is returned with
  // quelt_manager_serial_free once its text has been copied into out.
  EXPECT_EQ(quelt_manager_serial_encode(text.data(), static_cast<uint32_t>(text.size()), &encoded), 0u);
  std::string out = std::string("QEFP") + (encoded ? encoded : "");
  quelt_manager_serial_free(encoded);
  return out;
}

class FpRecognizeTest : public ModuleTest {
 protected:
  void SetUp() override {
    // The base fixture comes up first and goes down last, so q_ is created and released while it
    // is in place.
    ModuleTest::SetUp();
    q_ = new_query();
  }
  void TearDown() override {
    EXPECT_EQ(quelt_trackfind_query_release(q_), 0u);
    ModuleTest::TearDown();
  }
  const trackfind_input_set* inputs() const { return reinterpret_cast<trackfind_query*>(q_)->inputs; }
  // Null becomes a visible word, so an expected null and a recorded null compare equal and a
  // mismatch prints readably.
  static std::string text(const char* t) { return t ? t : "<none>"; }

  quelt_trackfind_query_handle q_ = nullptr;
};

TEST_F(FpRecognizeTest, FormsAndAlgorithms) {
  struct Row {
    std::string name;
    std::string data;
    const char* type;
    quelt_error_t result;
    const char* kind;
    const char* algorithm;
    const char* version;
  };
  // The recorded kind follows the algorithm name in the XML rather than the type passed in:
  // Philips goes in as FP_FILE and comes out as 3STREAM, Arventa goes in as 6STREAM and comes out
  // as FP_FILE. With no name, or an empty one, the passed type stands. The built XML carries
  // VERSION 2 while the expected version is 1.1, so the version is not taken from the document.
  const Row rows[] = {
      {"stream query", fingerprint_xml("StreamFPQuery"), QUELT_TRACKFIND_FP_FILE, 0, QUELT_TRACKFIND_FP_3STREAM, "QEFPX", "1.1"},
      {"philips", fingerprint_xml("Philips"), QUELT_TRACKFIND_FP_FILE, 0, QUELT_TRACKFIND_FP_3STREAM, "QEFPX", "1.1"},
      {"arventa", fingerprint_xml("Arventa"), QUELT_TRACKFIND_FP_6STREAM, 0, QUELT_TRACKFIND_FP_FILE, "Arventa", "1.1"},
      {"no algorithm", fingerprint_xml(nullptr), QUELT_TRACKFIND_FP_6STREAM, 0, QUELT_TRACKFIND_FP_6STREAM, nullptr, nullptr},
      {"empty name", "<FP><ALGORITHM><NAME></NAME></ALGORITHM></FP>", QUELT_TRACKFIND_FP_6STREAM, 0,
       QUELT_TRACKFIND_FP_6STREAM, nullptr, nullptr},
      {"trimmed before the '<' test", " \t\r\n" + fingerprint_xml("Philips") + "\n ", QUELT_TRACKFIND_FP_FILE, 0,
       QUELT_TRACKFIND_FP_3STREAM, "QEFPX", "1.1"},
      {"other algorithm", fingerprint_xml("Unknown"), QUELT_TRACKFIND_FP_FILE, QUELTERR_BAD_VALUE, nullptr, nullptr, nullptr},
      {"plain file text", "  ABCDEF  ", QUELT_TRACKFIND_FP_FILE, 0, QUELT_TRACKFIND_FP_FILE, nullptr, nullptr},
      {"plain text of a stream type", "ABCDEF", QUELT_TRACKFIND_FP_STREAMFP, QUELTERR_BAD_VALUE, nullptr, nullptr, nullptr},
      {"serialized", serialized(fingerprint_xml("Philips")), QUELT_TRACKFIND_FP_FILE, 0, QUELT_TRACKFIND_FP_3STREAM,
       "QEFPX", "1.1"},
      {"serialized non-XML", serialized("not xml"), QUELT_TRACKFIND_FP_FILE, QUELTERR_BAD_VALUE, nullptr, nullptr,
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    quelt_trackfind_query_handle q = new_query();
    EXPECT_EQ(quelt_trackfind_query_set_fp_data(q, row.data.c_str(), row.type), row.result);
    const trackfind_input_set* in = reinterpret_cast<trackfind_query*>(q)->inputs;
    EXPECT_EQ(text(in->fp_kind), text(row.kind));
    EXPECT_EQ(text(in->fp_algorithm), text(row.algorithm));
    EXPECT_EQ(text(in->fp_algorithm_version), text(row.version));
    EXPECT_NE(in->fp_data, nullptr) << "the data stays even when refused";
    if (in->fp_data) {
      EXPECT_NE(in->fp_data[0], ' ');
      EXPECT_EQ(strncmp(in->fp_data, "QEFP", 4) == 0, false) << "serialized data is kept decoded";
    }
    EXPECT_EQ(quelt_trackfind_query_release(q), 0u);
  }
}

TEST_F(FpRecognizeTest, BrokenInputs) {
  /* The host cannot decode it: its result, translated. */
  quelt_error_t rc = quelt_trackfind_query_set_fp_data(q_, "QEFP%%%%", QUELT_TRACKFIND_FP_FILE);
  EXPECT_TRUE(QUELT_IS_ERROR(rc));
  EXPECT_EQ(QUELT_PACKAGE(rc), 0x81u);
  EXPECT_EQ(inputs()->fp_kind, nullptr);
  /* XML that does not parse: the reader's result, translated. */
  rc = quelt_trackfind_query_set_fp_data(q_, "<FP><A></B></FP>", QUELT_TRACKFIND_FP_FILE);
  EXPECT_TRUE(QUELT_IS_ERROR(rc));
  EXPECT_EQ(QUELT_PACKAGE(rc), 0x81u);
  // Malformed XML must stay distinguishable from well-formed XML with an unknown algorithm, which
  // answers QUELTERR_BAD_VALUE in the table above.
  EXPECT_NE(rc, QUELTERR_BAD_VALUE);
  EXPECT_STREQ(inputs()->fp_data, "<FP><A></B></FP>");
  EXPECT_EQ(inputs()->fp_kind, nullptr);
}

TEST_F(FpRecognizeTest, AllocationFailureSweep) {
  const std::string data = serialized(fingerprint_xml("StreamFPQuery"));
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("allocation #" + std::to_string(n));
    uint64_t live = quelt_manager_mem_live_count();
    quelt_trackfind_query_handle q = new_query();
    // Armed after new_query, so the count starts with the first allocation of the call under test.
    quelt_manager_mem_fail_nth(n);
    quelt_error_t rc = quelt_trackfind_query_set_fp_data(q, data.c_str(), QUELT_TRACKFIND_FP_FILE);
    bool hit = quelt_manager_mem_fail_hit();
    quelt_manager_mem_fail_nth(0);
    if (hit) {
      EXPECT_TRUE(QUELT_IS_ERROR(rc)) << std::hex << rc;
    }
    EXPECT_EQ(quelt_trackfind_query_release(q), 0u);
    EXPECT_EQ(quelt_manager_mem_live_count(), live);
    if (!hit) {
      EXPECT_EQ(rc, 0u);
      break;
    }
    // Ends the test if the failure point is still being reached at n = 400, instead of letting the
    // loop run on.
    ASSERT_LT(n, 400u);
  }
}

}  // namespace
