// Behaviour of corx_textcorr_normalize_utf8: each step and action through
// tables of (input, flags, output), the failure codes and the allocation
// failure sweep.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "corx_textcorr.h"
#include "corx_utils.h"
#include "quelt_host.h"
#include "quelt_manager_test.h"

namespace {

constexpr uint32_t kAll = TEXTCORR_NORM_ALL;
constexpr uint32_t kCompare = 0xDF;  // every step but numbers and punctuation
constexpr uint32_t kNone = 0;
constexpr uint32_t kPunct = TEXTCORR_NORM_PUNCTUATION;

struct Case {
  const char* name;
  const char* input;
  uint32_t flags;
  const char* output;
};

std::string normalize(const char* input, uint32_t flags, quelt_error_t* rc_out = nullptr) {
  char* out = nullptr;
  quelt_error_t rc = corx_textcorr_normalize_utf8(input, flags, &out);
  if (rc_out) *rc_out = rc;
  if (rc != QUELT_SUCCESS) return "<error>";
  std::string s(out);
  mem_free(out);
  return s;
}

class NormalizeCases : public ::testing::TestWithParam<Case> {};

TEST_P(NormalizeCases, Output) {
  const Case& c = GetParam();
  quelt_error_t rc = 1;
  EXPECT_EQ(normalize(c.input, c.flags, &rc), c.output) << c.input;
  EXPECT_EQ(rc, QUELT_SUCCESS);
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// Worked examples: whole titles with the module's two flag sets.
const Case kExamples[] = {
    {"Harbours", "The Harbours", kAll, "harbour"},
    {"TheAloneFallsBack", "The", kAll, "the"},
    {"OnlyPunctuationUnchanged", "!!!", kAll, "!!!"},
    {"TheThe", "The The", kAll, "thethe"},
    {"Fjord", "Fj\u00f6rd", kAll, "fjord"},
    {"SonicBlue", "S\u00d6NIC BL\u00dcE", kAll, "sonic blue"},
    {"Oeuvre", "\u0152uvre", kAll, "oeuvre"},
    {"SlashAll", "AB/CD", kAll, "ab cd"},
    {"SlashCompare", "AB/CD", kCompare, "ab/cd"},
    {"Initials", "X.Y.Z.", kAll, "xyz"},
    {"FiftyCoins", "50 Coins", kAll, "fifty coin"},
    {"DigitAfterLetter", "K2", kAll, "k2"},
    {"DigitBeforeLetter", "2Go", kAll, "2go"},
    {"ChapterFour", "Chapter IV", kAll, "chapter four"},
    {"ElisionL", "L'Amour", kAll, "amour"},
    {"ElisionD", "D'Alba", kAll, "alba"},
    {"ApostropheKeptWithoutPunctuation", "Don't", kCompare, "don't"},
    {"RightQuoteDroppedInFirstPass", "Don\u2019t", kCompare, "dont"},
    {"FullWidth", "\uff21\uff22\uff23\uff11\uff12\uff13", kAll, "abc123"},
    {"HalfWidthVoiced", "\uff76\uff9e", kAll, "\u30ac"},
    {"Hiragana", "\u3042\u3044\u3046", kAll, "\u30a2\u30a4\u30a6"},
    {"MillionAll", "1,000,000", kAll, "one milion"},
    {"MillionCompare", "1,000,000", kCompare, "1,0,0"},
    {"Separators", "  hip  -  hop  ", kAll, "hip hop"},
    {"RockAndRoll", "Rock & Roll", kAll, "rock rol"},
    {"Beware", "B*Ware", kAll, "beware"},
    {"CatsAndDogs", "Cats N' Dogs", kAll, "cat n dog"},
};
INSTANTIATE_TEST_SUITE_P(Examples, NormalizeCases, ::testing::ValuesIn(kExamples), case_name);

// The character pass alone (flags 0) and with the punctuation switch.
const Case kActions[] = {
    {"KeepLetters", "abc xyz", kNone, "abc xyz"},
    {"FoldCase", "ABC", kNone, "abc"},
    {"DropControl", "a\x01" "b\x7f" "c", kNone, "abc"},
    {"SeparateTabs", "a\t\tb\nc", kNone, "a b c"},
    {"SeparateCollapsesAndTrims", "  a   b  ", kNone, "a b"},
    {"DropSoftHyphen", "co\u00adop", kPunct, "coop"},
    {"DropCombiningMark", "e\u0301te", kNone, "ete"},
    {"DropOrdinalIndicator", "1\u00aa", kNone, "1"},
    {"PunctuationCopiedWhenSwitchOff", "a/b", kNone, "a/b"},
    {"PunctuationSeparates", "a/b", kPunct, "a b"},
    {"ReplaceSuperscript", "x\u00b2", kPunct, "x2"},
    {"ReplaceMicro", "\u00b5s", kPunct, "mus"},
    {"WordAnd", "Rock & Roll", kPunct, "rock and roll"},
    {"WordPercent", "100%", kPunct, "100 percent"},
    {"WordCopyright", "\u00a9 2001", kPunct, "copyright 2001"},
    {"WordDegree", "90\u00b0", kPunct, "90 degree"},
    {"WordHalf", "1\u00bd", kPunct, "1 half"},
    {"WordKai", "a\u03d7b", kPunct, "a \u03ba\u03b1\u03b9 b"},
    {"NearLetterBetween", "Mi$ter", kPunct, "mister"},
    {"NearLetterAtStartDropped", "$5", kPunct, "5"},
    {"NearLetterAfterDigitDropped", "5$ 5", kPunct, "5 5"},
    {"NearLetterPound", "\u00a3ondon x\u00a3", kPunct, "ondon xl"},
    {"NearLetterEcu", "x\u20a0", kPunct, "xe"},
    {"BetweenLettersReplaces", "B*Ware", kPunct, "beware"},
    {"BetweenLettersElseSeparates", "a* b*1", kPunct, "a b 1"},
    {"BetweenDigitsJoins", "1,000.5", kPunct, "10005"},
    {"BetweenDigitsElseSeparates", "a,b 1.x", kPunct, "a b 1 x"},
    {"TrailingPointDropped", "end.", kPunct, "end"},
    {"CurrencyDropped", "5\u20a4", kPunct, "5"},
    {"NoBreakSpace", "a\u00a0b", kNone, "a b"},
    {"ByteOrderMarkDropped", "\ufeffabc", kNone, "abc"},
    {"ZeroWidthSpaceSeparates", "a\u200bb", kNone, "a b"},
    {"LeftQuoteSeparates", "\u2018round midnight\u201d", kNone, "round midnight"},
    {"IdeographicSpace", "a\u3000b", kNone, "a b"},
    {"IdeographicCommaSeparates", "a\u3001b", kPunct, "a b"},
    {"ProlongedSoundMarkDropped", "\u30e9\u30fc\u30e1\u30f3", kPunct, "\u30e9\u30e1\u30f3"},
    {"ProlongedSoundMarkKeptWithoutPunctuation", "\u30e9\u30fc", kNone, "\u30e9\u30fc"},
    {"ShimeReplaced", "\u3006", kPunct, "\u30b7\u30e1"},
    {"OtherScriptsPassThrough", "\u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627", kAll,
     "\u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627"},
    {"PageWithoutTableUntouched", "\u1e9e\u0627", kNone, "\u1e9e\u0627"},
};
INSTANTIATE_TEST_SUITE_P(Actions, NormalizeCases, ::testing::ValuesIn(kActions), case_name);

// Folds of letters across scripts (character pass only).
const Case kFolds[] = {
    {"Ligatures", "\u00c6sop \u0132s \u00df", kNone, "aesop ijs ss"},
    {"Stroked", "\u0141\u00f3d\u017a \u00d8resund \u0110", kNone, "lodz oresund d"},
    {"SpecialLatin", "\u00de\u00f0 \u0131\u0130 \u017f", kNone, "theth ii s"},
    {"Greek", "\u0386\u03b8\u03ae\u03bd\u03b1 \u03c2\u03d0", kNone, "\u03b1\u03b8\u03b7\u03bd\u03b1 \u03c3\u03b2"},
    {"Cyrillic", "\u0401\u043b\u043a\u0430 \u0419\u0457", kNone, "\u0435\u043b\u043a\u0430 \u0438\u0438"},
    {"CyrillicDescender", "\u049a\u0430\u0437\u0430\u049b", kNone, "\u043a\u0430\u0437\u0430\u043a"},
    {"Armenian", "\u0540\u0561\u0575 \u0587", kNone, "\u0570\u0561\u0575 \u0565"},
    {"FullWidthPunctuation", "\uff21\uff06\uff22", kPunct, "a and b"},
    {"FullWidthAsteriskSeparates", "\uff41\uff0a\uff42", kPunct, "a b"},
    {"HalfWidthKatakana", "\uff71\uff72\uff73", kNone, "\u30a2\u30a4\u30a6"},
    {"HalfWidthSemiVoiced", "\uff8a\uff9f", kNone, "\u30d1"},
    {"HalfWidthMarkAlone", "\uff71\uff9e", kNone, "\u30a2"},
    {"HiraganaSmallKept", "\u3041\u3063", kNone, "\u3041\u30c4"},
    {"KatakanaWi", "\u30f0\u30f4", kNone, "\u30a4\u30d6"},
    {"LatinLigatureFi", "\ufb01sh", kNone, "fish"},
    {"TraditionalChinese", "\u9580\u6f22", kNone, "\u95e8\u6c49"},
    {"ChineseNumerals", "\u4e09\u4e03", kNone, "37"},
    {"CompatibilityIdeograph", "\ufa0c", kNone, "\u5140"},
};
INSTANTIATE_TEST_SUITE_P(Folds, NormalizeCases, ::testing::ValuesIn(kFolds), case_name);

constexpr uint32_t kElisions = TEXTCORR_NORM_DROP_ELISIONS;
constexpr uint32_t kNumbers = TEXTCORR_NORM_NUMBERS_TO_WORDS;
constexpr uint32_t kJoin = TEXTCORR_NORM_JOIN_LETTERS;
constexpr uint32_t kPlural = TEXTCORR_NORM_DROP_PLURAL_S;
constexpr uint32_t kRoman = TEXTCORR_NORM_ROMAN_NUMERALS;
constexpr uint32_t kSpecial = TEXTCORR_NORM_SPECIAL_WORDS;
constexpr uint32_t kStop = TEXTCORR_NORM_DROP_STOPWORDS;
constexpr uint32_t kSqueeze = TEXTCORR_NORM_SQUEEZE_REPEATS;

// The steps one at a time.
const Case kSteps[] = {
    {"ElisionsTwoInARow", "l'd'or", kElisions, "or"},
    {"ElisionOnlyAtWordStart", "al'b", kElisions, "al'b"},
    {"ElisionNeedsNothingAfter", "x l'", kElisions, "x"},
    {"ElisionLeftAlone", "l'amour", kNone, "l'amour"},
    {"NumberZero", "000", kNumbers, "zero"},
    {"NumberLeadingZeros", "007", kNumbers, "seven"},
    {"Number1984", "1984", kNumbers, "one thousand nine hundred eighty four"},
    {"Number1001", "1001", kNumbers, "one thousand one"},
    {"Number115", "115", kNumbers, "one hundred fifteen"},
    {"Number20", "20", kNumbers, "twenty"},
    {"Number2000000", "2000000", kNumbers, "two million"},
    {"Number105", "105", kNumbers, "one hundred five"},
    {"Number1012", "1012", kNumbers, "one thousand twelve"},
    {"NumberInText", "take 5 now", kNumbers, "take five now"},
    {"NumberNotAtWordStart", "a1 b-2", kNumbers, "a1 b-2"},
    {"NumberNotBeforeSpace", "1a 2-", kNumbers, "1a 2-"},
    {"NumberFullWidth", "\uff12\uff10", kNumbers, "twenty"},
    {"JoinLetters", "r e m", kJoin, "rem"},
    {"JoinLettersPartial", "a b cd", kJoin, "ab cd"},
    {"JoinNotDigits", "a 1 b", kJoin, "a 1 b"},
    {"PluralDropped", "dogs cats", kPlural, "dog cat"},
    {"PluralShortKept", "bus gas", kPlural, "bus gas"},
    {"PluralDoubleSKept", "boss", kPlural, "boss"},
    {"PluralSingleS", "guns s roses", kPlural, "gun  rose"},
    {"PluralSingleSAtEnd", "it s", kPlural, "it"},
    {"JoinThenPlural", "c a t s", kJoin | kPlural, "cat"},
    {"RomanNumerals", "rocky iii xxviii", kRoman, "rocky three twenty eight"},
    {"RomanNeedsWholeWord", "ivy xxxi", kRoman, "ivy xxxi"},
    {"SpecialTheThe", "the the band", kSpecial, "thethe band"},
    {"SpecialVoicedKatakana", "\u304b\u3099 \u30cf\u309a", kSpecial, "\u30ac \u30d1"},
    {"SpecialIteration", "\u30b9\u309e", kSpecial, "\u30b9\u30ba"},
    {"SpecialForeignSound", "\u30d5\u30a4", kSpecial, "\u30d2"},
    {"SpecialNeedsWordEnd", "\u30ab\u3099\u30f3", kSpecial, "\u30ab\u3099\u30f3"},
    {"StopWordsDropped", "the best of la vida", kStop, "best vida"},
    {"StopWordAtEnd", "rock and", kStop, "rock"},
    {"StopWordPrefixKept", "theme andes", kStop, "theme andes"},
    {"SpecialBeforeStop", "the the", kSpecial | kStop, "thethe"},
    {"SqueezeRepeats", "sheep  bookkeeper", kSqueeze, "shep bokeper"},
    {"SqueezeNumberWords", "1000000", kNumbers | kSqueeze, "one milion"},
    {"UpperBitsIgnored", "The Dogs", 0xFFFFFE00u, "the dogs"},
    {"StopWordBeforeOtherSpace", "the\u202ajam", kStop, "\u202ajam"},
    {"PluralBeforeOtherSpace", "cats\u202adogs x", kPlural, "cat\u202adogs x"},
    {"SingleSBeforeOtherSpace", "s\u202as s", kPlural, "\u202as"},
    {"RomanLongWordKept", "xxviiixxviiixxviii iii", kRoman, "xxviiixxviiixxviii three"},
    {"SpecialTheTheNotPrefix", "the theme", kSpecial | kStop, "theme"},
    {"StopWordsSqueezed", "the aab of bbc", kStop | kSqueeze, "ab bc"},
    {"OverlongNulEndsText", "Ab\xc0\x80\xff", kNone, "ab"},
    {"VoicedMarkPairInText", "x\uff76\uff9ey", kNone, "x\u30acy"},
    // The word lists see the text as joining and the plural step left it,
    // also in the word after the current one.
    {"PluralBeforeTheThe", "the thes", kPlural | kSpecial, "thethe"},
    {"JoinBeforeTheThe", "the t h e", kJoin | kSpecial, "thethe"},
    {"JoinThenStopWord", "t h e band", kJoin | kStop, "band"},
    {"PluralThenStopWord", "thes rock", kPlural | kStop, "rock"},
    {"PluralThenRoman", "viis rocky", kPlural | kRoman, "seven rocky"},
    {"LoneSThenStopWord", "s the x", kPlural | kStop, "x"},
    {"JoinAfterSpecialTried", "the r e m s", kJoin | kPlural | kSpecial, "the rem"},
    {"TheTheBetweenEdits", "The Thes The Cats", kJoin | kPlural | kSpecial | kStop, "thethe cat"},
    // Letter runs and words of every length around eight and sixteen units,
    // ending at a space, another space-class unit, a non-letter or the end.
    {"LongRunsFolded", "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopq1RSTUVWXYZABCDEFGH", kNone,
     "abcdefghijklmnopqrstuvwxyz abcdefghijklmnopq1rstuvwxyzabcdefgh"},
    {"LongRunBeforeNonAscii", "ABCDEFGHIJKLMNOPQ\u00c9RSTUVWXYZABCDEFG\u00c9", kNone,
     "abcdefghijklmnopqerstuvwxyzabcdefge"},
    {"PluralAtEveryLength", "abcdefgs abcdefghs abcdefghis abcdefghijklmnos abcdefghijklmnops x", kPlural,
     "abcdefg abcdefgh abcdefghi abcdefghijklmno abcdefghijklmnop x"},
    {"PluralBeforeOtherSpaceLong", "abcdefghijklmnopqs\u202ax abcdefgs\u202dx", kPlural,
     "abcdefghijklmnopq\u202ax abcdefg\u202dx"},
    {"PluralDoubleSLong", "abcdefghijklmnoss abcdefss", kPlural, "abcdefghijklmnoss abcdefss"},
    {"JoinAfterLongWords", "abcdefghijklmnopqrs t h e abcdefghi", kJoin | kPlural, "abcdefghijklmnopqr the abcdefghi"},
};
INSTANTIATE_TEST_SUITE_P(Steps, NormalizeCases, ::testing::ValuesIn(kSteps), case_name);

// Texts that normalize to nothing.
const Case kEmpty[] = {
    {"StopWordsOnlyFallBack", "The A", kStop, "the a"},
    {"FallbackRunsPunctuation", "The A.", kAll, "the a"},
    {"FallbackKeepsJoinOnlyInput", "!!!", kPunct | kJoin, "!!!"},
    {"ControlOnlyUnchanged", "\x01\x02", kNone, "\x01\x02"},
    {"EmptyInput", "", kAll, ""},
};
INSTANTIATE_TEST_SUITE_P(Empty, NormalizeCases, ::testing::ValuesIn(kEmpty), case_name);

// Long texts whose passes expand them, so that every buffer grows on the
// way: word replacements in the character pass, two-byte UTF-8 output and
// the squeezed word pass.
TEST(NormalizeLong, ExpandingTexts) {
  std::string marks, words, cyrillic, lower, halves;
  for (int i = 0; i < 300; ++i) {
    marks += "\u00a9";
    words += i ? " copyright" : "copyright";
    cyrillic += "\u0416\u0416 ";
    lower += i ? " \u0436" : "\u0436";
    halves += i ? " the \u00bd\u00bd" : "the \u00bd\u00bd";
  }
  EXPECT_EQ(normalize(marks.c_str(), kPunct), words);
  EXPECT_EQ(normalize(cyrillic.c_str(), kSqueeze), lower);
  std::string half;
  for (int i = 0; i < 300; ++i) half += i ? " half half" : "half half";
  EXPECT_EQ(normalize(halves.c_str(), kAll), half);
}

// The character table has the shape the passes rely on to skip work: no
// replacement that is written holds a space-class unit or is empty, only
// its first unit may be a digit (an ASCII one), the only space-class units
// kept as they are are U+0000 and U+202A to U+202E, printable ASCII is
// never of space class, pair entries are letters, and no unit below U+0020
// is ever written (replacements hold none, and U+0001 to U+001F are dropped
// or separated by the first pass).
TEST(NormalizeTable, ReplacementsSuitThePasses) {
  auto check = [](const corx_textcorr_entry* e, unsigned u) {
    const uint16_t* r = corx_textcorr_replacement(e);
    const bool writes = e->action == ACT_REPLACE || e->action == ACT_WORD || e->action > ACT_BETWEEN_DIGITS;
    if (writes) {
      EXPECT_NE(e->length, 0u) << std::hex << u;
    }
    if (e->char_class == CHAR_SPACE && e->action == ACT_KEEP) {
      EXPECT_TRUE(u == 0 || (u >= 0x202A && u <= 0x202E)) << std::hex << u;
    }
    for (unsigned k = 0; k < e->length; ++k) {
      EXPECT_GT(r[k], 0x20u) << std::hex << u;
      EXPECT_NE(corx_textcorr_entry_of(r[k])->char_class, CHAR_SPACE) << std::hex << u;
      if (corx_textcorr_entry_of(r[k])->char_class == CHAR_DIGIT) {
        EXPECT_EQ(k, 0u) << std::hex << u;
        EXPECT_TRUE(r[k] >= '0' && r[k] <= '9') << std::hex << u;
      }
    }
  };
  for (unsigned u = 0; u < 0x10000; ++u) check(corx_textcorr_entry_of(static_cast<uint16_t>(u)), u);
  for (const corx_textcorr_pair& row : corx_textcorr_pairs) {
    check(&row.entry, row.first);
    EXPECT_EQ(row.entry.char_class, CHAR_LETTER);
  }
  for (unsigned u = 0x21; u < 0x80; ++u) EXPECT_NE(corx_textcorr_entry_of(static_cast<uint16_t>(u))->char_class, CHAR_SPACE);
  for (unsigned u = 0x01; u < 0x20; ++u) {
    const corx_textcorr_entry* e = corx_textcorr_entry_of(static_cast<uint16_t>(u));
    EXPECT_NE(e->char_class, CHAR_PUNCT) << std::hex << u;
    EXPECT_TRUE(e->action == ACT_DROP || e->action == ACT_SEPARATE) << std::hex << u;
  }
}

// Up to 66 significant digits become words; longer runs stay digits.
TEST(NormalizeNumbers, LongRuns) {
  const std::string d66 = "1" + std::string(65, '0');
  EXPECT_EQ(normalize(d66.c_str(), kNumbers), "one hundred vigintillion");
  EXPECT_EQ(normalize(("0" + d66).c_str(), kNumbers), "one hundred vigintillion");
  const std::string d67 = d66 + "0";
  EXPECT_EQ(normalize(d67.c_str(), kNumbers), d67);
  const std::string nines(66, '9');
  std::string words = normalize(nines.c_str(), kNumbers);
  EXPECT_EQ(words.rfind("nine hundred ninety nine vigintillion nine hundred ninety nine novemdecillion", 0), 0u);
  EXPECT_EQ(words.size() - words.rfind(" thousand nine hundred ninety nine"), 34u);
}

TEST(NormalizeFailure, NullArguments) {
  char* out = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(corx_textcorr_normalize_utf8(nullptr, kAll, &out), CORXERR_TEXTCORR_INVALID_ARG);
  EXPECT_EQ(out, reinterpret_cast<char*>(0x1));
  EXPECT_EQ(corx_textcorr_normalize_utf8("abc", kAll, nullptr), CORXERR_TEXTCORR_INVALID_ARG);
  EXPECT_EQ(CORXERR_TEXTCORR_INVALID_ARG, 0x900B0001u);
  EXPECT_EQ(CORXERR_TEXTCORR_NO_MEMORY, 0x900B0002u);
  EXPECT_EQ(CORXERR_TEXTCORR_NO_CHANGE, 0x900B0004u);
  EXPECT_EQ(CORXWARN_TEXTCORR_EMPTY, 0x100B01A2u);
}

TEST(NormalizeFailure, InvalidUtf8) {
  const char* const inputs[] = {
      "\x80",                  // lone continuation byte
      "ab\xc3",                // truncated two-byte sequence
      "\xe2\x82",              // truncated three-byte sequence
      "\xf0\x9f\x98\x80",      // four-byte character (beyond U+FFFF)
      "\xc3\x28",              // bad continuation
      "x$\xc3",                // truncated right after a unit that looks at its neighbours
      "\xef\xbd\xb6\xef\xbe",  // half-width ka, then a truncated voiced mark
  };
  for (const char* input : inputs) {
    char* out = reinterpret_cast<char*>(0x1);
    uint64_t live = quelt_manager_mem_live_count();
    EXPECT_EQ(corx_textcorr_normalize_utf8(input, kAll, &out), CORX_UTILS_ERR_INVALID_INPUT_TEXT);
    EXPECT_EQ(out, reinterpret_cast<char*>(0x1));
    EXPECT_EQ(quelt_manager_mem_live_count(), live);
  }
}

// Fails allocation 1, 2, 3 ... of each scenario until it succeeds; every
// failure returns a no-memory code, leaves out untouched and leaks nothing.
// The word pass, the squeeze step and the number words report NO_CHANGE.
struct Sweep {
  const char* input;
  uint32_t flags;
  bool expect_no_change;
};

TEST(NormalizeFailure, AllocationSweep) {
  // Short texts live in the normalizer's own storage; these are long enough
  // to need host memory in every buffer.
  std::string squeeze_input, stop_input, all_input;
  for (int i = 0; i < 100; ++i) squeeze_input += "aab ";
  for (int i = 0; i < 40; ++i) stop_input += "the dog ";
  for (int i = 0; i < 20; ++i) all_input += "The Harbours & 1,000 C\u00e4ts ";
  // Past the short texts of the direct walk, so that the number words grow
  // the chain's buffers.
  std::string five_and_input = "5";
  for (int i = 0; i < 70; ++i) five_and_input += " &";
  std::string cyrillic_input;
  for (int i = 0; i < 60; ++i) cyrillic_input += "\u0416\u0416 \u00a9 ";
  const Sweep sweeps[] = {
      {squeeze_input.c_str(), kSqueeze, true},
      {stop_input.c_str(), kStop, true},
      {all_input.c_str(), kAll, true},
      {"The Harbours & 1,000,000 C\u00e4ts", kAll, false},
      {"!!!", kAll, false},
      {"abc", kNone, false},
      {"abc", kPunct, false},
      {"aab", kSqueeze, false},
      {"the dog", kStop, false},
      {five_and_input.c_str(), kAll, true},
      {cyrillic_input.c_str(), kNone, false},
      {cyrillic_input.c_str(), kSqueeze, true},
  };
  for (const Sweep& s : sweeps) {
    const std::string expected = normalize(s.input, s.flags);
    std::set<quelt_error_t> codes;
    for (uint64_t n = 1;; ++n) {
      uint64_t live = quelt_manager_mem_live_count();
      char* out = reinterpret_cast<char*>(0x1);
      quelt_manager_mem_fail_nth(n);
      quelt_error_t rc = corx_textcorr_normalize_utf8(s.input, s.flags, &out);
      bool hit = quelt_manager_mem_fail_hit();
      quelt_manager_mem_fail_nth(0);
      if (!hit) {
        ASSERT_EQ(rc, QUELT_SUCCESS) << s.input;
        EXPECT_EQ(out, expected);
        mem_free(out);
        break;
      }
      ASSERT_TRUE(rc == CORXERR_TEXTCORR_NO_MEMORY || rc == CORXERR_TEXTCORR_NO_CHANGE)
          << s.input << " n=" << n << " rc=" << std::hex << rc;
      EXPECT_EQ(out, reinterpret_cast<char*>(0x1));
      EXPECT_EQ(quelt_manager_mem_live_count(), live) << s.input << " n=" << n;
      codes.insert(rc);
      ASSERT_LT(n, 1000u);
    }
    EXPECT_EQ(codes.count(CORXERR_TEXTCORR_NO_CHANGE) == 1, s.expect_no_change) << s.input;
  }
}

// A number run grows the buffer in place; its failure is NO_CHANGE.
TEST(NormalizeFailure, NumberWordsGrowthIsNoChange) {
  std::string input;
  for (int i = 0; i < 40; ++i) input += "777 ";
  std::set<quelt_error_t> codes;
  for (uint64_t n = 1;; ++n) {
    char* out = nullptr;
    quelt_manager_mem_fail_nth(n);
    quelt_error_t rc = corx_textcorr_normalize_utf8(input.c_str(), kNumbers, &out);
    bool hit = quelt_manager_mem_fail_hit();
    quelt_manager_mem_fail_nth(0);
    if (!hit) {
      mem_free(out);
      break;
    }
    codes.insert(rc);
  }
  EXPECT_EQ(codes.count(CORXERR_TEXTCORR_NO_CHANGE), 1u);
}

}  // namespace

// Short texts with the full and the comparison step sets take a direct walk;
// the same text followed by control characters, which the first pass drops
// without a trace, is long enough for the chain of steps. Both must agree,
// on texts that reach every branch of the direct walk and on those it
// leaves to the chain.
TEST(NormalizeDirect, AgreesWithTheChain) {
  const char* const inputs[] = {
      "L'Amour", "D'Alba", "d'l'amour", "x l' y", "l' x", "x l'", "(l'amour", "l',x", "d\u0301'x", "\u010e'x",
      "\uff76\uff9e\uff8a\uff9f", "\uff8a\uff9e", "\uff9e", "a\uff9fb", "$5", "Mi$ter", "a $ b", "B*Ware", "a*",
      "1,000,000", "1,a", "a.b", "1.", "x ,", ". x", "\u00a3x", "x\uffe1", "Rock & Roll", "50%", "\u00a9 2011",
      "\u00bd \u00bc", "0", "007", "1984", "12345678901234567890123456789012345678901234567890123456789012345678",
      "\u00b2\u00b3 \u00b5", "r e m", "a b cd", "x s y", "ab s cd", "s", "S S", "Cats", "kiss", "The The",
      "the s the", "the thes", "The", "y", "OF AND", "!!!", "\u30ab\u3099", "\u30d6\u30a2 \u30b9\u309d",
      "\u3055\u304f\u3089", "\u6a02\u5718", "\u4e09\u4e03", "\uff21\uff22\uff23\uff11\uff12\uff13", "Sheep",
      "\u0416\u0416\u0416", "\u00e9\u00e9", "\u3042\u3042", "IV", "xxiii", "Chapter XXI", "K2", "2Go",
      "a\u202ab", "a\xc0\x80" "b", "a\xc1\xbf", "`\xe0\x91\x8b", "a\xe2\x80\x99s", "x\ty\nz", "\u00ad", "a\u00a0b",
      "1 2 a b 3 c", "the 1 the", "12 cats 7 dogs 3",
      "1234567890123456789012345678901234567890 1234567890123456789012345678901234567890 "
      "123456789012345678901234567890123456789"};
  const std::string padding(130, '\x01');
  for (const char* input : inputs) {
    for (uint32_t flags : {kAll, kCompare}) {
      const std::string padded = input + padding;
      const std::string chained = normalize(padded.c_str(), flags);
      // A text left empty comes back as its input, padding and all.
      if (chained == padded) continue;
      EXPECT_EQ(normalize(input, flags), chained) << input << " flags " << std::hex << flags;
    }
  }
}
