// The generated character table: it matches what the committed generator
// writes from the installed Unicode data, and it holds the page layout,
// ranges and special rows the normalizer relies on.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "corx_textcorr.h"

namespace {

// Cuts the path of this source at its last "/tests/", so
// "/work/repo/tests/textcorr_tables_test.cpp" gives "/work/repo". It depends on the build passing
// a path with a directory in front of tests: without a "/tests/" to find, rfind gives npos and the
// whole path comes back.
std::string repo_root() {
  std::string file = __FILE__;
  return file.substr(0, file.rfind("/tests/"));
}

// A file that can't be opened reads as an empty string and raises no error, so the caller has to
// test for emptiness. Binary mode keeps the bytes as they are on disk for an exact comparison.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// The skips cover a machine that lacks the generator's inputs; once those are there, a generator
// that fails to run is a test failure.
TEST(TextcorrTables, CommittedSourceMatchesGenerator) {
  if (!exists("/usr/share/unicode/UnicodeData.txt")) GTEST_SKIP() << "unicode-data is not installed";
  // Importing bz2 rather than just starting the interpreter makes a Python built without that
  // module skip the test too.
  if (std::system("python3 -c 'import bz2' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is missing";
  // mkdtemp overwrites the six X characters in place, so this must be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/textcorr_tables_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/textcorr_tables.cpp";
  // The generator writes to the temporary directory, so the committed table stays untouched
  // whatever the outcome. The single quotes keep paths with spaces in one shell word.
  const std::string cmd = "python3 '" + repo_root() + "/scripts/gen_textcorr_tables.py' --unicode-dir /usr/share/unicode --output '" + out + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string generated = read_file(out);
  // The file goes first because rmdir removes just empty directories. Both go before the
  // comparison, so a mismatch leaves nothing behind.
  unlink(out.c_str());
  rmdir(dir);
  const std::string committed = read_file(repo_root() + "/corx/textcorr_tables.cpp");
  // Two unreadable files would both read as empty and compare equal; this stops that from passing.
  ASSERT_FALSE(generated.empty());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both whole sources, which
  // EXPECT_EQ would do.
  EXPECT_TRUE(generated == committed) << "corx/textcorr_tables.cpp differs from the generator's output; "
                                         "run scripts/gen_textcorr_tables.py";
}

// Reads the stored replacement without looking at the action. An entry that keeps its unit
// therefore gives its stored text, empty in the rows below, and not the unit itself; callers that
// want the resulting letter must handle ACT_KEEP themselves.
std::u16string text_of(const corx_textcorr_entry* e) {
  const uint16_t* r = corx_textcorr_replacement(e);
  return std::u16string(r, r + e->length);
}

// A page is the high byte of a unit: U+30AB is in page 0x30. Pages without a table are null
// pointers, and a lookup there must still return a usable entry.
TEST(TextcorrTables, PagePresence) {
  int present = 0;
  for (int page = 0; page < 256; ++page) {
    bool expected = page <= 0x05 || page == 0x20 || page == 0x30 || (page >= 0x4E && page <= 0x9F) ||
                    page == 0xFA || page == 0xFB || page == 0xFE || page == 0xFF;
    EXPECT_EQ(corx_textcorr_pages[page] != nullptr, expected) << std::hex << page;
    present += corx_textcorr_pages[page] != nullptr;
  }
  // Six pages from 0x00 to 0x05, two for 0x20 and 0x30, 82 from 0x4E to 0x9F and four at the top
  // make 94.
  EXPECT_EQ(present, 94);
  // All but one of these lie in pages without a table, the surrogates U+D800 and U+DFFF among
  // them. U+20AC lies in page 0x20, which has one, so a row inside a table must give the same
  // default as an absent page.
  const uint16_t defaults[] = {0x0600, 0x1E9E, 0x1FFF, 0xD800, 0xDFFF, 0xAC00, 0x20AC, 0x2100};
  for (uint16_t u : defaults) {
    const corx_textcorr_entry* e = corx_textcorr_entry_of(u);
    EXPECT_EQ(e->char_class, CHAR_OTHER) << std::hex << u;
    EXPECT_EQ(e->action, ACT_KEEP) << std::hex << u;
  }
}

// Ranges of class and action (replacements checked elsewhere).
struct Range {
  uint16_t first;
  // Inclusive; a single unit has first equal to last.
  uint16_t last;
  uint8_t char_class;
  uint8_t action;
};

// The rows need not touch: a unit in a gap, such as U+200E, is not checked here. A run is split
// where one unit differs from its neighbours. U+2019 is dropped while the quotes around it
// separate, and U+0439 is replaced while U+0430 to U+0438 are kept.
const Range kRanges[] = {
    {0x0000, 0x0000, CHAR_SPACE, ACT_KEEP},
    {0x0001, 0x0008, CHAR_CONTROL, ACT_DROP},
    {0x0009, 0x000D, CHAR_SPACE, ACT_SEPARATE},
    {0x000E, 0x001F, CHAR_CONTROL, ACT_DROP},
    {0x0020, 0x0020, CHAR_SPACE, ACT_SEPARATE},
    {0x0021, 0x0023, CHAR_PUNCT, ACT_SEPARATE},
    {0x0027, 0x0027, CHAR_PUNCT, ACT_DROP},
    {0x002C, 0x002C, CHAR_PUNCT, ACT_BETWEEN_DIGITS},
    {0x002E, 0x002E, CHAR_PUNCT, ACT_BETWEEN_DIGITS},
    {0x0030, 0x0039, CHAR_DIGIT, ACT_KEEP},
    {0x0041, 0x005A, CHAR_LETTER, ACT_REPLACE},
    {0x0060, 0x0060, CHAR_PUNCT, ACT_DROP},
    {0x0061, 0x007A, CHAR_LETTER, ACT_KEEP},
    {0x007F, 0x009F, CHAR_CONTROL, ACT_DROP},
    {0x00A0, 0x00A0, CHAR_SPACE, ACT_SEPARATE},
    {0x00AA, 0x00AA, CHAR_LETTER, ACT_DROP},
    {0x00AD, 0x00AD, CHAR_PUNCT, ACT_DROP},
    {0x00C0, 0x00D6, CHAR_LETTER, ACT_REPLACE},
    {0x00D7, 0x00D7, CHAR_PUNCT, ACT_SEPARATE},
    {0x00D8, 0x00F6, CHAR_LETTER, ACT_REPLACE},
    {0x00F7, 0x00F7, CHAR_PUNCT, ACT_SEPARATE},
    {0x00F8, 0x00FF, CHAR_LETTER, ACT_REPLACE},
    {0x01F6, 0x01F9, CHAR_OTHER, ACT_KEEP},
    {0x0200, 0x0217, CHAR_LETTER, ACT_REPLACE},
    {0x0218, 0x02AF, CHAR_OTHER, ACT_KEEP},
    {0x02B0, 0x02D7, CHAR_LETTER, ACT_DROP},
    {0x02D8, 0x02DD, CHAR_LETTER, ACT_SEPARATE},
    {0x0300, 0x0345, CHAR_LETTER, ACT_DROP},
    {0x0360, 0x0361, CHAR_LETTER, ACT_DROP},
    {0x0391, 0x03A1, CHAR_LETTER, ACT_REPLACE},
    {0x03B1, 0x03C1, CHAR_LETTER, ACT_KEEP},
    {0x03C3, 0x03C9, CHAR_LETTER, ACT_KEEP},
    {0x0400, 0x042F, CHAR_LETTER, ACT_REPLACE},
    {0x0430, 0x0438, CHAR_LETTER, ACT_KEEP},
    {0x0439, 0x0439, CHAR_LETTER, ACT_REPLACE},
    {0x043A, 0x044F, CHAR_LETTER, ACT_KEEP},
    {0x0483, 0x0486, CHAR_LETTER, ACT_SEPARATE},
    {0x0487, 0x0487, CHAR_OTHER, ACT_KEEP},
    {0x04FA, 0x04FF, CHAR_OTHER, ACT_KEEP},
    {0x0531, 0x0556, CHAR_LETTER, ACT_REPLACE},
    {0x0561, 0x0586, CHAR_LETTER, ACT_KEEP},
    {0x055A, 0x055F, CHAR_PUNCT, ACT_SEPARATE},
    {0x2000, 0x200D, CHAR_SPACE, ACT_SEPARATE},
    {0x200F, 0x2018, CHAR_SPACE, ACT_SEPARATE},
    {0x2019, 0x2019, CHAR_SPACE, ACT_DROP},
    {0x201A, 0x2029, CHAR_SPACE, ACT_SEPARATE},
    {0x202A, 0x202E, CHAR_SPACE, ACT_KEEP},
    {0x20A1, 0x20AB, CHAR_PUNCT, ACT_DROP},
    {0x20AC, 0x20AC, CHAR_OTHER, ACT_KEEP},
    {0x3000, 0x3000, CHAR_SPACE, ACT_SEPARATE},
    {0x3099, 0x309A, CHAR_PUNCT, ACT_KEEP},
    {0x30A1, 0x30EF, CHAR_LETTER, ACT_KEEP},
    {0x30F0, 0x30F1, CHAR_LETTER, ACT_REPLACE},
    {0x30FC, 0x30FC, CHAR_PUNCT, ACT_DROP},
    {0xFB00, 0xFB06, CHAR_LETTER, ACT_REPLACE},
    {0xFEFF, 0xFEFF, CHAR_SPACE, ACT_DROP},
    {0xFF10, 0xFF19, CHAR_DIGIT, ACT_REPLACE},
    {0xFF21, 0xFF3A, CHAR_LETTER, ACT_REPLACE},
    {0xFF41, 0xFF5A, CHAR_LETTER, ACT_REPLACE},
    {0xFF0A, 0xFF0A, CHAR_PUNCT, ACT_SEPARATE},
    {0xFF67, 0xFF6F, CHAR_LETTER, ACT_KEEP},
    {0xFF70, 0xFF70, CHAR_LETTER, ACT_DROP},
    {0xFF9E, 0xFF9F, CHAR_LETTER, ACT_DROP},
    {0xFFFE, 0xFFFE, CHAR_SPACE, ACT_DROP},
};

TEST(TextcorrTables, Ranges) {
  for (const Range& r : kRanges) {
    // The counter is wider than a unit so that a row ending at 0xFFFF would still finish; a 16-bit
    // one would wrap to 0 and loop forever.
    for (uint32_t u = r.first; u <= r.last; ++u) {
      const corx_textcorr_entry* e = corx_textcorr_entry_of(static_cast<uint16_t>(u));
      EXPECT_EQ(e->char_class, r.char_class) << std::hex << u;
      EXPECT_EQ(e->action, r.action) << std::hex << u;
    }
  }
}

struct Row {
  uint16_t unit;
  uint8_t char_class;
  uint8_t action;
  // Must not be null, as it is compared as a zero-terminated string. An empty text asserts that
  // the entry stores no replacement. For the conditional actions it is what gets written when the
  // neighbours fit, such as "s" for the dollar sign in "Mi$ter".
  const char16_t* text;
};

// These rows add the replacement text that the ranges leave out. Full-width forms appear beside
// their ASCII twins because each has a row of its own and could drift: U+FF04 must act like
// U+0024, whereas the full-width asterisk in the ranges just separates.
const Row kRows[] = {
    {0x0024, CHAR_PUNCT, ACT_NEAR_LETTER, u"s"},
    {0xFF04, CHAR_PUNCT, ACT_NEAR_LETTER, u"s"},
    {0x00A3, CHAR_PUNCT, ACT_NEAR_LETTER, u"l"},
    {0xFFE1, CHAR_PUNCT, ACT_NEAR_LETTER, u"l"},
    {0x20A0, CHAR_PUNCT, ACT_NEAR_LETTER, u"e"},
    {0x002A, CHAR_PUNCT, ACT_BETWEEN_LETTERS, u"e"},
    {0x0025, CHAR_PUNCT, ACT_WORD, u"percent"},
    {0xFF05, CHAR_PUNCT, ACT_WORD, u"percent"},
    {0x0026, CHAR_PUNCT, ACT_WORD, u"and"},
    {0xFF06, CHAR_PUNCT, ACT_WORD, u"and"},
    {0x00A9, CHAR_PUNCT, ACT_WORD, u"copyright"},
    {0x00B0, CHAR_PUNCT, ACT_WORD, u"degree"},
    {0x00BC, CHAR_PUNCT, ACT_WORD, u"quarter"},
    {0x00BD, CHAR_PUNCT, ACT_WORD, u"half"},
    {0x03D7, CHAR_PUNCT, ACT_WORD, u"\u03ba\u03b1\u03b9"},
    {0x00B2, CHAR_PUNCT, ACT_REPLACE, u"2"},
    {0x00B3, CHAR_PUNCT, ACT_REPLACE, u"3"},
    {0x00B9, CHAR_PUNCT, ACT_REPLACE, u"1"},
    {0x00B5, CHAR_PUNCT, ACT_REPLACE, u"mu"},
    {0x00C6, CHAR_LETTER, ACT_REPLACE, u"ae"},
    {0x01FD, CHAR_LETTER, ACT_REPLACE, u"ae"},
    {0x0153, CHAR_LETTER, ACT_REPLACE, u"oe"},
    {0x0132, CHAR_LETTER, ACT_REPLACE, u"ij"},
    {0x01C5, CHAR_LETTER, ACT_REPLACE, u"dz"},
    {0x01BB, CHAR_LETTER, ACT_REPLACE, u"dz"},
    {0x01C8, CHAR_LETTER, ACT_REPLACE, u"lj"},
    {0x01CB, CHAR_LETTER, ACT_REPLACE, u"nj"},
    {0x00DF, CHAR_LETTER, ACT_REPLACE, u"ss"},
    {0x00D0, CHAR_LETTER, ACT_REPLACE, u"eth"},
    {0x00FE, CHAR_LETTER, ACT_REPLACE, u"th"},
    {0x01EF, CHAR_LETTER, ACT_REPLACE, u"ezh"},
    {0x01BA, CHAR_LETTER, ACT_REPLACE, u"ezh"},
    {0x01AA, CHAR_LETTER, ACT_REPLACE, u"esh"},
    {0x0195, CHAR_LETTER, ACT_REPLACE, u"hv"},
    {0x01A2, CHAR_LETTER, ACT_REPLACE, u"oi"},
    {0x01A6, CHAR_LETTER, ACT_REPLACE, u"yr"},
    {0x01BE, CHAR_LETTER, ACT_REPLACE, u"ts"},
    {0x0184, CHAR_LETTER, ACT_REPLACE, u"ze"},
    {0x01BF, CHAR_LETTER, ACT_REPLACE, u"w"},
    {0x0130, CHAR_LETTER, ACT_REPLACE, u"i"},
    {0x0131, CHAR_LETTER, ACT_REPLACE, u"i"},
    {0x0138, CHAR_LETTER, ACT_REPLACE, u"k"},
    {0x0149, CHAR_LETTER, ACT_REPLACE, u"n"},
    {0x017F, CHAR_LETTER, ACT_REPLACE, u"s"},
    {0x0141, CHAR_LETTER, ACT_REPLACE, u"l"},
    {0x03AC, CHAR_LETTER, ACT_REPLACE, u"\u03b1"},
    {0x03CA, CHAR_LETTER, ACT_REPLACE, u"\u03b9"},
    {0x03D1, CHAR_LETTER, ACT_REPLACE, u"\u03b8"},
    {0x03D5, CHAR_LETTER, ACT_REPLACE, u"\u03c6"},
    {0x03F0, CHAR_LETTER, ACT_REPLACE, u"\u03ba"},
    {0x03F1, CHAR_LETTER, ACT_REPLACE, u"\u03c1"},
    {0x03F2, CHAR_LETTER, ACT_REPLACE, u"\u03c3"},
    {0x03C2, CHAR_LETTER, ACT_REPLACE, u"\u03c3"},
    {0x0401, CHAR_LETTER, ACT_REPLACE, u"\u0435"},
    {0x0400, CHAR_LETTER, ACT_REPLACE, u"\u0435"},
    {0x040D, CHAR_LETTER, ACT_REPLACE, u"\u0438"},
    {0x045E, CHAR_LETTER, ACT_REPLACE, u"\u0443"},
    {0x0490, CHAR_LETTER, ACT_REPLACE, u"\u0433"},
    {0x0492, CHAR_LETTER, ACT_REPLACE, u"\u0433"},
    {0x0454, CHAR_LETTER, ACT_REPLACE, u"\u0435"},
    {0x0406, CHAR_LETTER, ACT_REPLACE, u"\u0438"},
    {0x0457, CHAR_LETTER, ACT_REPLACE, u"\u0438"},
    {0x04C1, CHAR_LETTER, ACT_REPLACE, u"\u0436"},
    {0x04D0, CHAR_LETTER, ACT_REPLACE, u"\u0430"},
    {0x0452, CHAR_LETTER, ACT_KEEP, u""},
    {0x045F, CHAR_LETTER, ACT_KEEP, u""},
    {0x0587, CHAR_LETTER, ACT_REPLACE, u"\u0565"},
    {0x3006, CHAR_PUNCT, ACT_REPLACE, u"\u30b7\u30e1"},
    {0x303C, CHAR_PUNCT, ACT_REPLACE, u"\u30de\u30b9"},
    {0x3063, CHAR_LETTER, ACT_REPLACE, u"\u30c4"},
    {0x308E, CHAR_LETTER, ACT_REPLACE, u"\u30ef"},
    {0x3090, CHAR_LETTER, ACT_REPLACE, u"\u30a4"},
    {0x3091, CHAR_LETTER, ACT_REPLACE, u"\u30a8"},
    {0x3094, CHAR_LETTER, ACT_REPLACE, u"\u30d6"},
    {0x3095, CHAR_LETTER, ACT_REPLACE, u"\u30ab"},
    {0x3096, CHAR_LETTER, ACT_REPLACE, u"\u30b1"},
    {0x3041, CHAR_LETTER, ACT_KEEP, u""},
    {0x3087, CHAR_LETTER, ACT_KEEP, u""},
    {0x30F4, CHAR_LETTER, ACT_REPLACE, u"\u30d6"},
    {0x30F6, CHAR_LETTER, ACT_REPLACE, u"\u30b1"},
    {0x4E00, CHAR_DIGIT, ACT_REPLACE, u"1"},
    {0x4E5D, CHAR_DIGIT, ACT_REPLACE, u"9"},
    {0x9580, CHAR_LETTER, ACT_REPLACE, u"\u95e8"},
    {0xFA0C, CHAR_LETTER, ACT_REPLACE, u"\u5140"},
    {0xFA0D, CHAR_LETTER, ACT_REPLACE, u"\u55c0"},
    {0xFB00, CHAR_LETTER, ACT_REPLACE, u"ff"},
    {0xFB03, CHAR_LETTER, ACT_REPLACE, u"ffi"},
    {0xFB05, CHAR_LETTER, ACT_REPLACE, u"st"},
    {0xFB06, CHAR_LETTER, ACT_REPLACE, u"st"},
    {0xFF21, CHAR_LETTER, ACT_REPLACE, u"a"},
    {0xFF41, CHAR_LETTER, ACT_REPLACE, u"a"},
    {0xFF15, CHAR_DIGIT, ACT_REPLACE, u"5"},
    {0xFF07, CHAR_PUNCT, ACT_DROP, u""},
    {0xFF40, CHAR_PUNCT, ACT_DROP, u""},
    {0xFF0C, CHAR_PUNCT, ACT_BETWEEN_DIGITS, u""},
    {0xFF66, CHAR_LETTER, ACT_REPLACE, u"\u30f2"},
    {0xFF71, CHAR_LETTER, ACT_REPLACE, u"\u30a2"},
    {0xFF9D, CHAR_LETTER, ACT_REPLACE, u"\u30f3"},
};

// The checks are non-fatal, so one run reports every row that departs.
TEST(TextcorrTables, SpecialRows) {
  for (const Row& r : kRows) {
    const corx_textcorr_entry* e = corx_textcorr_entry_of(r.unit);
    EXPECT_EQ(e->char_class, r.char_class) << std::hex << r.unit;
    EXPECT_EQ(e->action, r.action) << std::hex << r.unit;
    EXPECT_TRUE(text_of(e) == r.text) << std::hex << r.unit;
  }
}

// Hiragana gives what the katakana of the same sound gives, apart from the
// small kana that keep.
TEST(TextcorrTables, HiraganaFollowsKatakana) {
  // Starts after U+3041, a small kana that keeps its form.
  for (uint16_t h = 0x3042; h <= 0x3096; ++h) {
    const corx_textcorr_entry* e = corx_textcorr_entry_of(h);
    if (e->action == ACT_KEEP) continue;
    // The two kana blocks run in parallel, 0x60 apart: U+3042 pairs with U+30A2.
    const uint16_t kata = static_cast<uint16_t>(h + 0x60);
    const corx_textcorr_entry* k = corx_textcorr_entry_of(kata);
    // A kept katakana is its own result; a replaced one counts by its replacement, so the hiragana
    // entry must hold the final form. U+3094 maps to U+30F4, which folds to U+30D6, and U+30D6 is
    // what the hiragana row has to store.
    std::u16string expected = k->action == ACT_KEEP ? std::u16string(1, kata) : text_of(k);
    // Small tsu and small wa are exceptions: their katakana, U+30C3 and U+30EE, are kept small,
    // but the hiragana fold to the full-size letters U+30C4 and U+30EF.
    if (h == 0x3063) expected = u"\u30c4";
    if (h == 0x308E) expected = u"\u30ef";
    EXPECT_TRUE(text_of(e) == expected) << std::hex << h;
    EXPECT_EQ(e->char_class, CHAR_LETTER);
  }
}

// The punctuation pass is skipped when the first pass copied no punctuation;
// that holds only while no other entry's replacement holds punctuation.
TEST(TextcorrTables, ReplacementsOfOtherClassesHoldNoPunctuation) {
  // A 16-bit counter would always satisfy this bound and never leave the loop.
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    const corx_textcorr_entry* e = corx_textcorr_entry_of(static_cast<uint16_t>(u));
    // Entries of the punctuation class are exempt, since the condition concerns text that came
    // from other classes.
    if (e->char_class == CHAR_PUNCT) continue;
    const uint16_t* r = corx_textcorr_replacement(e);
    for (uint8_t k = 0; k < e->length; ++k) {
      EXPECT_NE(corx_textcorr_entry_of(r[k])->char_class, CHAR_PUNCT) << std::hex << u;
    }
  }
}

TEST(TextcorrTables, TraditionalToSimplifiedCount) {
  int pairs = 0;
  for (uint32_t u = 0x4E00; u <= 0x9FFF; ++u) {
    const corx_textcorr_entry* e = corx_textcorr_entry_of(static_cast<uint16_t>(u));
    // The class test leaves out the Chinese numerals in this range, such as U+4E00, which are
    // digits replaced by "1" to "9".
    if (e->char_class == CHAR_LETTER && e->action == ACT_REPLACE) {
      ++pairs;
      EXPECT_EQ(e->length, 1u);
      // A character mapped to itself would change nothing and still raise the count.
      EXPECT_NE(corx_textcorr_replacement(e)[0], u);
    }
  }
  // An exact count catches mappings lost or added even when those that remain are well formed, so
  // it has to change along with the mapping data.
  EXPECT_EQ(pairs, 2672);
}

TEST(TextcorrTables, PairTable) {
  // Matched by position with the voiced string below. The list jumps from 0xFF84 to 0xFF8A because
  // the five letters between them take no voiced mark.
  const uint16_t voiced_first[] = {0xFF76, 0xFF77, 0xFF78, 0xFF79, 0xFF7A, 0xFF7B, 0xFF7C, 0xFF7D, 0xFF7E, 0xFF7F,
                                   0xFF80, 0xFF81, 0xFF82, 0xFF83, 0xFF84, 0xFF8A, 0xFF8B, 0xFF8C, 0xFF8D, 0xFF8E};
  const char16_t voiced[] = u"\u30ac\u30ae\u30b0\u30b2\u30b4\u30b6\u30b8\u30ba\u30bc\u30be"
                            u"\u30c0\u30c2\u30c5\u30c7\u30c9\u30d0\u30d3\u30d6\u30d9\u30dc";
  for (size_t i = 0; i < 20; ++i) {
    const corx_textcorr_entry* e = corx_textcorr_pair_of(voiced_first[i], 0xFF9E);
    // Fatal, because the entry is dereferenced right after.
    ASSERT_NE(e, nullptr) << std::hex << voiced_first[i];
    EXPECT_EQ(e->char_class, CHAR_LETTER);
    EXPECT_EQ(e->action, ACT_REPLACE);
    EXPECT_TRUE(text_of(e) == std::u16string(1, voiced[i]));
  }
  const char16_t semi[] = u"\u30d1\u30d4\u30d7\u30da\u30dd";
  for (size_t i = 0; i < 5; ++i) {
    // These five bases also end the voiced list, so the second unit decides: 0xFF8A gives U+30D0
    // with 0xFF9E and U+30D1 with 0xFF9F.
    const corx_textcorr_entry* e = corx_textcorr_pair_of(static_cast<uint16_t>(0xFF8A + i), 0xFF9F);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(text_of(e) == std::u16string(1, semi[i]));
  }
  // Both units must match. 0xFF76 combines with the voiced mark but not with the semi-voiced one,
  // and 0xFF73 has no pair at all, so such units fall back to their single entries, where the mark
  // is dropped.
  EXPECT_EQ(corx_textcorr_pair_of(0xFF76, 0xFF9F), nullptr);
  EXPECT_EQ(corx_textcorr_pair_of(0xFF73, 0xFF9E), nullptr);
  // The 20 voiced and 5 semi-voiced pairs found above account for the full count, leaving no room
  // for others.
  EXPECT_EQ(CORX_TEXTCORR_PAIR_COUNT, 25);
}

}  // namespace
