// corx_xml: the events reported for documents, the failure codes, the
// decoding of references, the stream mode against the string mode and the
// timing line.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corx_package.h"
#include "corx_xml.h"
#include "quelt_host.h"
#include "quelt_manager_test.h"
#include "test_support.h"

namespace {

// Events as "S:name", "A:name=value", "T:text", "E:name>" or "E:name/>".
quelt_error_t collect(void* data, uint32_t event, const char* a, size_t an, const char* b, size_t bn) {
  // Names and values are recorded raw, so the rows show that the parser leaves references
  // undecoded. An end event brings its closing characters in b: "<a/>" gives "E:a/>" and "</a>"
  // gives "E:a>".
  auto* out = static_cast<std::string*>(data);
  if (!out->empty()) *out += " ";
  switch (event) {
    case CORX_XML_EVENT_ELEMENT_START:
      *out += "S:" + std::string(b, bn);
      break;
    case CORX_XML_EVENT_ATTRIBUTE:
      *out += "A:" + std::string(a, an) + "=" + std::string(b, bn);
      break;
    case CORX_XML_EVENT_TEXT:
      *out += "T:" + std::string(a, an);
      break;
    case CORX_XML_EVENT_ELEMENT_END:
      *out += "E:" + std::string(a, an) + std::string(b, bn);
      break;
  }
  return 0;
}

// The cursor has a default, so a source is set up with text, size and chunk alone. chunk must not
// be 0, or the first read would already report no bytes.
struct Chunked {
  const char* text;
  size_t size;
  size_t chunk;
  size_t at = 0;
};

// Copies the least of the remaining bytes, the chunk and the capacity, and reports 0 bytes once
// the text is used up.
quelt_error_t read_chunk(void* data, char* buffer, size_t capacity, size_t* out_count) {
  auto* s = static_cast<Chunked*>(data);
  size_t n = s->size - s->at;
  if (n > s->chunk) n = s->chunk;
  if (n > capacity) n = capacity;
  memcpy(buffer, s->text + s->at, n);
  s->at += n;
  *out_count = n;
  return 0;
}

// The live allocation count is taken before the package starts and compared after it stops, so a
// block kept by a parse, by the package or by a test itself fails the test.
class XmlReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    live_ = quelt_manager_mem_live_count();
    ASSERT_EQ(corx_xml_start(), 0u);
  }
  void TearDown() override {
    // Disarmed first, so a test that ended early on a failed assertion does not leave an
    // allocation failure waiting for the stop call or the next test.
    quelt_manager_mem_fail_nth(0);
    EXPECT_EQ(corx_xml_stop(), 0u);
    EXPECT_EQ(quelt_manager_mem_live_count(), live_);
  }
  uint64_t live_ = 0;
};

// For a failing document, events holds what was reported before the error.
struct EventRow {
  const char* xml;
  quelt_error_t code;
  const char* events;
};

// The rows fix some rules that are easy to miss. Input that ends early returns 0, except inside a
// comment, which gives 0x900C0122. A name or text is reported only once the character ending it
// has been seen: "<a" gives nothing, "<a/" gives "S:a", and "text" at the end of input is dropped.
// Text made of blanks alone gives no event, but blanks around other text are kept. Whatever
// follows the root's end tag is not looked at.
const EventRow kEvents[] = {
    {"<a/>", 0, "S:a E:a/>"},
    {"<a x=\"1\" y=\"\">t &amp; u </a>", 0, "S:a A:x=1 A:y= T:t &amp; u  E:a>"},
    {"  <a><b>x</b><c/></a>", 0, "S:a S:b T:x E:b> S:c E:c/> E:a>"},
    {"<?xml version=\"1.0\"?><a/>", 0, "S:a E:a/>"},
    {"<?xml version=\"1.0\" standalone?><a/>", 0, "S:a E:a/>"},
    {"<!-- c --><a>x<!-- d -->y</a>", 0, "S:a T:x T:y E:a>"},
    {"<a><b>", 0, "S:a S:b"},
    {"<a><b>text", 0, "S:a S:b"},
    {"<a x=\"1", 0, "S:a"},
    {"<a></a> trailing <junk", 0, "S:a E:a>"},
    {"<ns:a-b.c_d/>", 0, "S:ns:a-b.c_d E:ns:a-b.c_d/>"},
    {"<a>1 > 0</a>", 0, "S:a T:1 > 0 E:a>"},
    {"<ac0pq>x</qan0a>", 0, "S:ac0pq T:x E:qan0a>"},  // names of equal hash
    {"<uflA3Z2e2>x</SbAcqvY6e>", 0, "S:uflA3Z2e2 T:x E:SbAcqvY6e>"},  // longer names of equal hash
    {"<uflA3Z2e2>x</uflA3Z2e3>", 0x900C0120u, "S:uflA3Z2e2 T:x"},
    {"<a></b>", 0x900C0120u, "S:a"},
    {"<a x='1'/>", 0x900C0121u, "S:a"},
    {"<!DOCTYPE a><a/>", 0x900C000Bu, ""},
    {"text<a/>", 0x900C0120u, ""},
    {"<a><!-- x", 0x900C0122u, "S:a"},
    {"<a><!-", 0x900C0122u, "S:a"},
    {"<a><!", 0x900C0122u, "S:a"},
    {"<a><!-x--></a>", 0x900C0120u, "S:a"},
    {"<a><!-- -- --></a>", 0x900C0120u, "S:a"},
    {"<a x></a>", 0x900C0120u, "S:a"},
    {"<a =\"1\"></a>", 0x900C0120u, "S:a"},
    {"<a ?></a>", 0x900C0120u, "S:a"},
    {"<a ?x></a>", 0x900C0121u, "S:a"},
    {"<a \x80></a>", 0x900C0121u, "S:a"},
    {"<>", 0x900C0120u, ""},
    {"<a></a\x01>", 0x900C0121u, "S:a"},
    // Input ending inside or right after a token.
    {"<a", 0, ""},
    {"<a/", 0, "S:a"},
    {"<a x", 0, "S:a"},
    {"<a x=", 0, "S:a"},
    {"<a x=\"1\"", 0, "S:a A:x=1"},
    {"<a x=\"\"", 0, "S:a A:x="},
    {"<a>  \n", 0, "S:a"},
    {"<a></a", 0, "S:a"},
    {"<a></a>", 0, "S:a E:a>"},
    {"<a><", 0, "S:a"},
    // White space between the tokens of a tag, and a slash not before '>'.
    {"<a\tx=\"1\"\n\r y = \"2\"/>", 0, "S:a A:x=1 A:y=2 E:a/>"},
    {"<a>x</a \n>", 0, "S:a T:x E:a>"},
    {"<a>\r\n\t</a>", 0, "S:a E:a>"},
    {"<a/ >", 0x900C0120u, "S:a"},
    {"<a><b/><c x=\"&lt;\"/>y</a>", 0, "S:a S:b E:b/> S:c A:x=&lt; E:c/> T:y E:a>"},
};

// Uses EXPECT, so one bad row does not hide the others.
TEST_F(XmlReaderTest, EventsAndCodes) {
  for (const EventRow& row : kEvents) {
    std::string events;
    EXPECT_EQ(corx_xml_parse_string(row.xml, collect, &events), row.code) << row.xml;
    EXPECT_EQ(events, row.events) << row.xml;
  }
}

// The stream mode reports the same events and codes as the string mode,
// whatever the chunk size.
TEST_F(XmlReaderTest, StreamMatchesString) {
  // Item i has a value of i bytes and a text of 3 * i bytes, from empty up to 199 and 597, so many
  // tokens span several of the smaller chunks.
  std::string big = "<root>";
  for (int i = 0; i < 200; ++i) {
    // '-' + 1 is '.', so the comment body is fifty dots and holds no "--", which would be an
    // error.
    big += "<item n=\"" + std::to_string(i) + "\" long=\"" + std::string(static_cast<size_t>(i), 'v') +
           "\">" + std::string(static_cast<size_t>(i * 3), 't') + "</item><!-- " + std::string(50, '-' + 1) + " --><e/>";
  }
  big += "</root>";
  std::vector<std::string> docs;
  for (const EventRow& row : kEvents) docs.push_back(row.xml);
  docs.push_back(big);
  for (const std::string& doc : docs) {
    std::string expected;
    // The string mode's result is the reference here, including the code and partial events of
    // failing documents.
    const quelt_error_t code = corx_xml_parse_string(doc.c_str(), collect, &expected);
    // A chunk of 1 splits every token of more than one byte, while 1000 delivers each document of
    // the table in a single read.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{64}, size_t{1000}}) {
      Chunked source{doc.data(), doc.size(), chunk};
      corx_xml_stream stream{read_chunk, &source};
      std::string events;
      EXPECT_EQ(corx_xml_parse_stream(&stream, collect, &events), code) << doc.substr(0, 40) << " chunk " << chunk;
      // Compared inside EXPECT_TRUE, so a mismatch in the large document does not print both event
      // strings in full.
      EXPECT_TRUE(events == expected) << doc.substr(0, 40) << " chunk " << chunk;
    }
  }
}

// Values, texts and names of every length up to 40, so that their delimiters
// fall before, on and after each 16-byte step, and the input ends at every
// distance from them; the other delimiters inside a value or a text do not
// end it.
TEST_F(XmlReaderTest, DelimitersAtEveryOffset) {
  struct Shape {
    const char* value_fill;
    const char* text_fill;
  };
  // The second shape fills values with everything but the double quote and texts with everything
  // but '<', the one delimiter that ends each of them.
  const Shape kShapes[] = {{"v", "t"}, {"<>/=", "\">=/"}};
  for (const Shape& shape : kShapes) {
    for (size_t n = 0; n <= 40; ++n) {
      std::string value;
      std::string text;
      while (value.size() < n) value += shape.value_fill;
      while (text.size() < n) text += shape.text_fill;
      // The fill is appended whole and then cut: for n = 5, "<>/=" grows to 8 bytes and is trimmed
      // to "<>/=<".
      value.resize(n);
      text.resize(n);
      // One longer than n, because an empty name is an error.
      const std::string name(n + 1, 'N');
      const std::string attrs = "<" + name + " " + name + "=\"" + value + "\">";
      const std::string starts = "S:" + name + " A:" + name + "=" + value;
      const std::string texts = n ? " T:" + text : "";
      // The rows cut the input at different points. Text at the end of input is not reported, but
      // a single '<' after it is enough to release it. The same holds for a name with nothing
      // after it, as in the last row.
      const struct {
        std::string xml;
        std::string events;
      } rows[] = {
          {attrs + text + "</" + name + ">", starts + texts + " E:" + name + ">"},
          {attrs + text, starts},
          {attrs + text + "<", starts + texts},
          {"<" + name + " " + name + "=\"" + value, "S:" + name},
          {"<a><" + name + "/>", "S:a S:" + name + " E:" + name + "/>"},
          {"<a><" + name, "S:a"},
      };
      for (const auto& row : rows) {
        std::string events;
        EXPECT_EQ(corx_xml_parse_string(row.xml.c_str(), collect, &events), 0u) << row.xml;
        EXPECT_EQ(events, row.events) << row.xml;
        // Chunks of 1, 5 and 16 bytes put the buffer's refills at different places relative to the
        // delimiters.
        for (size_t chunk : {size_t{1}, size_t{5}, size_t{16}}) {
          Chunked source{row.xml.data(), row.xml.size(), chunk};
          corx_xml_stream stream{read_chunk, &source};
          std::string streamed;
          EXPECT_EQ(corx_xml_parse_stream(&stream, collect, &streamed), 0u) << row.xml;
          EXPECT_EQ(streamed, row.events) << row.xml << " chunk " << chunk;
        }
      }
    }
  }
}

// Fails at the first text and accepts the other events, so the parse is under way when the status
// comes back.
quelt_error_t stop_at_text(void*, uint32_t event, const char*, size_t, const char*, size_t) {
  return event == CORX_XML_EVENT_TEXT ? QUELT_ERR(0x11, 0x0002) : 0;
}

TEST_F(XmlReaderTest, CallbackStatusEndsTheParse) {
  // The callback's status comes back unchanged as the result of the parse.
  EXPECT_EQ(corx_xml_parse_string("<a>x</a>", stop_at_text, nullptr), 0x90110002u);
  // collect would dereference the null data pointer, so these calls also show that bad arguments
  // are refused before an event is sent.
  EXPECT_EQ(corx_xml_parse_string(nullptr, collect, nullptr), 0x900C0001u);
  EXPECT_EQ(corx_xml_parse_string("", collect, nullptr), 0x900C0001u);
  EXPECT_EQ(corx_xml_parse_string("<a/>", nullptr, nullptr), 0x900C0001u);
}

// Fails the first allocation, then the second and so on, until a run finishes without reaching the
// armed one. Each run that was hit must report 0x900C0002, and the fixture checks that it left
// nothing allocated.
TEST_F(XmlReaderTest, StreamBufferFailure) {
  std::string doc = "<a>" + std::string(500, 'x') + "</a>";
  for (uint64_t n = 1; n < 10; ++n) {
    Chunked source{doc.data(), doc.size(), 100};
    corx_xml_stream stream{read_chunk, &source};
    std::string events;
    quelt_manager_mem_fail_nth(n);
    quelt_error_t rc = corx_xml_parse_stream(&stream, collect, &events);
    // Read before the next line disarms the failure.
    bool hit = quelt_manager_mem_fail_hit();
    quelt_manager_mem_fail_nth(0);
    if (!hit) {
      EXPECT_EQ(rc, 0u);
      break;
    }
    EXPECT_EQ(rc, 0x900C0002u);
  }
}

struct UnescapeRow {
  const char* raw;
  const char* decoded;
};

// A reference that is unknown, unfinished or has no digits stays as written; entity names and the
// 'x' are case-sensitive. Numbers become UTF-8: 0x20AC splits into the bits 0010, 000010 and
// 101100, giving E2 82 AC. The same scheme goes on to five and six bytes up to 0x7FFFFFFF, and a
// larger number disappears from the output.
const UnescapeRow kUnescapes[] = {
    {"a &lt;b&gt; &amp; &apos;c&quot;", "a <b> & 'c\""},
    {"&#x41;&#66;", "AB"},
    {"&#x4a;&#x4A;", "JJ"},
    {"&#65", "&#65"},
    {"&#X41;", "&#X41;"},
    {"&#;&#x;", "&#;&#x;"},
    {"&LT;&amp", "&LT;&amp"},
    {"&#xE9;", "\xC3\xA9"},
    {"&#x20AC;", "\xE2\x82\xAC"},
    {"&#x1F600;", "\xF0\x9F\x98\x80"},
    {"&#x200000;", "\xF8\x88\x80\x80\x80"},
    {"&#x7FFFFFFF;", "\xFD\xBF\xBF\xBF\xBF\xBF"},
    {"a&#x80000000;b", "ab"},
    {"&&amp;&", "&&&"},
    {"", ""},
};

TEST_F(XmlReaderTest, Unescape) {
  for (const UnescapeRow& row : kUnescapes) {
    // A null out asks for an allocated result, which ends with a NUL beyond length and is freed
    // with mem_free.
    char* out = nullptr;
    size_t length = 0;
    ASSERT_EQ(corx_xml_unescape(row.raw, strlen(row.raw), &out, &length), 0u) << row.raw;
    EXPECT_EQ(std::string(out, length), row.decoded) << row.raw;
    EXPECT_EQ(out[length], '\0');
    mem_free(out);
    // In place, into the raw bytes themselves.
    std::string raw = row.raw;
    // The extra NUL gives the terminator a place inside the string. The capacity counts it, while
    // the input length passed below leaves it out.
    raw.push_back('\0');
    char* in_place = raw.data();
    length = raw.size();
    ASSERT_EQ(corx_xml_unescape(in_place, raw.size() - 1, &in_place, &length), 0u);
    EXPECT_STREQ(in_place, row.decoded);
  }
  // Output stops at the capacity.
  char small[3];
  char* p = small;
  // Sixteen input bytes decode to four characters, but only three fit. The call still succeeds,
  // and the full buffer has no room for a NUL, so the comparison gives the size.
  size_t length = sizeof(small);
  ASSERT_EQ(corx_xml_unescape("&lt;&lt;&lt;&lt;", 16, &p, &length), 0u);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(std::string(small, 3), "<<<");
  quelt_manager_mem_fail_nth(1);
  char* none = nullptr;
  length = 0;
  EXPECT_EQ(corx_xml_unescape("x", 1, &none, &length), 0x900C0002u);
  quelt_manager_mem_fail_nth(0);
  EXPECT_EQ(corx_xml_unescape("x", 1, nullptr, &length), 0x900C0001u);
}

// A plain TEST without the fixture, so the package is not started when these calls are made.
TEST(XmlReaderPackageTest, NotInitedWhileStopped) {
  std::string events;
  EXPECT_EQ(corx_xml_parse_string("<a/>", collect, &events), 0x900C0007u);
  char* out = nullptr;
  size_t length = 0;
  EXPECT_EQ(corx_xml_unescape("x", 1, &out, &length), 0x900C0007u);
}

TEST_F(XmlReaderTest, TimingLine) {
  LogCapture capture({0x35}, QUELT_LOG_TRACE);
  std::string events;
  ASSERT_EQ(corx_xml_parse_string("<a>x</a>", collect, &events), 0u);
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, QUELT_LOG_TRACE);
  EXPECT_EQ(lines[0].code, 0x00350000u);
  const std::string& t = lines[0].text;
  // Keeps substr(14) in range, as it throws when the position lies beyond the end.
  ASSERT_GT(t.size(), 15u);
  EXPECT_EQ(t.substr(0, 4), "CNT|");
  // The ten characters at positions 4 to 13 are left unchecked. The number logged is 9 for this
  // document of eight characters, one more than strlen gives.
  EXPECT_EQ(t.substr(14), "|xml parse str|9|0x00000000|");
}

}  // namespace
