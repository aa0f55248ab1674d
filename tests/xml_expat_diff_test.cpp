// corx_xml against expat: for generated well-formed documents inside the
// grammar the reader accepts (double-quoted attributes, comments, the
// declaration, entity and character references), the elements, attributes
// and texts it reports equal what expat reports.
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corx_package.h"
#include "corx_xml.h"
#include "quelt_host.h"

#if QUELT_HAVE_EXPAT
#include <expat.h>
#endif

namespace {

// Events as "S:name", "A:name=value", "T:text" (texts between markup joined,
// trimmed, empty ones dropped) and "E:name".
class Events {
 public:
  // Text gathered so far is flushed first, so it lands in the list before the tag that ended it.
  // An attribute needs no flush, because it directly follows its element's start.
  void start(const std::string& name) {
    flush();
    list_.push_back("S:" + name);
  }
  void attribute(const std::string& name, const std::string& value) {
    list_.push_back("A:" + name + "=" + value);
  }
  // Only appends. Expat may deliver one run of text in several calls and a comment splits a run
  // for the reader, so pieces are joined until the next tag: "x" and "y" around a comment become
  // "T:xy".
  void text(const std::string& t) { text_ += t; }
  void end(const std::string& name) {
    flush();
    list_.push_back("E:" + name);
  }
  std::vector<std::string> done() {
    flush();
    return list_;
  }

 private:
  // Trims the joined run, not each piece, so blanks between two pieces survive. A run of blanks
  // alone finds no first character and adds no event.
  void flush() {
    const char* ws = " \t\r\n";
    size_t b = text_.find_first_not_of(ws);
    if (b != std::string::npos) {
      size_t e = text_.find_last_not_of(ws);
      list_.push_back("T:" + text_.substr(b, e - b + 1));
    }
    text_.clear();
  }
  std::vector<std::string> list_;
  std::string text_;
};

// A null out with length 0 makes the unescape call allocate the result, which is freed here after
// the copy. A failure becomes a marker text, so it shows up as a mismatch in the event lists.
std::string decoded(const char* raw, size_t n) {
  char* out = nullptr;
  size_t length = 0;
  if (corx_xml_unescape(raw, n, &out, &length) != 0) return "<unescape failed>";
  std::string s(out, length);
  mem_free(out);
  return s;
}

// An element start carries its name in b, while an end and an attribute carry it in a. Only
// attribute values and texts are decoded, since expat reports those already decoded.
quelt_error_t reader_event(void* data, uint32_t event, const char* a, size_t an, const char* b, size_t bn) {
  auto* ev = static_cast<Events*>(data);
  switch (event) {
    case CORX_XML_EVENT_ELEMENT_START:
      ev->start(std::string(b, bn));
      break;
    case CORX_XML_EVENT_ATTRIBUTE:
      ev->attribute(std::string(a, an), decoded(b, bn));
      break;
    case CORX_XML_EVENT_TEXT:
      ev->text(decoded(a, an));
      break;
    case CORX_XML_EVENT_ELEMENT_END:
      ev->end(std::string(a, an));
      break;
  }
  return 0;
}

// The cursor at runs from 0 to size. piece must be at least 1, or a read would report 0 bytes
// before the end; the test uses 1 to 17.
struct Pieces {
  const char* text;
  size_t size;
  size_t at;
  size_t piece;
};

// Hands out the smallest of what is left, the piece size and the buffer's capacity. Once at equals
// size the count is 0.
quelt_error_t read_pieces(void* data, char* buffer, size_t capacity, size_t* out_count) {
  auto* s = static_cast<Pieces*>(data);
  size_t n = s->size - s->at;
  if (n > s->piece) n = s->piece;
  if (n > capacity) n = capacity;
  memcpy(buffer, s->text + s->at, n);
  s->at += n;
  *out_count = n;
  return 0;
}

// Generates documents of elements, attributes, texts with references and
// comments, all of which both readers accept.
class Generator {
 public:
  // The seed alone decides the document, so a seed named in a failure rebuilds it with the same
  // standard library; the distribution's results may differ between libraries.
  explicit Generator(uint32_t seed) : rng_(seed) {}

  std::string document() {
    std::string out;
    if (pick(2)) out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    if (pick(2)) out += "\n<!-- lead -->\n";
    element(out, 0);
    return out;
  }

 private:
  // Uniform over 0 to n - 1. n must not be 0, as n - 1 would wrap to the largest value.
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

  // One to eight characters. Digits, '-' and '.' are kept out of the first place, where XML does
  // not allow them.
  std::string name() {
    static const char* first = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
    static const char* rest = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789.-";
    std::string n(1, first[pick(static_cast<uint32_t>(strlen(first)))]);
    for (uint32_t i = pick(8); i > 0; --i) n += rest[pick(static_cast<uint32_t>(strlen(rest)))];
    return n;
  }

  void reference(std::string& out) {
    static const char* entities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    // Code points XML accepts: surrogates, U+FFFE, U+FFFF and control characters are left out.
    // Starting at 0x21 keeps a reference from decoding to a blank that the trimming in Events
    // would remove.
    static const uint32_t ranges[][2] = {{0x21, 0x7E}, {0xA0, 0xD7FF}, {0xE000, 0xFFFD}, {0x10000, 0x10FFFF}};
    if (pick(2)) {
      out += entities[pick(5)];
      return;
    }
    const auto& r = ranges[pick(4)];
    // Both ends are included: the first range gives 0x21 + pick(94), which reaches 0x7E.
    const uint32_t cp = r[0] + pick(r[1] - r[0] + 1);
    char buf[24];
    snprintf(buf, sizeof(buf), pick(2) ? "&#%u;" : "&#x%X;", cp);
    out += buf;
  }

  // Text without leading or trailing blanks: words, references and UTF-8.
  std::string words(bool attribute) {
    // No piece holds '<', '&' or a double quote, which would end the text or value or start a
    // reference.
    static const char* pieces[] = {"alpha", "b", "42", "x-y", "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC", "=", ">", "'", ";", "#"};
    std::string out;
    for (uint32_t i = 1 + pick(5); i > 0; --i) {
      // Attribute values get spaces only, because expat turns a literal tab or newline there into
      // a space. Text may hold both, but no carriage return, which expat would turn into a
      // newline.
      if (!out.empty()) out += pick(4) ? " " : (attribute ? "  " : "\n\t ");
      if (pick(3) == 0) {
        reference(out);
      } else {
        out += pieces[pick(sizeof(pieces) / sizeof(pieces[0]))];
      }
    }
    return out;
  }

  // Recurses through its children. Elements at depth 4 are closed at once, so nesting stops at
  // five levels.
  void element(std::string& out, int depth) {
    const std::string n = name();
    out += "<" + n;
    std::vector<std::string> used;
    for (uint32_t i = pick(4); i > 0; --i) {
      std::string a = name();
      bool dup = false;
      // A repeated attribute name is not well-formed and expat would refuse the document, so the
      // duplicate is dropped.
      for (const auto& u : used) dup |= u == a;
      if (dup) continue;
      used.push_back(a);
      out += (pick(3) ? " " : "\n  ") + a + (pick(2) ? "=" : " = ") + "\"" + (pick(5) ? words(true) : "") + "\"";
    }
    if (depth >= 4 || pick(6) == 0) {
      out += pick(2) ? "/>" : " />";
      return;
    }
    out += ">";
    for (uint32_t i = pick(5); i > 0; --i) {
      switch (pick(4)) {
        case 0:
          out += words(false);
          break;
        case 1:
          // Neither comment body holds "--" or ends in '-', as XML requires.
          out += "<!--" + std::string(pick(2) ? " note " : "x-y") + "-->";
          break;
        default:
          if (pick(2)) out += "\n" + std::string(static_cast<size_t>(depth) * 2, ' ');
          element(out, depth + 1);
      }
    }
    out += "</" + n + (pick(4) ? ">" : "  >");
  }

  std::mt19937 rng_;
};

#if QUELT_HAVE_EXPAT
// The array alternates names and values and ends with a null, hence the step of two.
void XMLCALL expat_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* ev = static_cast<Events*>(data);
  ev->start(name);
  for (const XML_Char** a = attributes; *a; a += 2) ev->attribute(a[0], a[1]);
}
void XMLCALL expat_end(void* data, const XML_Char* name) { static_cast<Events*>(data)->end(name); }
// The text has no terminating NUL, so its length must come from n.
void XMLCALL expat_text(void* data, const XML_Char* s, int n) {
  static_cast<Events*>(data)->text(std::string(s, static_cast<size_t>(n)));
}

TEST(XmlExpatDiffTest, GeneratedDocumentsMatchExpat) {
  ASSERT_EQ(corx_xml_start(), 0u);
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    const std::string doc = Generator(seed).document();
    Events ours;
    ASSERT_EQ(corx_xml_parse_string(doc.c_str(), reader_event, &ours), 0u) << doc;
    Events theirs;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &theirs);
    XML_SetElementHandler(parser, expat_start, expat_end);
    XML_SetCharacterDataHandler(parser, expat_text);
    // The last argument marks this buffer as the final one, so expat also reports an unfinished
    // document.
    const bool ok = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
    // The error text is fetched before the parser that holds the code is freed.
    const std::string error = ok ? "" : XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
    ASSERT_TRUE(ok) << "expat refused seed " << seed << ": " << error << "\n" << doc;
    const std::vector<std::string> expected = theirs.done();
    ASSERT_EQ(ours.done(), expected) << "seed " << seed << "\n" << doc;
    // The stream mode, fed in small pieces, reports the same.
    Pieces source{doc.data(), doc.size(), 0, 1 + seed % 17};
    corx_xml_stream stream{read_pieces, &source};
    Events streamed;
    ASSERT_EQ(corx_xml_parse_stream(&stream, reader_event, &streamed), 0u) << doc;
    ASSERT_EQ(streamed.done(), expected) << "stream, seed " << seed;
  }
  corx_xml_stop();
}
#else
TEST(XmlExpatDiffTest, GeneratedDocumentsMatchExpat) { GTEST_SKIP() << "expat not found"; }
#endif

}  // namespace
